#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>
#include <QVector>

// A throw-away copy of the part of the Unistream bank-client database that
// the program reads, on the loopback Firebird server. Like the real one it
// has no default character set and keeps its texts as Windows-1251 bytes,
// and TRANSFER_ID is its key, indexed.
class UnistreamTestDb
{
public:
    struct Transfer {
        quint64 id = 0;
        double amount = 1000;
        double commission = 50;
        int type = 0;
        int currencyId = 1;
        int bankFrom = 1;
        int bankTo = 2;
        QString senderFirst = QStringLiteral("Иван");
        QString senderMiddle = QStringLiteral("Иванович");
        QString senderLast = QStringLiteral("Иванов");
        QString receiverFirst = QStringLiteral("Петр");
        QString receiverMiddle = QStringLiteral("Петрович");
        QString receiverLast = QStringLiteral("Петров");
        QString alterControl = QStringLiteral("123456789");
        double date = 45292; // 01.01.2024
        int status = 40;
        int userId = 1;
        QString comment;
    };

    // name: a stem unique within the test; the process id is added.
    explicit UnistreamTestDb(const QString &name);
    ~UnistreamTestDb(); // drops the database
    UnistreamTestDb(const UnistreamTestDb &) = delete;
    UnistreamTestDb &operator=(const UnistreamTestDb &) = delete;

    // Creates the database and its tables, with currencies 1 "RUB" and
    // 2 "USD", countries 1 "Россия" and 2 "Таджикистан" reached through
    // banks 1 and 2, users 1 "Кассир Один" and 2 "Петрова". Empty string on
    // success, else what went wrong.
    QString create();

    // The database file on the server (the value of Base/pathDB).
    QString path() const { return m_path; }

    bool addTransfer(const Transfer &t) { return addTransfers({t}); }
    bool addTransfers(const QVector<Transfer> &list); // one transaction
    // Any statement; QString values are stored as Windows-1251 bytes.
    bool exec(const QString &sql, const QVariantList &values = {});
    QString lastError() const { return m_error; }
    // Ends every other connection to the database, a program's included,
    // and waits until the server has let them go.
    bool dropOtherConnections();

private:
    QString m_path;
    QString m_connection;
    QString m_error;
};
