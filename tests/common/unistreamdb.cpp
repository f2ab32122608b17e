/*
 * Builds a throwaway Firebird database with the tables the Unistream source reads, one per test
 * name and process id, and drops it again. create() runs the CREATE DATABASE and table script
 * through isql-fb. It then opens a QIBASE connection under its own name and inserts the lookup
 * rows. exec() and addTransfers() use that connection and keep the last error in m_error. Text
 * values go as Windows-1251 bytes, carried as Latin-1 characters over a Latin-1 connection into a
 * database with character set NONE. The destructor closes the connection and drops the database
 * through isql-fb.
 */
#include "unistreamdb.h"

#include "testservices.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextCodec>
#include <QThread>

namespace {

// Runs an isql script as SYSDBA; empty string on success.
QString runIsql(const QString &script)
{
    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(QStringLiteral("isql-fb"), {QStringLiteral("-q")});
    if (!isql.waitForStarted(10000))
        return QStringLiteral("isql-fb does not start: ") + isql.errorString();
    isql.write(script.toUtf8());
    // Closing standard input ends the script, so isql-fb exits after its last statement.
    isql.closeWriteChannel();
    isql.waitForFinished(60000);
    const QString out = QString::fromLocal8Bit(isql.readAll());
    // Success needs exit code 0 and no "Statement failed" or "error" in any case in the merged
    // output. On failure the whole output becomes the error text, or a fixed text when the output
    // is empty.
    if (isql.exitCode() != 0 || out.contains(QLatin1String("Statement failed"))
        || out.contains(QLatin1String("error"), Qt::CaseInsensitive))
        return out.isEmpty() ? QStringLiteral("isql-fb failed") : out;
    return QString();
}

QString credentials()
{
    // The clause that CONNECT and CREATE DATABASE take, with the SYSDBA name and password from
    // TestServices.
    return QStringLiteral("user '%1' password '%2'")
        .arg(QString::fromLatin1(TestServices::firebirdUser), QString::fromLatin1(TestServices::firebirdPassword));
}

// Texts travel as their Windows-1251 bytes through a Latin-1 connection.
QVariant asDbValue(const QVariant &v)
{
    // Values other than strings are passed through unchanged.
    if (v.type() != QVariant::String)
        return v;
    static QTextCodec *cp1251 = QTextCodec::codecForName("Windows-1251");
    // Each Cyrillic letter becomes its single Windows-1251 byte, held as the Latin-1 character
    // with the same code. Over the Latin-1 connection, the server receives that byte.
    return QString::fromLatin1(cp1251->fromUnicode(v.toString()));
}

} // namespace

// The file lives in the Firebird data folder. Name "sync" in process 4242 gives <data
// dir>/sync-4242.fdb, so two test processes never use the same file.
UnistreamTestDb::UnistreamTestDb(const QString &name)
    : m_path(QStringLiteral("%1/%2-%3.fdb")
                 .arg(QString::fromLatin1(TestServices::firebirdDataDir), name)
                 .arg(QCoreApplication::applicationPid()))
    , m_connection(QStringLiteral("unistream-test-") + name)
{
}

UnistreamTestDb::~UnistreamTestDb()
{
    // The connection is closed and unregistered before the drop. The drop's result is ignored.
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
    runIsql(QStringLiteral("CONNECT '%1:%2' %3;\nDROP DATABASE;\n")
                .arg(QString::fromLatin1(TestServices::host), m_path, credentials()));
}

