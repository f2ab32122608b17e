/*
 * Turns a search filter into one parameterised statement over the whole journal and runs it.
 * idsQuery() chooses one leading condition that decides the FROM and ORDER BY, then adds the
 * remaining conditions as per-row checks, appending each bound value in placeholder order.
 * findIds() runs it and collects the ids, which rowsQuery() wraps into the main window's view
 * query. Names are compared only after foldedName() on both the stored and the typed side.
 */
#include "journal/journalsearch.h"

#include "journal/localjournal.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace {

// The trigram index finds fragments of three characters or more.
constexpr int kIndexedNameLength = 3;
// An amount as typed matches the stored one to the kopeck.
constexpr double kAmountTolerance = 0.005;

// Picks the highest sale/return receipt id of row t, the same receipt the view joins. A transfer
// without one yields NULL, which never equals the bound state.
const char newestFiscalState[] = "(SELECT x.state FROM receipts x WHERE x.transaction_id = t.id "
                                 "AND x.kind IN ('sale','return') ORDER BY x.id DESC LIMIT 1) = ?";

// toLongLong fails on letters, spaces or overflow. A leading sign is refused too, so "-5" or "+5"
// are searched only as control numbers.
bool isWholeNumber(const QString &text, qint64 *value)
{
    bool ok = false;
    *value = text.toLongLong(&ok);
    return ok && !text.startsWith(QLatin1Char('+')) && !text.startsWith(QLatin1Char('-'));
}

} // namespace

bool JournalSearch::Filter::isEmpty() const
{
    // Text made only of spaces counts as absent; amount counts only when byAmount is set.
    return number.trimmed().isEmpty() && name.trimmed().isEmpty() && !byAmount && from.isNull() && to.isNull()
        && state.isEmpty();
}

bool JournalSearch::Filter::operator==(const Filter &o) const
{
    // The amount is compared only when it is in use, so two filters differing only in an unused
    // amount are equal. Text is compared untrimmed.
    return number == o.number && name == o.name && byAmount == o.byAmount && (!byAmount || amount == o.amount)
        && from == o.from && to == o.to && state == o.state;
}

QString JournalSearch::foldedName(const QString &text)
{
    // Example: "Алёна" and "АЛЕНА" both fold to "алена".
    QString folded = text.toCaseFolded();
    folded.replace(QChar(0x0451), QChar(0x0435)); // ё -> е
    return folded;
}

