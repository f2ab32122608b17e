// The receipt log of LocalJournal: what became of every receipt asked for a
// transfer.
#include "journal/localjournal.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include <memory>

namespace {

// The names stand in the order of ReceiptState, and the enum's value is the index both ways
// (stateName reads by index, stateFromName returns the index found), so a new state needs its name
// at the same position here.
const char *const kStateNames[] = {"writing", "refused", "failed",   "waiting",  "delivered",
                                   "taken",   "answered", "overdue", "cancelled"};

// All statements of one change commit together or not at all.
class Transaction
{
public:
    // m_open is whether the database accepted the transaction; callers must check isOpen() before
    // running statements, because on false the statements would commit one by one.
    explicit Transaction(QSqlDatabase &db)
        : m_db(db)
        , m_open(db.transaction())
    {
    }
    // Any return between construction and commit() leaves m_open set, so every statement run under
    // this object is rolled back together.
    ~Transaction()
    {
        if (m_open)
            m_db.rollback();
    }
    bool isOpen() const { return m_open; }
    // m_open is cleared before committing, so after any commit() call the destructor issues no
    // rollback, whatever commit returns.
    bool commit()
    {
        m_open = false;
        return m_db.commit();
    }

private:
    QSqlDatabase &m_db;
    bool m_open;
};

// Executes a statement that is already prepared and bound; on failure it logs the label what with
// the driver's error text, so callers only return false.
bool run(QSqlQuery &q, const char *what)
{
    if (q.exec())
        return true;
    qCritical() << "Журнал чеков:" << what << q.lastError().text();
    return false;
}

} // namespace

// The array is indexed without a bound check, so state must be one of the enum's values.
QString LocalJournal::stateName(ReceiptState state)
{
    return QLatin1String(kStateNames[int(state)]);
}

// Any name that matches none of the stored names, including empty text, is read as Writing.
LocalJournal::ReceiptState LocalJournal::stateFromName(const QString &name)
{
    for (int i = 0; i < int(sizeof kStateNames / sizeof *kStateNames); ++i) {
        if (name == QLatin1String(kStateNames[i]))
            return ReceiptState(i);
    }
    return ReceiptState::Writing;
}

// Both writes share one timestamp, so the receipt's changed equals its event's at. No transaction
// is opened here: every caller wraps this in a Transaction so the update and the event commit
// together.
bool LocalJournal::recordState(int receiptId, ReceiptState state, const QString &reason)
{
    // Prepared once per connection: a scan records the states of many receipts.
    QSqlQuery *q = prepared(m_recordState, "UPDATE receipts SET state=:state, reason=:reason, changed=:at WHERE id=:id");
    QSqlQuery *e = prepared(m_recordEvent, "INSERT INTO receipt_events (receipt_id, state, reason, at) "
                                           "VALUES (:id, :state, :reason, :at)");
    if (!q || !e)
        return false;
    const QString now = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    q->bindValue(QStringLiteral(":state"), stateName(state));
    q->bindValue(QStringLiteral(":reason"), reason);
    q->bindValue(QStringLiteral(":at"), now);
    q->bindValue(QStringLiteral(":id"), receiptId);
    // A receipt id that matches no row fails here, so no event is ever written for a missing
    // receipt.
    if (!run(*q, "state") || q->numRowsAffected() != 1)
        return false;
    e->bindValue(QStringLiteral(":id"), receiptId);
    e->bindValue(QStringLiteral(":state"), stateName(state));
    e->bindValue(QStringLiteral(":reason"), reason);
    e->bindValue(QStringLiteral(":at"), now);
    return run(*e, "event");
}