QString UnistreamTestDb::create()
{
    // Removes any file already at the path before CREATE DATABASE.
    QFile::remove(m_path);
    // Every text column is VARCHAR(100), put in for each %1 below.
    const QString text = QStringLiteral(" VARCHAR(100)");
    // With character set NONE, the bytes are stored as they arrive, which matches what asDbValue()
    // sends.
    QString script = QStringLiteral("CREATE DATABASE '%1:%2' %3 DEFAULT CHARACTER SET NONE;\n")
                         .arg(QString::fromLatin1(TestServices::host), m_path, credentials());
    script += QStringLiteral(
        "CREATE TABLE TRANSFER (TRANSFER_ID INTEGER NOT NULL PRIMARY KEY, AMOUNT DOUBLE PRECISION,"
        " COMMISSUM DOUBLE PRECISION, TRANSFER_TYPE INTEGER, CURRENCY_ID INTEGER, BANKFROM INTEGER, BANKTO INTEGER,"
        " SENDER_FIRSTNAME%1, SENDER_MIDDLENAME%1, SENDER_LASTNAME%1,"
        " RECEIVER_FIRSTNAME%1, RECEIVER_MIDDLENAME%1, RECEIVER_LASTNAME%1,"
        " ALTER_CONTROL%1, TRANSFER_COMMENT%1, TRANSFER_DATE DOUBLE PRECISION,"
        " TRANSFER_STATUS INTEGER, USER_ID INTEGER);\n"
        "CREATE TABLE CURRENCY (CURRENCY_ID INTEGER, CURRENCY_SNAME VARCHAR(10));\n"
        "CREATE TABLE COUNTRY (ID INTEGER, COUNTRY_NAME VARCHAR(60));\n"
        "CREATE TABLE REGION (REGION_ID INTEGER, COUNTRY_ID INTEGER);\n"
        "CREATE TABLE BANK (BANK_ID INTEGER, REGION_ID INTEGER);\n"
        "CREATE TABLE USERS (USER_ID INTEGER, USER_NAME VARCHAR(60));\n"
        "COMMIT;\n")
                  .arg(text);
    m_error = runIsql(script);
    if (!m_error.isEmpty())
        return m_error;

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), m_connection);
    db.setHostName(QString::fromLatin1(TestServices::host));
    db.setPort(TestServices::firebirdPort);
    db.setDatabaseName(m_path);
    db.setUserName(QString::fromLatin1(TestServices::firebirdUser));
    db.setPassword(QString::fromLatin1(TestServices::firebirdPassword));
    // With Latin-1 as the client character set, each character of a bound string goes as one byte:
    // the Windows-1251 byte that asDbValue() put there.
    db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=Latin1"));
    if (!db.open())
        return m_error = db.lastError().text();

    // The chain stops at the first failed insert, whose message exec() has left in m_error.
    const bool ok = exec(QStringLiteral("INSERT INTO CURRENCY VALUES (1, 'RUB')"))
        && exec(QStringLiteral("INSERT INTO CURRENCY VALUES (2, 'USD')"))
        && exec(QStringLiteral("INSERT INTO COUNTRY VALUES (1, ?)"), {QStringLiteral("Россия")})
        && exec(QStringLiteral("INSERT INTO COUNTRY VALUES (2, ?)"), {QStringLiteral("Таджикистан")})
        && exec(QStringLiteral("INSERT INTO REGION VALUES (10, 1)"))
        && exec(QStringLiteral("INSERT INTO REGION VALUES (20, 2)"))
        && exec(QStringLiteral("INSERT INTO BANK VALUES (1, 10)"))
        && exec(QStringLiteral("INSERT INTO BANK VALUES (2, 20)"))
        && exec(QStringLiteral("INSERT INTO USERS VALUES (1, ?)"), {QStringLiteral("Кассир Один")})
        && exec(QStringLiteral("INSERT INTO USERS VALUES (2, ?)"), {QStringLiteral("Петрова")});
    return ok ? QString() : m_error;
}

bool UnistreamTestDb::exec(const QString &sql, const QVariantList &values)
{
    // Uses the named connection that create() opened. Before that succeeds, the connection does
    // not exist.
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(sql);
    for (const QVariant &v : values)
        q.addBindValue(asDbValue(v));
    if (!q.exec()) {
        m_error = q.lastError().text();
        return false;
    }
    return true;
}

bool UnistreamTestDb::addTransfers(const QVector<Transfer> &list)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    // All rows of one call share a transaction, so the first failing row rolls back every row of
    // that call.
    db.transaction();
    QSqlQuery q(db);
    q.prepare(QStringLiteral(
        "INSERT INTO TRANSFER (TRANSFER_ID, AMOUNT, COMMISSUM, TRANSFER_TYPE, CURRENCY_ID, BANKFROM, BANKTO,"
        " SENDER_FIRSTNAME, SENDER_MIDDLENAME, SENDER_LASTNAME, RECEIVER_FIRSTNAME, RECEIVER_MIDDLENAME,"
        " RECEIVER_LASTNAME, ALTER_CONTROL, TRANSFER_COMMENT, TRANSFER_DATE, TRANSFER_STATUS, USER_ID)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const Transfer &t : list) {
        // The values follow the column order of the INSERT, with the id widened to qint64.
        const QVariantList values{qint64(t.id),         t.amount,           t.commission,     t.type,
                                  t.currencyId,         t.bankFrom,         t.bankTo,         t.senderFirst,
                                  t.senderMiddle,       t.senderLast,       t.receiverFirst,  t.receiverMiddle,
                                  t.receiverLast,       t.alterControl,     t.comment,        t.date,
                                  t.status,             t.userId};
        for (const QVariant &v : values)
            q.addBindValue(asDbValue(v));
        if (!q.exec()) {
            m_error = q.lastError().text();
            db.rollback();
            return false;
        }
    }
    // The commit's result is the return value; a commit error is not written to m_error.
    return db.commit();
}

bool UnistreamTestDb::dropOtherConnections()
{
    // Attachments other than this connection and not flagged as system ones. The same condition
    // serves both the delete and the count.
    const QString others = QStringLiteral("MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION"
                                          " AND MON$SYSTEM_FLAG = 0");
    // Deleting a row of MON$ATTACHMENTS asks the server to end that connection.
    if (!exec(QStringLiteral("DELETE FROM ") + others))
        return false;
    // The server ends them after the statement; each query sees a fresh snapshot.
    QSqlQuery q(QSqlDatabase::database(m_connection));
    // Checks up to 200 times, 50 ms apart, about 10 s in all, until no other attachment is left.
    for (int i = 0; i < 200; ++i) {
        if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + others)) {
            m_error = q.lastError().text();
            return false;
        }
        if (q.next() && q.value(0).toInt() == 0)
            return true;
        QThread::msleep(50);
    }
    m_error = QStringLiteral("the other connections are still there");
    return false;
}
