/*
 * Adds up one shift's transfers from the journal database per provider and per kind, in whole
 * kopecks, and lists those still lacking an answered fiscal receipt. A Start from lastStart (the
 * newest delivered Z-report) or startAt (a moment the cashier picks) fixes the row id and transfer
 * date bounds, and compute runs one query with those bounds and folds its rows into lines and
 * missing entries. LocalJournal writes the shifts rows that both start functions read:
 * recordZReport inserts one as sent or waiting, and zReportDelivered later turns a waiting row
 * into sent. The summing accessors just add the matching column across every line.
 */
#include "journal/shifttotals.h"

#include "core/provider.h"
#include "journal/localjournal.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace {

// Every time written into or compared against the shifts and receipts tables goes through this one
// format, so SQL text comparisons such as closed <= :at compare like with like.
QString stamp(const QDateTime &at)
{
    return at.toString(Qt::ISODateWithMs); // as the receipt log writes its times
}

// Each transfer of the shift with its newest fiscal receipt (as the main
// view pairs them) and its amount in kopecks.
const char totalsSql[] =
    "SELECT t.id, t.provider, t.tr_id, t.alter_control, t.datetime, CAST(ROUND(t.summa * 100) AS INTEGER), "
    "t.fio_from_to, IFNULL(t.fiskal_mark, ''), r.id, r.kind, r.state, r.reason, r.automatic, r.by_hand "
    "FROM transactions t "
    "LEFT JOIN receipts r ON r.id = (SELECT max(id) FROM receipts WHERE transaction_id = t.id "
    "AND kind IN ('sale','return')) "
    "WHERE (t.id > :after AND (:anyDate = 1 OR t.datetime >= :fromDate)) "
    "OR (r.kind = 'return' AND r.created >= :since) "
    "ORDER BY t.id";

} // namespace

namespace {

// One column of the lines, summed.
template<typename T>
T total(const QList<ShiftTotals::Line> &lines, T ShiftTotals::Line::*field)
{
    // Starting at zero makes an empty list total 0, and T follows the member pointer, so kopeck
    // sums stay qint64 and are not narrowed to int.
    T n = 0;
    for (const ShiftTotals::Line &l : lines)
        n += l.*field;
    return n;
}

} // namespace

// Sums every line, including any line compute appended for an unknown provider beyond the four
// seeded ones.
int ShiftTotals::count() const
{
    return total(lines, &Line::count);
}

qint64 ShiftTotals::kop() const
{
    return total(lines, &Line::kop);
}

int ShiftTotals::receipted() const
{
    return total(lines, &Line::receipted);
}

qint64 ShiftTotals::receiptedKop() const
{
    return total(lines, &Line::receiptedKop);
}

// Takes the newest sent shift, breaking ties on closed by id; zReport is set only when its closed
// text parses back into a valid time.
ShiftTotals::Start ShiftTotals::lastStart(const QSqlDatabase &db, const QDateTime &now)
{
    Start start;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT closed, after_id, task FROM shifts WHERE state='sent' "
                             "ORDER BY closed DESC, id DESC LIMIT 1"));
    if (q.exec() && q.next()) {
        start.at = QDateTime::fromString(q.value(0).toString(), Qt::ISODateWithMs);
        start.afterId = q.value(1).toInt();
        start.task = q.value(2).toString();
        start.zReport = start.at.isValid();
    }
    if (!start.zReport) {
        // Resetting the whole Start drops any afterId and task read from a row whose time did not
        // parse, so the fallback is midnight of now's date with afterId 0, where every row id
        // qualifies but only transfers dated today or later.
        start = Start();
        start.at = QDateTime(now.date(), QTime(0, 0));
        start.fromDate = now.date();
    }
    return start;
}

// afterId comes from the newest delivered Z-report closed at or before the moment, 0 when there is
// none; for example, reports at 09:00 with after_id 120 and at 18:00 with 150 give 120 for a
// moment of 12:00.
ShiftTotals::Start ShiftTotals::startAt(const QSqlDatabase &db, const QDateTime &at)
{
    Start start;
    start.at = at;
    start.fromDate = at.date();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT IFNULL(MAX(after_id), 0) FROM shifts WHERE state='sent' AND closed <= :at"));
    q.bindValue(QStringLiteral(":at"), stamp(at));
    if (q.exec() && q.next())
        start.afterId = q.value(0).toInt();
    return start;
}

