#pragma once

// Function signatures that start the worker's log lines. People who read the
// logs, and their search patterns, know the worker by these names, so they
// stay as they are wherever the code itself has moved.
namespace LogSig {

constexpr const char storeTransaction[] = "void QUnistreamDB::slotStoreTransactionOnDB(QVariant)";
constexpr const char printSaleCheck[] = "void QUnistreamDB::printSaleCheck(quint64, quint64, bool, QString)";
constexpr const char printSlipSaleCheck[] = "void QUnistreamDB::printSlipSaleCheck(quint64, quint64, QString)";
constexpr const char printKkmCommand[] = "void QUnistreamDB::printKkmCommand(QByteArray, bool)";
constexpr const char requestPrint[] = "void QUnistreamDB::requestPrint()";
constexpr const char dispatch[] = "void QUnistreamDB::dispatch()";
constexpr const char scanAnswers[] = "void QUnistreamDB::scanAnswers()";
constexpr const char parseAnswerFile[] = "void QUnistreamDB::parseAnswerFile(QString, QString)";
constexpr const char setFiskalCheckFName[] = "void QUnistreamDB::setFiskalCheckFName(int, QString)";
constexpr const char getFiskalMark[] = "QString QUnistreamDB::getFiskalMark(int)";
constexpr const char getFiskalDocId[] = "QString QUnistreamDB::getFiskalDocId(int)";
constexpr const char saveFiskalInfoByCheck[] = "void QUnistreamDB::saveFiskalInfoByCheck(QString, QString, QString)";

} // namespace LogSig