JournalSearch::Query JournalSearch::idsQuery(const Filter &filter, int limit)
{
    const QString number = filter.number.trimmed();
    const QString name = foldedName(filter.name.trimmed());
    const bool dates = filter.from.isValid() || filter.to.isValid();
    // Dates as the journal stores them ("yyyy-MM-dd", maybe with a time);
    // an unknown date ('') lies below any bound. A bound must not read as a
    // number: the column's affinity would make it one, below every text.
    const QString lower =
        filter.from.isValid() ? filter.from.toString(Qt::ISODate) : QStringLiteral("0000-00-00");
    // The upper bound is the day after `to`, compared with "<", so stamps with a time on the `to`
    // day still match. "A" sorts above any stamp starting with a digit, leaving that side open.
    const QString upper = filter.to.isValid() ? filter.to.addDays(1).toString(Qt::ISODate) : QStringLiteral("A");

    // The first present part leads; e.g. number plus name leads on number and checks the name per
    // row. A name under three characters leads only when it is alone.
    enum class Lead { Newest, Number, Name, Amount, Dates, State, ShortName } lead = Lead::Newest;
    if (!number.isEmpty())
        lead = Lead::Number;
    else if (name.size() >= kIndexedNameLength)
        lead = Lead::Name;
    else if (filter.byAmount)
        lead = Lead::Amount;
    else if (dates)
        lead = Lead::Dates;
    else if (!filter.state.isEmpty())
        lead = Lead::State;
    else if (!name.isEmpty())
        lead = Lead::ShortName;

    Query q;
    QString from = QStringLiteral("transactions t");
    QString order = QStringLiteral("t.id DESC");
    QStringList where;
    switch (lead) {
    case Lead::Newest:
        break;
    case Lead::Number: {
        qint64 trId = 0;
        if (isWholeNumber(number, &trId)) {
            where << QStringLiteral("(t.tr_id = ? OR t.alter_control = ?)");
            q.values << trId << number;
        } else {
            where << QStringLiteral("t.alter_control = ?");
            q.values << number;
        }
        break;
    }
    case Lead::Name: {
        // One phrase of the trigram index: the fragment, its quotes doubled.
        QString phrase = name;
        // Quoted, with inner quotes doubled, the fragment is one FTS5 string, so words like AND or
        // a "*" the cashier typed match literally.
        phrase.replace(QLatin1Char('"'), QLatin1String("\"\""));
        // SQLite's CROSS JOIN keeps the names table as the outer loop, so the name index drives
        // the plan.
        from = QStringLiteral("transfer_names n CROSS JOIN transactions t ON t.id = n.rowid");
        where << QStringLiteral("n.name MATCH ?");
        q.values << QString(QLatin1Char('"') + phrase + QLatin1Char('"'));
        order = QStringLiteral("n.rowid DESC");
        break;
    }
    case Lead::ShortName:
        from = QStringLiteral("transfer_names n CROSS JOIN transactions t ON t.id = n.rowid");
        where << QStringLiteral("instr(n.name, ?) > 0");
        q.values << name;
        order = QStringLiteral("n.rowid DESC");
        break;
    case Lead::Amount:
        where << QStringLiteral("t.summa BETWEEN ? AND ?");
        // For example, 100.00 matches stored sums from 99.995 to 100.005.
        q.values << filter.amount - kAmountTolerance << filter.amount + kAmountTolerance;
        break;
    case Lead::Dates:
        where << QStringLiteral("t.datetime >= ? AND t.datetime < ?");
        q.values << lower << upper;
        // The date index's own order: no sorting of a long range.
        order = QStringLiteral("t.datetime DESC, t.id DESC");
        break;
    case Lead::State:
        // The receipts in that state, newest transfer first, each counted
        // only when it is its transfer's newest fiscal receipt (as the view
        // shows it).
        from = QStringLiteral("receipts r CROSS JOIN transactions t ON t.id = r.transaction_id");
        where << QStringLiteral("r.kind IN ('sale','return') AND r.state = ?")
              << QStringLiteral("r.id = (SELECT max(x.id) FROM receipts x WHERE x.transaction_id = r.transaction_id "
                                "AND x.kind IN ('sale','return'))");
        q.values << filter.state;
        order = QStringLiteral("r.transaction_id DESC");
        break;
    }

    // The other parts, checked row by row ("+" keeps their indexes out of the plan).
    if (!name.isEmpty() && lead != Lead::Name && lead != Lead::ShortName) {
        where << QStringLiteral("instr((SELECT n2.name FROM transfer_names n2 WHERE n2.rowid = t.id), ?) > 0");
        q.values << name;
    }
    if (filter.byAmount && lead != Lead::Amount) {
        where << QStringLiteral("+t.summa BETWEEN ? AND ?");
        q.values << filter.amount - kAmountTolerance << filter.amount + kAmountTolerance;
    }
    if (dates && lead != Lead::Dates) {
        where << QStringLiteral("+t.datetime >= ? AND +t.datetime < ?");
        q.values << lower << upper;
    }
    if (!filter.state.isEmpty() && lead != Lead::State) {
        where << QLatin1String(newestFiscalState);
        q.values << filter.state;
    }

    // Values were appended in the same order as their placeholders, with the limit last; a new
    // part must keep that order.
    q.sql = QStringLiteral("SELECT t.id FROM ") + from
        + (where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND ")))
        + QStringLiteral(" ORDER BY ") + order + QStringLiteral(" LIMIT ?");
    q.values << limit;
    return q;
}

JournalSearch::Query JournalSearch::rowsQuery(const QList<int> &ids)
{
    Query q;
    QStringList marks;
    // An empty list becomes "in (NULL)", which matches no row while keeping the statement valid.
    for (int id : ids) {
        marks << QStringLiteral("?");
        q.values << id;
    }
    q.sql = LocalJournal::viewQueryOver(QStringLiteral("(select * from transactions where id in (%1))")
                                            .arg(marks.isEmpty() ? QStringLiteral("NULL") : marks.join(QLatin1Char(','))));
    return q;
}

bool JournalSearch::findIds(const QSqlDatabase &db, const Filter &filter, QList<int> *ids, int limit)
{
    const Query query = idsQuery(filter, limit);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    bool ok = q.prepare(query.sql);
    for (const QVariant &v : query.values)
        q.addBindValue(v);
    ok = ok && q.exec();
    // Both a failed prepare and a failed exec end here, leaving ids as they were.
    if (!ok) {
        qWarning() << "Поиск в журнале:" << q.lastError().text();
        return false;
    }
    // The list is replaced only after the statement ran, so a failure keeps the caller's previous
    // ids.
    ids->clear();
    while (q.next())
        ids->append(q.value(0).toInt());
    return true;
}
