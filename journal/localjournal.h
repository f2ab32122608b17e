#pragma once

#include "core/qprovider.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <memory>

class QSqlQuery;

// The local transaction journal: ~/Zavez/db_local.sqlite, table "transactions".
//
// One object holds one SQLite connection, and a Qt SQL connection may only be
// used by the thread that opened it. So an object is used only from the thread
// that created it; a component working on two threads keeps one LocalJournal
// per thread (all of them on the same file). Every operation opens the
// connection first when it is not open yet and returns its empty value
// (empty string or list, 0, -1) when that fails.
//
// Log lines carry the worker's signatures ("QString QUnistreamDB::getFiskalMark(int)"
// and so on), since the worker is the journal's face to the rest of the program.
class LocalJournal : public QObject
{
    Q_OBJECT
public:
    // How long a statement waits for another connection's write to end
    // before it fails (tests shorten it).
    static constexpr int defaultBusyTimeoutMs = 5000;

    explicit LocalJournal(QObject *parent = nullptr, int busyTimeoutMs = defaultBusyTimeoutMs); // opens the journal
    ~LocalJournal() override;                         // closes and removes the connection

    static QString folderPath();   // home folder + "/Zavez"
    static QString databasePath(); // folderPath() + "/db_local.sqlite"
    static QString viewQuery();    // the main window's query of the last 100 rows
    // The same columns over the transfer rows that rows (a parenthesized
    // SELECT of transactions) yields, newest first.
    static QString viewQueryOver(const QString &rows);
    // Every receipt of transfer row :id with each of its changes of state,
    // oldest first (one line per change; a receipt's own columns repeat).
    static QString receiptEventsQuery();

    QString connectionName() const { return m_db.connectionName(); }
    bool isOpen() const { return m_db.isOpen(); }

    // Opens the journal (under a fresh connection name "LOCAL<ms>") unless it
    // is open, sets the PRAGMAs and creates the table and its index.
    bool openLocalDB();
    void createTable();

    // Inserts one transaction; returns the new row's id, or -1 on failure.
    int storeTransaction(const QProvider::transactionInfo &info);

    // Stores between beginBatch() and commitBatch() go to the journal in one
    // transaction, which costs about what one store does. Until the commit
    // the rows exist for this connection only. beginBatch() takes the write
    // lock at once (waiting as long as any statement would); false when no
    // transaction could be opened: the stores then commit one by one.
    // commitBatch() returns false when the rows were not kept: then none of
    // the batch's rows exists. A store that fails inside a batch fails the
    // batch.
    bool beginBatch();
    bool commitBatch();
    bool inBatch() const { return m_batch != Batch::None; }
    // Runs work once the rows stored so far exist for every connection: at
    // once outside a batch, after a successful commitBatch() inside one;
    // dropped with a batch that is not kept.
    void afterCommit(std::function<void()> work);

    void setFiskalCheckFName(int id, const QString &fname);
    QString getFiskalMark(int id);
    QString getFiskalDocId(int id);
    QString getCommandById(int id);
    bool hasTransaction(int id); // whether row id exists
    // What a print request needs of a row.
    struct PrintRow {
        quint64 trId = 0;
        QString provider;
        bool printed = false;
        QString fiscalState; // state name of the newest fiscal receipt; empty when none
    };
    // Fills row from row id; false when there is no such row.
    bool getPrintRow(int id, PrintRow *row);
    // The row that already holds this transfer (same provider and number,
    // and the same stored text unless command is null), or -1.
    int findTransaction(const QString &provider, quint64 trId, const QString &command = QString());
    // The numbers from first to last (both included) that the journal holds
    // for provider: one read for a whole look-back range.
    QSet<quint64> knownTransfers(const QString &provider, quint64 first, quint64 last);
    // The row that already holds this transfer by its key as text: provider,
    // number (alter_control) and reason (operation; null and empty alike),
    // or -1. summa, when given, receives that row's amount.
    int findTransfer(const QString &provider, const QString &number, const QString &reason, double *summa = nullptr);
    // Stores the fiscal data of every row whose task name is checkFName and
    // empties that name, and the answer of the receipts of that task;
    // announces the first such row.
    void saveFiskalInfoByCheck(const QString &checkFName, const QString &docId, const QString &mark);
    // The fiscal data that answered one task (its stored name).
    struct TaskAnswer {
        QString task;
        QString docId;
        QString mark;
    };
    // saveFiskalInfoByCheck for many answers in one transaction; the rows
    // are announced once all are stored.
    void saveFiskalAnswers(const QVector<TaskAnswer> &answers);
    int getCountTransactions();
    // Makes the folded names of the search (JournalSearch) that rows lack:
    // rows stored since the last search (a store writes none), and rows of
    // a journal of an earlier version. Long on a large old journal, so the
    // search's own thread runs it, before every search. Returns how many it
    // made.
    int catchUpNames();
    QStringList getFiskalCheckFNames(); // non-empty task names, in row order
    // The names of the tasks whose answers are awaited now: a fiscal receipt
    // delivered or taken less than answerWaitMs ago, its row still waiting
    // under that name; oldest first.
    QStringList awaitedTasks(qint64 answerWaitMs);