// Example: receiptId -1 inserts a new row in state writing and takes its id from lastInsertId;
// receiptId 7 only replaces the task of row 7 (kind and automatic stay) and fails with -1 when row
// 7 does not exist. Either way a writing event follows in the same transaction.
int LocalJournal::beginReceipt(int transactionId, const QString &kind, const QString &name, bool automatic,
                               int receiptId)
{
    if (!openLocalDB())
        return -1;
    // When no transaction can be opened, nothing is written and -1 tells the caller not to write
    // the task.
    Transaction tx(m_db);
    if (!tx.isOpen()) {
        qCritical() << "Журнал чеков: нет записи" << m_db.lastError().text();
        return -1;
    }
    int id = receiptId;
    if (id <= 0) {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("INSERT INTO receipts (transaction_id, kind, automatic, task, state, created, changed) "
                                 "VALUES (:tr, :kind, :auto, :task, :state, :at, :at)"));
        q.bindValue(QStringLiteral(":tr"), transactionId);
        q.bindValue(QStringLiteral(":kind"), kind);
        q.bindValue(QStringLiteral(":auto"), automatic ? 1 : 0);
        q.bindValue(QStringLiteral(":task"), name);
        q.bindValue(QStringLiteral(":state"), stateName(ReceiptState::Writing));
        q.bindValue(QStringLiteral(":at"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
        if (!run(q, "new receipt"))
            return -1;
        id = q.lastInsertId().toInt();
    } else {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("UPDATE receipts SET task=:task WHERE id=:id"));
        q.bindValue(QStringLiteral(":task"), name);
        q.bindValue(QStringLiteral(":id"), id);
        if (!run(q, "receipt again") || q.numRowsAffected() != 1)
            return -1;
    }
    // The writing event is added for a retaken receipt too, so its event list shows it starting
    // again. A failed commit also returns -1.
    if (!recordState(id, ReceiptState::Writing, QString()) || !tx.commit())
        return -1;
    return id;
}

// The receipt is read before the transaction opens; an unknown receipt id returns false without
// writing anything. sigNewTransaction is emitted only after the commit succeeds.
bool LocalJournal::finishReceipt(int receiptId, ReceiptState state, const QString &task, const QString &reason)
{
    if (!openLocalDB())
        return false;
    const Receipt r = receipt(receiptId);
    if (r.id < 0)
        return false;
    Transaction tx(m_db);
    if (!tx.isOpen())
        return false;
    // An empty task keeps the stored name. The update below then falls back to r.task:
    // taskDelivered passes an empty task, so the name recorded earlier goes to fiskal_check_fname.
    if (!task.isEmpty()) {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("UPDATE receipts SET task=:task WHERE id=:id"));
        q.bindValue(QStringLiteral(":task"), task);
        q.bindValue(QStringLiteral(":id"), receiptId);
        if (!run(q, "task"))
            return false;
    }
    // Only sale and return receipts touch the transfer row; copy and slip receipts change the
    // receipts table alone.
    const bool fiscal = r.kind == QLatin1String("sale") || r.kind == QLatin1String("return");
    if (fiscal && (state == ReceiptState::Waiting || state == ReceiptState::Delivered)) {
        // The answer to a fiscal task is looked for under this name.
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("UPDATE transactions SET fiskal_check_fname=:fn WHERE id=:id"));
        q.bindValue(QStringLiteral(":fn"), task.isEmpty() ? r.task : task);
        q.bindValue(QStringLiteral(":id"), r.transactionId);
        if (!run(q, "task name"))
            return false;
    }
    // This delivered time is what noteTasksProgress measures lateness from.
    if (state == ReceiptState::Delivered) {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("UPDATE receipts SET delivered=:at WHERE id=:id"));
        q.bindValue(QStringLiteral(":at"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
        q.bindValue(QStringLiteral(":id"), receiptId);
        if (!run(q, "delivered"))
            return false;
    }
    if (fiscal && state == ReceiptState::Delivered) {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("UPDATE transactions SET is_printed=:prn WHERE id=:id"));
        // Example: a delivered sale sets is_printed to 1, while a delivered return sets it back to
        // 0 on the same transfer row.
        q.bindValue(QStringLiteral(":prn"), r.kind == QLatin1String("sale") ? 1 : 0);
        q.bindValue(QStringLiteral(":id"), r.transactionId);
        if (!run(q, "printed"))
            return false;
    }
    if (!recordState(receiptId, state, reason) || !tx.commit())
        return false;
    emit sigNewTransaction();
    return true;
}

// Only receipts in state waiting under exactly this task name move. Each one is finished in its
// own transaction, so one failure does not undo the others. The count is of successes only.
int LocalJournal::taskDelivered(const QString &task)
{
    if (!openLocalDB())
        return 0;
    const QList<Receipt> waiting = selectReceipts(QStringLiteral("task=? AND state=?"),
                                                  {task, stateName(ReceiptState::Waiting)});
    int moved = 0;
    for (const Receipt &r : waiting)
        moved += finishReceipt(r.id, ReceiptState::Delivered, QString()) ? 1 : 0;
    // Called for every task, whether or not any receipt moved.
    zReportDelivered(task);
    return moved;
}