ShiftTotals ShiftTotals::compute(const QSqlDatabase &db, const Start &start)
{
    ShiftTotals totals;
    totals.start = start;
    // Seeding fixes the line order and keeps all four lines present even when no row matches.
    for (Provider p : {Provider::Unistream, Provider::Contact})
        for (Kind k : {Sale, Return})
            totals.lines.append(Line{providerText(p), k});

    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QLatin1String(totalsSql));
    q.bindValue(QStringLiteral(":after"), start.afterId);
    // A null fromDate, as lastStart leaves after a Z-report, sets anyDate to 1, which turns the
    // transfer date filter off.
    q.bindValue(QStringLiteral(":anyDate"), start.fromDate.isValid() ? 0 : 1);
    q.bindValue(QStringLiteral(":fromDate"), start.fromDate.toString(Qt::ISODate));
    // Return receipts created since the start count even for transfers stored before afterId.
    q.bindValue(QStringLiteral(":since"), stamp(start.at));
    // On failure ok stays false and the four seeded lines stay at zero.
    if (!q.exec()) {
        qWarning() << "Итоги смены:" << q.lastError().text();
        return totals;
    }
    totals.ok = true;
    while (q.next()) {
        // r.id is null when the left join found no receipt; r.kind is then null too, so such a row
        // counts as a sale.
        const bool hasReceipt = !q.value(8).isNull();
        const QString state = q.value(10).toString();
        const Kind kind = q.value(9).toString() == QLatin1String("return") ? Return : Sale;
        // Fiscal data entered by hand leaves the receipt answered; a row
        // printed before the receipt log kept receipts has only its mark.
        const bool receipted =
            state == LocalJournal::stateName(LocalJournal::ReceiptState::Answered)
            || (!hasReceipt && !q.value(7).toString().isEmpty());
        const QString storedProvider = q.value(1).toString();
        const Provider p = providerFromText(storedProvider);
        // A provider text that providerFromText does not recognise is kept as stored; a recognised
        // one is normalised so it matches a seeded line.
        const QString provider = p == Provider::Unknown ? storedProvider : providerText(p);
        const qint64 kop = q.value(5).toLongLong();

        auto line = std::find_if(totals.lines.begin(), totals.lines.end(),
                                 [&](const Line &l) { return l.provider == provider && l.kind == kind; });
        // Unmatched provider and kind pairs get a line appended after the seeded four.
        if (line == totals.lines.end())
            line = totals.lines.insert(totals.lines.end(), Line{provider, kind});
        ++line->count;
        line->kop += kop;
        if (receipted) {
            ++line->receipted;
            line->receiptedKop += kop;
            continue;
        }
        // Rows arrive ordered by t.id, so missing stays oldest row first.
        Missing m;
        m.id = q.value(0).toInt();
        m.provider = provider;
        m.kind = kind;
        m.trId = q.value(2).toULongLong();
        m.number = q.value(3).toString();
        m.date = q.value(4).toString();
        m.kop = kop;
        m.clients = q.value(6).toString();
        m.state = state;
        m.reason = q.value(11).toString();
        m.automatic = q.value(12).toInt() != 0;
        m.byHand = q.value(13).toInt() != 0;
        totals.missing.append(m);
    }
    return totals;
}

// ---------------------------------------------------------------- LocalJournal

bool LocalJournal::recordZReport(const QString &task, bool delivered)
{
    // Nothing is written when the local database cannot be opened.
    if (!openLocalDB())
        return false;
    QSqlQuery q(m_db);
    // after_id is read in the same statement, so it is the newest transaction id at insert time; a
    // waiting row gets both closed and after_id refreshed by zReportDelivered.
    q.prepare(QStringLiteral("INSERT INTO shifts (closed, task, state, after_id) "
                             "VALUES (:at, :task, :state, (SELECT IFNULL(MAX(id), 0) FROM transactions))"));
    q.bindValue(QStringLiteral(":at"), stamp(QDateTime::currentDateTime()));
    q.bindValue(QStringLiteral(":task"), task);
    q.bindValue(QStringLiteral(":state"), delivered ? QStringLiteral("sent") : QStringLiteral("waiting"));
    if (q.exec())
        return true;
    qCritical() << "Журнал смен: Z-отчёт не записан" << task << q.lastError().text();
    return false;
}

void LocalJournal::zReportDelivered(const QString &task)
{
    // The register closes the shift when the task reaches it: the shift
    // ends then, with the rows stored by that time.
    QSqlQuery q(m_db);
    // Only a row still waiting with this task changes, so a second call for the same task leaves
    // the first closing time and after_id in place.
    q.prepare(QStringLiteral("UPDATE shifts SET state='sent', closed=:at, "
                             "after_id=(SELECT IFNULL(MAX(id), 0) FROM transactions) "
                             "WHERE task=:task AND state='waiting'"));
    q.bindValue(QStringLiteral(":at"), stamp(QDateTime::currentDateTime()));
    q.bindValue(QStringLiteral(":task"), task);
    if (!q.exec())
        qCritical() << "Журнал смен:" << task << q.lastError().text();
}
