#pragma once

#include "core/qprovider.h"

#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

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
    explicit LocalJournal(QObject *parent = nullptr); // opens the journal
    ~LocalJournal() override;                         // closes and removes the connection

    static QString folderPath();   // home folder + "/Zavez"
    static QString databasePath(); // folderPath() + "/db_local.sqlite"
    static QString viewQuery();    // the main window's query of the last 100 rows

    QString connectionName() const { return m_db.connectionName(); }
    bool isOpen() const { return m_db.isOpen(); }

    // Opens the journal (under a fresh connection name "LOCAL<ms>") unless it
    // is open, sets the PRAGMAs and creates the table and its index.
    bool openLocalDB();
    void createTable();

    // Inserts one transaction; returns the new row's id, or -1 on failure.
    int storeTransaction(const QProvider::transactionInfo &info);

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
    };
    // Fills row from row id; false when there is no such row.
    bool getPrintRow(int id, PrintRow *row);
    // The row that already holds this transfer (same provider and number,
    // and the same stored text unless command is null), or -1.
    int findTransaction(const QString &provider, quint64 trId, const QString &command = QString());
    // The row that already holds this transfer by its key as text: provider,
    // number (alter_control) and reason (operation; null and empty alike),
    // or -1. summa, when given, receives that row's amount.
    int findTransfer(const QString &provider, const QString &number, const QString &reason, double *summa = nullptr);
    // Stores the fiscal data of every row whose task name contains checkFName
    // and empties that name; announces the first such row.
    void saveFiskalInfoByCheck(const QString &checkFName, const QString &docId, const QString &mark);
    int getCountTransactions();
    QStringList getFiskalCheckFNames(); // non-empty task names, in row order

public slots:
    void markCheckAsPrinted(int id, bool isPrinted = true);
    void clearDB(); // drops all rows; ids start again at 1

signals:
    void sigErrorMessage(QString msg);
    void sigNewTransaction();
    void sigDataForNonFiskalCheckCompleted(int id, QString checkFName);

private:
    QSqlDatabase m_db;
};
