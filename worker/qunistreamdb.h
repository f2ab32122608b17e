#pragma once

#include "journal/localjournal.h"
#include "worker/health.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <memory>

class QContactProvider;
class ScanLoop;
class QUnistreamProvider;
class XSettings;
class WorkerThread;
struct ThreadTools;

// The program's worker, as the window sees it. Each transfer source works on
// a thread of its own (WorkerThread): the Unistream thread scans the bank
// database and prints Unistream receipts; the Contact thread scans the
// Contact folder, prints Contact receipts and register commands, delivers
// waiting tasks and reads the answers. A hung bank database therefore holds
// up nothing but Unistream work, and the window's thread only asks.
//
// The object lives on the window's thread; its print slots return at once
// (the request is queued to the source's thread). Its journal functions use
// the calling thread's own connection. Signals come from the worker threads.
class QUnistreamDB : public QObject
{
    Q_OBJECT
public:
    // The loop's waits in milliseconds. The program keeps the defaults; tests
    // shorten them.
    struct Waits {
        int contactPauseMs = 15000; // pause after the Contact scan
        int afterAnswersMs = 5000;  // wait after the answer scan
        int sleepMs = 3000;         // sleep at the end of a cycle
        int newTransactionPrintMs = 100; // from a stored row to sigNewTransactionPrint
        int journalBusyMs = LocalJournal::defaultBusyTimeoutMs; // wait for another writer of the journal
        qint64 answerWaitMs = -1; // a delivered task without answer is overdue after; -1: the setting
        int answerPollMs = 1000; // the folders of answers awaited now are looked at this often
        int contactQuietMs = 30000; // an unusable Contact file unchanged this long is set aside
    };

    explicit QUnistreamDB(QObject *parent = nullptr);
    explicit QUnistreamDB(const Waits &waits, QObject *parent = nullptr);
    ~QUnistreamDB() override; // stops the loops and waits for the threads

    const Waits &waits() const { return m_waits; }
    // The lights of the status bar, fed by the worker's threads.
    Health &health() { return m_health; }
    // How long a delivered task may wait for its answer (the setting unless
    // the waits give it).
    qint64 answerWaitMs(XSettings &settings) const;

    // Starts both scan loops (print requests are served without it).
    void start();
    bool isRunning() const;
    // Waits until both threads have ended after stope(); false on time-out.
    bool wait(int ms);

    // Stores one record (a QVariant of QProvider::transactionInfo) with the
    // calling thread's journal; for Unistream advances startSlipNum. Returns
    // the new row's id, or -1 when nothing was stored. sigNewTransactionPrint
    // follows on the calling thread once the row exists. A transfer the
    // journal already holds is not stored again (the existing row's id is
    // returned, nothing is announced); a Contact transfer that comes back
    // with another amount is told to the cashier.
    int storeTransaction(const QVariant &data);
    // Makes source store its records through storeTransaction() with the
    // calling thread's journal, the records of one pass over its folder in
    // one transaction. Call on the thread source works on.
    void connectStore(QContactProvider *source);

    // Journal reads with the calling thread's connection.
    QString getFiskalMark(int id);
    QString getFiskalDocId(int id);
    QString getCommandById(int id);
    bool getPrintRow(int id, LocalJournal::PrintRow *row);
    int getCountTransactions();

    // Fetches the answers of the fiscal tasks still waiting and stores their
    // fiscal data, all in one transaction; marks the tasks the print server
    // took or left too long. Calling thread's journal and FTP manager; over
    // FTP one session on the calling thread (a worker thread waits without
    // handling events, the window's thread keeps handling them), ended after.
    void scanAnswers();
    // The same for the answers awaited now (LocalJournal::awaitedTasks):
    // one listing per folder. The session stays open while answers are
    // awaited. reached is false when the FTP server failed a listing or a
    // download: the looks then wait for the cycle's scan.
    struct AwaitedScan {
        bool reached = true;
        QStringList folders; // shared-folder mode: the task folder and those of the awaited tasks
    };
    AwaitedScan scanAwaitedAnswers();
    // On the Contact thread, beside its loop: while the loop runs, the
    // awaited answers are looked for every answerPollMs, and in shared-folder
    // mode as soon as the task folder changes.
    void watchAnswers(ScanLoop &loop);

