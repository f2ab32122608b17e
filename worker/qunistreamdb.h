#pragma once

#include "core/qprovider.h"
#include "journal/localjournal.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <memory>

class QContactProvider;
class QUnistreamProvider;

// The program's worker. The object, both transaction sources and every slot
// belong to the thread that creates it (the main thread); run() loops on the
// worker thread: Unistream scan (queued to the main thread), Contact scan,
// redelivery of tasks whose upload failed, answer scan, pauses.
//
// Each thread has its own journal connection, settings object and FTP
// manager: those of the main thread are made by the constructor, those of the
// loop by run() on the worker thread. Journal operations and the answer scan
// use the set of the calling thread.
class QUnistreamDB : public QThread
{
    Q_OBJECT
public:
    // The loop's waits in milliseconds. The program keeps the defaults; tests
    // shorten them.
    struct Waits {
        int unistreamScanMs = 15000; // longest wait for the Unistream scan
        int contactPauseMs = 15000;  // pause after the Contact scan
        int afterAnswersMs = 5000;   // wait after the answer scan
        int sleepMs = 3000;          // sleep at the end of a cycle
        int newTransactionPrintMs = 100; // from a stored row to sigNewTransactionPrint
    };

    explicit QUnistreamDB(QObject *parent = nullptr);
    explicit QUnistreamDB(const Waits &waits, QObject *parent = nullptr);
    ~QUnistreamDB() override; // stops the loop and waits for the thread

    QUnistreamProvider *unistreamProvider() const { return unistream.get(); }
    QContactProvider *contactProvider() const { return contact.get(); }

    // Stores one record (a QVariant of QProvider::transactionInfo) with the
    // calling thread's journal; for Unistream advances startSlipNum. Returns
    // the new row's id, or -1 when nothing was stored. sigNewTransactionPrint
    // follows on the worker object's thread once the row exists. A transfer
    // the journal already holds is not stored again (the existing row's id
    // is returned, nothing is announced).
    int storeTransaction(const QVariant &data);

    // Journal reads with the calling thread's connection.
    QString getFiskalMark(int id);
    QString getFiskalDocId(int id);
    QString getCommandById(int id);
    bool getPrintRow(int id, LocalJournal::PrintRow *row);
    int getCountTransactions();

    // Fetches the answers of the fiscal tasks still waiting (FTP mode only)
    // and stores their fiscal data; calling thread's journal and FTP manager.
    void scanAnswers();
    void parseAnswerFile(const QString &checkName, const QString &fileName);

signals:
    void sigCashierName(QString name);
    void sigNewTransaction();
    void sigErrorMessage(QString msg);
    void sigNewTransactionPrint(int id);
    void sigDataForNonFiskalCheckCompleted(int id, QString checkFName);
    void sigScanUnistream();
    void sigScanContact();
    void sigShowMessageInTray(QString title, QString message);

public slots:
    void slotClearDB();
    void slotMarkCheckAsPrinted(int id, bool isPrinted = true);
    void slotStoreTransactionOnDB(QVariant data);
    void printSaleCheck(quint64 id, quint64 tr_id, bool isFiskal, QString provider);
    void printReturnSaleCheck(quint64 id, quint64 tr_id, bool isFiskal, QString provider);
    void printSlipSaleCheck(quint64 id, quint64 tr_id, QString provider);
    void printKkmCommand(QByteArray cmd, bool flgOnMainKkm);
    void stope();

protected:
    void run() override;

private:
    struct ThreadTools;
    enum class Receipt { Sale, Return, Slip };

    ThreadTools &tools(); // the calling thread's set
    std::unique_ptr<ThreadTools> makeTools();
    struct PrintRequest {
        Receipt kind;
        int id;
        quint64 tr_id;
        bool isFiskal;
        QString provider;
    };

    // Serialises the print slots: a request made while another is dispatched
    // (clicks and timers run again during its FTP waits) is queued behind it;
    // one equal to a request in flight or queued is dropped.
    void requestPrint(const PrintRequest &request);
    void dispatch(Receipt kind, int id, quint64 tr_id, bool isFiskal, const QString &provider);
    void cycle(ThreadTools &loopTools);

    const Waits waits;
    std::unique_ptr<ThreadTools> mainTools; // settings, journal, FTP manager of the main thread
    std::unique_ptr<QUnistreamProvider> unistream;
    std::atomic<bool> running{false};
    std::unique_ptr<QContactProvider> contact;
    ThreadTools *loopTools = nullptr; // set while run() works
    QList<PrintRequest> printQueue; // main thread; the head is being dispatched
};