    // ------------------------------------------------------------ receipt log
    // Table "receipts": one row per receipt asked for a transfer (fiscal sale
    // or return, copy, slip), beside "transactions", with its task's stored
    // name and what became of it; "receipt_events" keeps every change of
    // state with its time.
    enum class ReceiptState {
        Writing,   // recorded, its task being written
        Refused,   // no task: the transfer's data does not allow it (reason)
        Failed,    // no task: the database or the folder failed (reason); retried
        Waiting,   // staged, waiting for the FTP server
        Delivered, // in the shared folder or on the FTP server
        Taken,     // the print server removed the task
        Answered,  // fiscal mark and document number arrived
        Overdue,   // delivered or taken, no answer in time
        Cancelled, // by the cashier
    };
    static QString stateName(ReceiptState state); // as stored
    static ReceiptState stateFromName(const QString &name);

    struct Receipt {
        int id = -1;
        int transactionId = -1;
        QString kind; // "sale", "return", "copy", "slip"
        bool automatic = false;
        QString task; // stored name: remote form in FTP mode, the local file otherwise
        ReceiptState state = ReceiptState::Writing;
        QString reason;
        QString fiscalMark;
        QString fiscalDocId;
        QDateTime created;
        QDateTime changed;
        QDateTime delivered; // reached the shared folder or the server
        QDateTime taken;     // seen gone from there
        bool byHand = false; // fiscal data entered by the cashier from the paper receipt
    };

    // Write-ahead: records a receipt of transfer row transactionId before its
    // task is written. receiptId > 0 takes up that (failed) receipt again.
    // Returns the receipt's id, or -1 when the journal could not record it:
    // then no task may be written.
    int beginReceipt(int transactionId, const QString &kind, const QString &name, bool automatic,
                     int receiptId = -1);
    // What became of the task, in one transaction with the transfer row's
    // own columns: a fiscal task's name (fiskal_check_fname) once it exists,
    // and is_printed once it is delivered (a sale sets it, a return clears it).
    bool finishReceipt(int receiptId, ReceiptState state, const QString &task, const QString &reason = QString());
    // A staged task reached the server: its receipts become Delivered and
    // their transfer rows printed as above. Returns how many receipts moved.
    int taskDelivered(const QString &task);
    bool setReceiptState(int receiptId, ReceiptState state, const QString &reason = QString());
    // Receipts of one transfer row, oldest first.
    QList<Receipt> receipts(int transactionId);
    Receipt receipt(int receiptId);
    // What the answer scan saw of a delivered task with no answer yet: still
    // where it was delivered or not (then the print server took it), and
    // whether it has waited longer than answerWaitMs since delivery.
    void noteTaskProgress(const QString &task, bool stillThere, qint64 answerWaitMs);
    // The same for many tasks at once (task -> still there), in one transaction.
    void noteTasksProgress(const QHash<QString, bool> &stillThere, qint64 answerWaitMs);
    // The cashier's fiscal mark and document number from the paper receipt
    // of the newest fiscal receipt of row transactionId that went out,
    // stored as its answer would be; false when there is none.
    bool enterFiscalDataByHand(int transactionId, const QString &docId, const QString &mark);
    // Automatic fiscal receipts that failed to produce a task, of one source.
    QList<Receipt> failedAutomaticReceipts(const QString &provider);

    // ------------------------------------------------------------ shifts
    // A Z-report task was written (delivered: it reached the shared folder
    // or the server; otherwise it is staged and taskDelivered() completes
    // it): the shift totals start here. false when the journal could not
    // record it.
    bool recordZReport(const QString &task, bool delivered);

public slots:
    void markCheckAsPrinted(int id, bool isPrinted = true);
    void clearDB(); // drops all rows; ids start again at 1

signals:
    void sigErrorMessage(QString msg);
    void sigNewTransaction();
    void sigDataForNonFiskalCheckCompleted(int id, QString checkFName);

private:
    void zReportDelivered(const QString &task);
    bool recordState(int receiptId, ReceiptState state, const QString &reason);
    QList<Receipt> selectReceipts(const QString &where, const QList<QVariant> &values);

    // A statement of this connection prepared once, or null when it cannot be.
    QSqlQuery *prepared(std::unique_ptr<QSqlQuery> &query, const char *sql);
    void dropPrepared();

    QSqlDatabase m_db;
    int m_busyTimeoutMs = defaultBusyTimeoutMs;
    // Statements used once per stored transfer, prepared on first use.
    std::unique_ptr<QSqlQuery> m_insert;
    std::unique_ptr<QSqlQuery> m_findTransfer;
    std::unique_ptr<QSqlQuery> m_insertName;
    std::unique_ptr<QSqlQuery> m_recordState;
    std::unique_ptr<QSqlQuery> m_recordEvent;
    enum class Batch { None, Open, Failed };
    Batch m_batch = Batch::None;
    QList<std::function<void()>> m_afterCommit;
};