// Unlike finishReceipt, this leaves the transfer row's columns untouched; an unknown receipt id
// returns false through recordState.
bool LocalJournal::setReceiptState(int receiptId, ReceiptState state, const QString &reason)
{
    if (!openLocalDB())
        return false;
    Transaction tx(m_db);
    if (!tx.isOpen() || !recordState(receiptId, state, reason) || !tx.commit())
        return false;
    emit sigNewTransaction();
    return true;
}

// where is pasted into the SQL as text, and values bind in order to its '?' marks, so their counts
// must match. Rows come in ascending id.
QList<LocalJournal::Receipt> LocalJournal::selectReceipts(const QString &where, const QList<QVariant> &values)
{
    QList<Receipt> out;
    if (!openLocalDB())
        return out;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT id, transaction_id, kind, automatic, task, state, reason, fiscal_mark, "
                             "fiscal_doc_id, created, changed, delivered, taken, by_hand FROM receipts WHERE ")
              + where + QStringLiteral(" ORDER BY id"));
    // Positional binding: the first value fills the first '?' of where.
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!run(q, "select"))
        return out;
    // The column numbers read below follow the SELECT list above; changing one means changing the
    // other.
    while (q.next()) {
        Receipt r;
        r.id = q.value(0).toInt();
        r.transactionId = q.value(1).toInt();
        r.kind = q.value(2).toString();
        r.automatic = q.value(3).toInt() != 0;
        r.task = q.value(4).toString();
        // An unknown stored state reads as Writing.
        r.state = stateFromName(q.value(5).toString());
        r.reason = q.value(6).toString();
        r.fiscalMark = q.value(7).toString();
        r.fiscalDocId = q.value(8).toString();
        r.created = QDateTime::fromString(q.value(9).toString(), Qt::ISODateWithMs);
        r.changed = QDateTime::fromString(q.value(10).toString(), Qt::ISODateWithMs);
        // A column never set yet (not delivered, not taken) gives an invalid QDateTime, which
        // noteTasksProgress tests with isValid().
        r.delivered = QDateTime::fromString(q.value(11).toString(), Qt::ISODateWithMs);
        r.taken = QDateTime::fromString(q.value(12).toString(), Qt::ISODateWithMs);
        r.byHand = q.value(13).toInt() != 0;
        out << r;
    }
    return out;
}

QList<LocalJournal::Receipt> LocalJournal::receipts(int transactionId)
{
    return selectReceipts(QStringLiteral("transaction_id=?"), {transactionId});
}

LocalJournal::Receipt LocalJournal::receipt(int receiptId)
{
    // No match gives a default Receipt with id -1, which callers test.
    const QList<Receipt> one = selectReceipts(QStringLiteral("id=?"), {receiptId});
    return one.isEmpty() ? Receipt() : one.first();
}

QList<LocalJournal::Receipt> LocalJournal::failedAutomaticReceipts(const QString &provider)
{
    return selectReceipts(QStringLiteral("automatic=1 AND state=? AND transaction_id IN "
                                         "(SELECT id FROM transactions WHERE provider=?)"),
                          {stateName(ReceiptState::Failed), provider});
}

void LocalJournal::noteTaskProgress(const QString &task, bool stillThere, qint64 answerWaitMs)
{
    noteTasksProgress({{task, stillThere}}, answerWaitMs);
}

