/*
 * Fills a LocalJournal with a fixed two-shift scenario. It first stores eight transfers through
 * the journal's own storeTransaction(). It then inserts receipt and Z-report rows straight into
 * the receipts and shifts tables over the journal's SQL connection. All times come from at(),
 * relative to the current date, and are written as ISO text with milliseconds. Every insert logs
 * its SQL error and returns false, and write() stops at the first failure.
 */
#include "common/shiftfixture.h"

#include "journal/localjournal.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtDebug>

namespace ShiftFixture {

QDateTime at(int daysAgo, int hour, int minute)
{
    // at(1, 8) is yesterday at 08:00 local time, and at(0, 9, 30) is today at 09:30.
    return QDateTime(QDate::currentDate().addDays(-daysAgo), QTime(hour, minute));
}

namespace {

QVariant stamp(const QDateTime &t)
{
    return t.toString(Qt::ISODateWithMs);
}

bool exec(QSqlQuery &q)
{
    if (q.exec())
        return true;
    qWarning() << "fixture:" << q.lastError().text() << q.lastQuery();
    return false;
}

// The columns follow from state. Only "answered" gets a fiscal mark and a document id. "waiting"
// and "failed" get no delivered time, and any other state is delivered 2 s after created. changed
// is always created plus 30 s. The task path comes from kind and id: "sale" with id 5 gives
// /0/sale-5.txt.
bool receipt(QSqlDatabase &db, int transactionId, const char *kind, const char *state, const QDateTime &created,
             bool automatic = false, bool byHand = false, const QString &reason = QString())
{
    const QString s = QString::fromLatin1(state);
    const bool answered = s == QLatin1String("answered");
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO receipts (transaction_id, kind, automatic, task, state, reason, fiscal_mark, "
                             "fiscal_doc_id, created, changed, delivered, by_hand) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // Values are bound in the order of the column list above, with automatic and by_hand as 0 or
    // 1.
    for (const QVariant &v :
         {QVariant(transactionId), QVariant(QString::fromLatin1(kind)), QVariant(automatic ? 1 : 0),
          QVariant(QStringLiteral("/0/%1-%2.txt").arg(QLatin1String(kind)).arg(transactionId)), QVariant(s),
          QVariant(reason), answered ? QVariant(QStringLiteral("3512734101")) : QVariant(),
          answered ? QVariant(QStringLiteral("1201")) : QVariant(), stamp(created), stamp(created.addSecs(30)),
          s == QLatin1String("waiting") || s == QLatin1String("failed") ? QVariant() : stamp(created.addSecs(2)),
          QVariant(byHand ? 1 : 0)})
        q.addBindValue(v);
    return exec(q);
}

bool zReport(QSqlDatabase &db, const QDateTime &closed, int afterId, const char *state)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO shifts (closed, task, state, after_id) VALUES (?, ?, ?, ?)"));
    q.addBindValue(stamp(closed));
    // The task name carries the closing time, so a close at 09:00 ends in _090000.txt.
    q.addBindValue(QStringLiteral("/0/command-%1.txt").arg(closed.toString(QStringLiteral("yyyy-MM-dd_HHmmss"))));
    q.addBindValue(QString::fromLatin1(state));
    q.addBindValue(afterId);
    return exec(q);
}

} // namespace

bool write(LocalJournal &journal)
{
    struct Transfer {
        const char *provider;
        int daysAgo;
        double summa;
        const char *clients;
    };
    const Transfer transfers[] = {
        {"Unistream", 1, 500.00, "Иванов И. -> Петров П."},
        {"Contact", 0, 700.00, "Сидоров С. -> Кузнецов К."},
        {"Unistream", 0, 0.1, "Орлова О. -> Зайцева З."},
        {"Unistream", 0, 0.2, "Белов Б. -> Чернов Ч."},
        {"Contact", 0, 0.7, "=Смирнов С. -> \"Попов\" П."},
        {"Contact", 0, 1000.55, "Волков В. -> Лебедев Л."},
        {"Unistream", 1, 250.00, "Козлов К. -> Новиков Н."},
        {"Contact", 0, 300.00, "Морозов М. -> Соколов С."},
    };
    // n counts from 1 and must equal the row id that storeTransaction returns, so the journal has
    // to start empty. The receipts below refer to the transfers by these ids.
    int n = 0;
    for (const Transfer &t : transfers) {
        ++n;
        QProvider::transactionInfo info;
        // tr_id and alter_control are 1000 + n: the first transfer gets 1001 and N-1001. Every
        // transfer is dated at midnight of its day.
        info.tr_id = quint64(1000 + n);
        info.alter_control = QStringLiteral("N-%1").arg(1000 + n);
        info.command = QStringLiteral("cmd %1").arg(n);
        info.summa = t.summa;
        info.fio_from_to = QString::fromUtf8(t.clients);
        info.provider = QString::fromLatin1(t.provider);
        info.operation = QStringLiteral("Выдача");
        info.datetime = at(t.daysAgo, 0);
        if (journal.storeTransaction(info) != n)
            return false;
    }
    QSqlDatabase db = QSqlDatabase::database(journal.connectionName());
    // The first failed insert ends the chain and leaves the rows already written in place.
    return receipt(db, 1, "sale", "answered", at(1, 10)) && receipt(db, 1, "return", "answered", at(0, 10, 30))
        && receipt(db, 3, "sale", "answered", at(0, 9, 10)) && receipt(db, 4, "sale", "answered", at(0, 9, 20), false, true)
        && receipt(db, 5, "sale", "waiting", at(0, 9, 30))
        && receipt(db, 6, "sale", "failed", at(0, 9, 40), true, false, QStringLiteral("нет данных перевода"))
        && receipt(db, 7, "return", "answered", at(0, 10)) && receipt(db, 8, "return", "delivered", at(0, 10, 45))
        && zReport(db, at(1, 8), 0, "sent") && zReport(db, at(0, 9), 2, "sent") && zReport(db, at(0, 11), 8, "waiting");
}

} // namespace ShiftFixture
