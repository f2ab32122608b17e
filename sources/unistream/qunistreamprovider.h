#pragma once

#include "core/qprovider.h"
#include "delivery/taskexport.h"
#include "sources/unistream/xprocess.h"

#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <functional>

class XSettings;
class QSqlQuery;

// The Unistream source: reads transfers from the bank-client Firebird
// database (read only), turns them into records and print tasks, and keeps
// the SSH tunnel when the server setting starts with "@".
//
// How the worker (QUnistreamDB) drives it; the object lives in the main
// thread and is never moved:
//  - create it without parent, then connect, automatic connection type:
//      setStoreFunction(): stores one record and returns the row's id, or a
//        value <= 0 when nothing was stored; the scan then stops there and
//        starts again from the same transfer next cycle. Without it the
//        records only go out as sigStoreNewTransaction(QVariant), which is
//        emitted after each stored record in any case (a notice: do not
//        store from it as well).
//      sigNewTransaction()              -> the worker's sigNewTransaction()
//      sigCashierName(QString)          -> the worker's sigCashierName(QString)
//      sigErrorMessage(QString)         -> the worker's sigErrorMessage(QString)
//      sigShowMessageInTray(QString, QString) -> the worker's sigShowMessageInTray
//        (task delivery problems that the export reports itself)
//  - each cycle, from the worker thread: emit sigScanUnistream() connected to
//    scan(), then wait in a local event loop for finished() (at most 15 s).
//    The records of a scan reach slotStoreTransactionOnDB directly, in
//    ascending transfer order; at its end the scan saves the highest number
//    the store function took as startSlipNum (only ever higher; the
//    worker's store still saves each number as well), which is where the
//    next scan starts. A scan reads its transfers with one statement and
//    the settings once. A transfer that cannot be read is not handed on:
//    the scan ends there and tries again next cycle. One whose fiscal task
//    is refused is handed on with its copy's text.
//  - print dispatch (same thread): printSaleCheck(tr_id, isFiskal, false,
//    fMark, fNum, fName), printReturnSaleCheck(tr_id, isFiskal, fMark, fNum,
//    fName), printSlipSaleCheck(tr_id, fMark, fNum, fName), with fName from
//    TaskExport::newReceiptName(); each returns what became of the task and
//    the path to store and announce.
//  - on shutdown: stope() ends the tunnel client.
class QUnistreamProvider : public QObject, public CashierLookup
{
    Q_OBJECT
public:
    // Works with its own settings and task export.
    explicit QUnistreamProvider(QObject *parent = nullptr);
    // Works with its thread's settings and task export (not owned).
    QUnistreamProvider(XSettings *settings, TaskExport *exporter, QObject *parent = nullptr);
    ~QUnistreamProvider() override;

    // Makes sure db is open (opening the tunnel first for an "@" server);
    // callers check isOpen() afterwards.
    void connectDB_Main();

    void setStoreFunction(QProvider::StoreFunction store) { m_store = std::move(store); }
    // The transfer numbers from first to last (inclusive) the journal
    // already holds. The scan looks back below startSlipNum (Base/lookBack)
    // for transfers that reached status 40/50 late and takes only those the
    // journal does not hold, asking once per scan that has any; without it
    // the scan does not look back.
    using KnownFunction = std::function<QSet<quint64>(quint64 first, quint64 last)>;
    void setKnownFunction(KnownFunction known) { m_known = std::move(known); }
    bool isOpen() const { return db.isOpen(); }

    // The command is empty for a transfer that cannot be read and for a
    // fiscal task the register must not take (see generateTask()).
    QProvider::transactionInfo generateSaleTaskById(quint64 tr_id, QString fMark, QString fNum,
                                                    bool isFiskal);
    QProvider::transactionInfo generateTaskReturnById(quint64 tr_id, QString fMark, QString fNum,
                                                      bool isFiskal);
    // The slip page of a transfer: command holds the HTML.
    QProvider::transactionInfo generateSlipById(quint64 tr_id, QString fMark, QString fNum);

    // Highest transfer_id of user id (-1: the setting userId; 0 or less: all).
    quint64 getMaxIdFromMainDB(int id);
    // "Любой кассир" for 0, "Ошибка БД" when it cannot be read.
    QString getKassirName(int userId);

    // The cashier who made the transfer; 0 when unknown (folder "0").
    int cashierIdForTransfer(quint64 trId) override;

    XProcess &tunnelProcess() { return tunnel; }

    // How long a connection waits for the SSH tunnel to come up (15 s).
    void setTunnelWait(int ms) { m_tunnelWaitMs = ms; }
    // Why the last connection or cashier query failed, in words; empty
    // after a success.
    QString lastError() const { return m_lastError; }

signals:
    void sigStoreNewTransaction(QVariant);
    void sigNewTransaction();
    void sigCashierName(QString name);
    void sigErrorMessage(QString msg);
    void finished();
    void sigShowMessageInTray(QString title, QString message);
    // What the last attempt found of the bank database: reachable, or why not
    // (the SSH tunnel not up, the server's error).
    void sigDbState(bool open, QString error);

public slots:
    void scan();
    QString getKassirInfo(int id);
    // The print slots tell what became of the task (Failed: nothing was
    // written). A sale or return of a transfer that cannot be read
    // writes nothing; a slip is written even then, with empty values. A
    // fiscal task the register must not take is refused, the reason in the
    // result.
    TaskExport::Result printSaleCheck(qulonglong tr_id, bool isFiskal, bool isReturn, QString fMark,
                                      QString fNum, QString fName);
    TaskExport::Result printReturnSaleCheck(qulonglong tr_id, bool isFiskal, QString fMark, QString fNum,
                                            QString fName);
    TaskExport::Result printSlipSaleCheck(qulonglong tr_id, QString fMark, QString fNum, QString fName);
    void stope();

private:
    struct Transfer;

    // No command for a fiscal task the register must not take (a negative
    // amount, one that does not read or is too large); refusal then tells why.
    QProvider::transactionInfo generateTask(const char *signature, quint64 tr_id, const QString &fMark,
                                            const QString &fNum, bool isFiskal, bool isReturn,
                                            QString *refusal = nullptr);
    // The same from a transfer already read, with the settings as they are.
    QProvider::transactionInfo taskFor(const char *signature, const Transfer &t, const QString &fMark,
                                       const QString &fNum, bool isFiskal, bool isReturn,
                                       QString *refusal = nullptr);
    bool readTransfer(const char *signature, quint64 tr_id, Transfer &t);
    static void readRow(const QSqlQuery &q, Transfer &t);
    void fillRecord(const Transfer &t, bool isReturn, QProvider::transactionInfo &rec);
    TaskExport::Result writeTask(const char *signature, quint64 tr_id, bool isFiskal, const QString &fName,
                                 const QByteArray &bytes);
    // refusal: why rec has no command, for the cashier (empty: no transfer data).
    TaskExport::Result writeReceipt(const char *signature, quint64 tr_id, bool isFiskal, const QString &fName,
                                    const QProvider::transactionInfo &rec, const QString &refusal);
    void newConnection();
    void openMainDB(); // connectDB_Main() with the settings already read
    void waitForTunnel(const QString &target);

    XSettings *settings = nullptr;
    bool ownsSettings = false;
    bool ownsExport = false;
    QSqlDatabase db;
    XProcess tunnel;
    TaskExport *ftp = nullptr; // task files
    QProvider::StoreFunction m_store;
    KnownFunction m_known;
    static constexpr int tunnelWaitMs = 15000;
    int m_tunnelWaitMs = tunnelWaitMs;
    QString m_lastError;
    bool scanning = false;
};