// Only receipts in delivered, taken or overdue are looked at; waiting, answered and the rest are
// left alone.
void LocalJournal::noteTasksProgress(const QHash<QString, bool> &stillThere, qint64 answerWaitMs)
{
    if (stillThere.isEmpty())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    // The open receipts of many tasks in a few reads (on the task index), not
    // one per task: a scan may find a thousand tasks waiting.
    constexpr int perRead = 500;
    const QStringList tasks = stillThere.keys();
    QList<Receipt> open;
    for (int from = 0; from < tasks.size(); from += perRead) {
        const QStringList part = tasks.mid(from, perRead);
        QStringList marks;
        QList<QVariant> values;
        for (const QString &task : part) {
            marks << QStringLiteral("?");
            values << task;
        }
        open += selectReceipts(QStringLiteral("task IN (%1) AND state IN ('delivered','taken','overdue')")
                                   .arg(marks.join(QLatin1Char(','))),
                               values);
    }
    // The changes of one scan in one transaction.
    std::unique_ptr<Transaction> tx;
    for (const Receipt &r : qAsConst(open)) {
        // A task counts as taken only the first time it is seen gone; a missing key is read as
        // still there.
        const bool takenNow = !stillThere.value(r.task, true) && !r.taken.isValid();
        // Example: delivered 360000 ms ago with answerWaitMs 300000 gives 360000 > 300000, so the
        // receipt is late.
        const bool late = r.delivered.isValid() && r.delivered.msecsTo(now) > answerWaitMs;
        ReceiptState next = r.state;
        // Lateness wins over being taken: a task taken now but late becomes overdue, yet still
        // gets its taken time below.
        if (late)
            next = ReceiptState::Overdue;
        else if (takenNow)
            next = ReceiptState::Taken;
        // Nothing changes, e.g. a taken receipt not yet late, or an overdue one still late and not
        // newly taken, so it writes nothing.
        if (!takenNow && next == r.state)
            continue;
        // The transaction opens at the first real change, so a scan that changes nothing writes
        // nothing and emits no signal.
        if (!tx) {
            tx = std::make_unique<Transaction>(m_db);
            if (!tx->isOpen())
                return;
        }
        if (takenNow) {
            QSqlQuery q(m_db);
            q.prepare(QStringLiteral("UPDATE receipts SET taken=:at WHERE id=:id"));
            q.bindValue(QStringLiteral(":at"), now.toString(Qt::ISODateWithMs));
            q.bindValue(QStringLiteral(":id"), r.id);
            if (!run(q, "taken"))
                return;
        }
        // The overdue reason tells apart a task the print server took but never answered from one
        // it never took.
        const bool taken = takenNow || r.taken.isValid();
        const QString reason = next != ReceiptState::Overdue
            ? QString()
            : taken ? QStringLiteral("сервер печати взял задание, но не ответил")
                    : QStringLiteral("сервер печати не берёт задание");
        // Example: an overdue receipt whose task is now gone keeps state overdue, but its state is
        // recorded again with the taken-but-unanswered reason. Any failure returns and the
        // rollback undoes the whole scan.
        if ((next != r.state || takenNow) && !recordState(r.id, next, reason))
            return;
    }
    if (!tx || !tx->commit())
        return;
    emit sigNewTransaction();
}

// Receipts are walked newest first; only the first fiscal one in delivered, taken or overdue is
// used. Waiting and already answered ones are passed over.
bool LocalJournal::enterFiscalDataByHand(int transactionId, const QString &docId, const QString &mark)
{
    const QList<Receipt> all = receipts(transactionId);
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        const bool fiscal = it->kind == QLatin1String("sale") || it->kind == QLatin1String("return");
        const bool wentOut = it->state == ReceiptState::Delivered || it->state == ReceiptState::Taken
            || it->state == ReceiptState::Overdue;
        if (!fiscal || !wentOut)
            continue;
        // Stored as the print server's answer would be, then marked.
        saveFiskalInfoByCheck(it->task, docId, mark);
        QSqlQuery q(m_db);
        // by_hand is set only when the stored answer moved the receipt to answered; otherwise the
        // result is false, yet the fiscal data stays stored.
        q.prepare(QStringLiteral("UPDATE receipts SET by_hand=1 WHERE id=:id AND state='answered'"));
        q.bindValue(QStringLiteral(":id"), it->id);
        const bool marked = run(q, "by hand") && q.numRowsAffected() == 1;
        emit sigNewTransaction();
        return marked;
    }
    return false;
}

// The left join yields one line per receipt even without events (event columns null); :id is bound
// by name.
QString LocalJournal::receiptEventsQuery()
{
    return QStringLiteral(
        "select r.id, r.kind, r.automatic, r.task, r.state, r.reason, r.fiscal_mark, r.fiscal_doc_id, "
        "r.created, r.changed, r.delivered, r.taken, r.by_hand, e.state, e.reason, e.at "
        "from receipts r left join receipt_events e on e.receipt_id = r.id "
        "where r.transaction_id = :id order by r.id, e.id");
}