    // Asks the Unistream thread for a cashier's description; sigKassirInfo
    // brings it.
    void requestKassirInfo(int userId);

    // Wiring of a worker thread's objects, made on that thread.
    void connectTools(ThreadTools &tools);
    // Tells the cashier: a tray notice and an event (trId 0: no transfer).
    void notice(quint64 trId, const QString &message);
    void connectSource(QUnistreamProvider *source);
    void connectSource(QContactProvider *source);

signals:
    void sigCashierName(QString name);
    void sigNewTransaction();
    void sigErrorMessage(QString msg);
    void sigNewTransactionPrint(int id);
    void sigDataForNonFiskalCheckCompleted(int id, QString checkFName);
    void sigShowMessageInTray(QString title, QString message);
    // Every notice of the tray once more, with its time and the number of
    // the transfer it is about (0: none), for the window's event list.
    void sigNotice(QDateTime at, quint64 trId, QString message);
    void sigKassirInfo(int userId, QString info);
    // A scan cycle of the Contact thread (scan, answers) has ended.
    void sigContactCycleDone();

public slots:
    void slotClearDB();
    void slotMarkCheckAsPrinted(int id, bool isPrinted = true);
    void slotStoreTransactionOnDB(QVariant data);
    void printSaleCheck(quint64 id, quint64 tr_id, bool isFiskal, QString provider);
    void printReturnSaleCheck(quint64 id, quint64 tr_id, bool isFiskal, QString provider);
    void printSlipSaleCheck(quint64 id, quint64 tr_id, QString provider);
    // The fiscal receipt the program makes by itself for a new transfer:
    // tried again every cycle until a task is written or it is cancelled.
    void printAutoFiscalCheck(quint64 id, quint64 tr_id, QString provider);
    // Cancels the newest receipt of row id that has not gone out (failed,
    // refused or waiting for delivery); the cashier may then print again.
    void cancelReceipt(quint64 id, QString provider);
    // The cashier enters the fiscal mark and document number from the paper
    // receipt of row id's fiscal receipt that went out but was not answered.
    void enterFiscalData(quint64 id, QString provider, QString docId, QString mark);
    void printKkmCommand(QByteArray cmd, bool flgOnMainKkm);
    // A slip of the program's own (the shift totals): html as SlipPage
    // makes it, to the cashier's slip printer.
    void printSlip(QString html);
    void stope();

private:
    ThreadTools &tools(); // the calling thread's set
    WorkerThread &threadFor(const QString &provider);
    void tellContactAmountChanged(const QString &number, double summa, double storedSumma);
    bool answerKnownUnusable(const QString &checkName);
    // Looks for the answers of names; verbose tells each step. unlisted: a
    // folder that cannot be listed is tried answer by answer. False when a
    // folder could not be listed or an answer not downloaded.
    bool lookForAnswers(ThreadTools &t, const QStringList &names, bool verbose, bool unlisted);
    // The fiscal data of one answer's content (at most AnswerFile::maxSize + 1
    // bytes; opened: whether it could be read at all); empty when it holds
    // none or is an unusable answer told before.
    QVector<LocalJournal::TaskAnswer> readAnswer(const QString &checkName, const QByteArray &content, bool opened,
                                                 const QString &fileName);
    void requestPrint(int kind, quint64 id, quint64 tr_id, bool isFiskal, const QString &provider,
                      bool automatic = false);

    const Waits m_waits;
    Health m_health;
    std::unique_ptr<ThreadTools> m_mainTools; // made on first use by the window's thread
    std::unique_ptr<WorkerThread> m_unistream;
    std::unique_ptr<WorkerThread> m_contact;
    // Answers found unusable, by task name: what was read (see parseAnswerFile).
    QMutex m_answersMutex;
    QHash<QString, QByteArray> m_unusableAnswers;
};
