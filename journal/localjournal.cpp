#include "journal/localjournal.h"

#include "core/connectionname.h"
#include "core/logsignatures.h"
#include "journal/journalsearch.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <limits>

namespace {

const char createTableSql[] =
    "CREATE TABLE IF NOT EXISTS transactions(id       INTEGER PRIMARY KEY AUTOINCREMENT,"
    "datetime DATETIME DEFAULT CURRENT_TIMESTAMP NOT NULL,tr_id  integer,command text,"
    "summa   real,fio_from_to   text,provider   text,operation   text,is_printed   boolean,"
    "alter_control  text,fiskal_check_fname text,fiskal_mark text,fiskal_doc_id text);";
const char createIndexSql[] = "CREATE INDEX trans_id_desc on transactions (id DESC);";
// The receipt log, beside the transfers (whose table stays as it is).
const char createReceiptsSql[] =
    "CREATE TABLE IF NOT EXISTS receipts(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "transaction_id INTEGER NOT NULL,kind TEXT NOT NULL,automatic INTEGER NOT NULL DEFAULT 0,"
    "task TEXT,state TEXT NOT NULL,reason TEXT,fiscal_mark TEXT,fiscal_doc_id TEXT,"
    "created DATETIME NOT NULL,changed DATETIME NOT NULL,delivered DATETIME,taken DATETIME,"
    "by_hand INTEGER NOT NULL DEFAULT 0);";
const char createReceiptsIndexSql[] =
    "CREATE INDEX IF NOT EXISTS receipts_transaction ON receipts (transaction_id, id);";
const char createReceiptsTaskIndexSql[] = "CREATE INDEX IF NOT EXISTS receipts_task ON receipts (task);";
const char createEventsSql[] =
    "CREATE TABLE IF NOT EXISTS receipt_events(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "receipt_id INTEGER NOT NULL,state TEXT NOT NULL,reason TEXT,at DATETIME NOT NULL);";
// For findTransfer; journals of earlier versions get it at their next opening.
const char createNumberIndexSql[] =
    "CREATE INDEX IF NOT EXISTS trans_alter_control ON transactions (alter_control, provider);";
// For the Unistream look-back (knownTransfers) and a receipt's history.
const char createTrIdIndexSql[] = "CREATE INDEX IF NOT EXISTS trans_tr_id ON transactions (tr_id, provider);";
const char createEventsIndexSql[] =
    "CREATE INDEX IF NOT EXISTS receipt_events_receipt ON receipt_events (receipt_id, id);";
// An answer is stored by its task's exact name. Only rows still waiting have
// a name, so the index holds just those; a statement uses it by repeating
// its condition.
const char createTaskNameIndexSql[] =
    "CREATE INDEX IF NOT EXISTS trans_fiskal_check_fname ON transactions (fiskal_check_fname) "
    "WHERE fiskal_check_fname<>'';";
// The receipts whose answers are awaited, looked up every second.
const char createAwaitedIndexSql[] =
    "CREATE INDEX IF NOT EXISTS receipts_awaited ON receipts (state) WHERE state IN ('delivered','taken');";
// The Z-reports this program wrote: where the shift totals start (see
// ShiftTotals). after_id: the newest transfer row when the register got it.
const char createShiftsSql[] =
    "CREATE TABLE IF NOT EXISTS shifts(id INTEGER PRIMARY KEY AUTOINCREMENT,closed DATETIME NOT NULL,"
    "task TEXT,state TEXT NOT NULL,after_id INTEGER NOT NULL DEFAULT 0);";
// For the search over the whole journal (JournalSearch): amounts, dates, the
// state of each transfer's fiscal receipts, and the folded names beside the
// transfers (rowid = transfer row id).
const char createSummaIndexSql[] = "CREATE INDEX IF NOT EXISTS trans_summa ON transactions (summa);";
const char createDateIndexSql[] = "CREATE INDEX IF NOT EXISTS trans_datetime ON transactions (datetime);";
const char createFiscalStateIndexSql[] = "CREATE INDEX IF NOT EXISTS receipts_fiscal_state ON receipts "
                                         "(state, transaction_id) WHERE kind IN ('sale','return');";
const char createNamesSql[] =
    "CREATE VIRTUAL TABLE IF NOT EXISTS transfer_names USING fts5(name, tokenize='trigram');";
const char insertNameSql[] = "INSERT OR REPLACE INTO transfer_names (rowid, name) VALUES (?, ?)";

} // namespace

LocalJournal::LocalJournal(QObject *parent, int busyTimeoutMs)
    : QObject(parent)
    , m_busyTimeoutMs(busyTimeoutMs)
{
    openLocalDB();
}

LocalJournal::~LocalJournal()
{
    const QString name = m_db.connectionName();
    dropPrepared(); // statements go before their connection
    m_db.close();
    m_db = QSqlDatabase();
    if (!name.isEmpty())
        QSqlDatabase::removeDatabase(name);
}

QString LocalJournal::folderPath()
{
    return QDir::homePath() + QStringLiteral("/Zavez");
}

QString LocalJournal::databasePath()
{
    return QStringLiteral("%1/%2").arg(folderPath(), QStringLiteral("db_local.sqlite"));
}

QString LocalJournal::viewQuery()
{
    return viewQueryOver(QStringLiteral("(select * from transactions order by id desc limit 100)"));
}

QString LocalJournal::viewQueryOver(const QString &rows)
{
    // The state of each transfer's newest fiscal receipt follows the
    // transfer's own columns.
    return QStringLiteral(
        "select t.id, t.provider, t.tr_id, t.alter_control, t.datetime, t.summa, t.fio_from_to, t.command, "
        "t.is_printed, t.fiskal_check_fname, t.fiskal_mark, t.fiskal_doc_id, "
        "r.state as receipt_state, r.reason as receipt_reason, r.automatic as receipt_automatic, "
        "r.created as receipt_created, r.delivered as receipt_delivered, r.taken as receipt_taken, "
        "r.by_hand as receipt_by_hand "
        "from %1 t "
        "left join receipts r on r.id = (select max(id) from receipts where transaction_id = t.id "
        "and kind in ('sale','return')) "
        "order by t.id desc")
        .arg(rows);
}

bool LocalJournal::openLocalDB()
{
    if (m_db.isOpen())
        return true;

    // A failed earlier attempt leaves its connection behind; each opening gets a fresh one.
    const QString oldName = m_db.connectionName();
    dropPrepared();
    m_db = QSqlDatabase();
    if (!oldName.isEmpty())
        QSqlDatabase::removeDatabase(oldName);

    QDir().mkpath(folderPath());
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), freshConnectionName(QStringLiteral("LOCAL")));
    m_db.setDatabaseName(databasePath());
    if (!m_db.open()) {
        emit sigErrorMessage(QStringLiteral("Не могу подключиться к локальной базе чеков! Проверьте доступ."));
        qCritical() << "Не могу подключиться к локальной базе данных чеков!";
        return false;
    }

    // The journal is the record of which receipt went out: it must survive
    // a crash (a write-ahead log, synced at its checkpoints), and a write
    // held by another connection is waited for, not failed at once. The log
    // also lets the window read while a worker writes.
    const QString pragmas[] = {QStringLiteral("PRAGMA busy_timeout = %1").arg(m_busyTimeoutMs),
                               QStringLiteral("PRAGMA journal_mode = WAL"),
                               QStringLiteral("PRAGMA synchronous = NORMAL")};
    for (const QString &pragma : pragmas) {
        QSqlQuery q(m_db);
        q.exec(pragma);
    }
    createTable();
    return true;
}

void LocalJournal::createTable()
{
    qDebug() << "Create table";
    if (!m_db.isOpen())
        return;
    for (const char *sql : {createTableSql, createIndexSql, createReceiptsSql, createReceiptsIndexSql,
                            createReceiptsTaskIndexSql, createEventsSql, createShiftsSql}) {
        QSqlQuery q(m_db);
        if (q.exec(QLatin1String(sql)))
            continue;
        const QString error = q.lastError().text();
        // The index has no existence guard: every later start finds it there, which is no fault.
        if (sql == createIndexSql && error.contains(QLatin1String("already exists")))
            qDebug() << "Не могу создать таблицу в локальной базе данных!" << error;
        else
            qCritical() << "Не могу создать таблицу в локальной базе данных!" << error;
    }
    for (const char *sql : {createNumberIndexSql, createTrIdIndexSql, createEventsIndexSql, createTaskNameIndexSql,
                            createAwaitedIndexSql, createSummaIndexSql, createDateIndexSql, createFiscalStateIndexSql,
                            createNamesSql}) {
        QSqlQuery index(m_db);
        if (!index.exec(QLatin1String(sql)))
            qCritical() << "Не могу создать таблицу в локальной базе данных!" << index.lastError().text();
    }
}

int LocalJournal::catchUpNames()
{
    if (!openLocalDB())
        return 0;
    // The named rows are one run of row ids: rows stored since the last
    // search lack names above the highest named row, and an older journal's
    // rows below the lowest (filled newest first, a few thousand per
    // transaction, so a stop halfway leaves the same shape and stores
    // meanwhile wait little).
    const auto edge = [this](const char *sql, qint64 *value) {
        QSqlQuery q(m_db);
        if (!q.exec(QLatin1String(sql)))
            return false; // no search table: the search by name fails, nothing else does
        *value = q.next() ? q.value(0).toLongLong() : 0;
        return true;
    };
    qint64 lowest = 0, highest = 0;
    if (!edge("SELECT rowid FROM transfer_names ORDER BY rowid LIMIT 1", &lowest)
        || !edge("SELECT rowid FROM transfer_names ORDER BY rowid DESC LIMIT 1", &highest))
        return 0;
    const bool none = lowest == 0;
    int added = 0;
    const auto fill = [&](const QString &sql, qint64 bound, int perTransaction) {
        QSqlQuery missing(m_db);
        missing.setForwardOnly(true);
        missing.prepare(sql);
        missing.addBindValue(bound);
        if (!missing.exec())
            return;
        QSqlQuery *insert = prepared(m_insertName, insertNameSql);
        bool own = false;
        int inTransaction = 0;
        while (insert && missing.next()) {
            if (!own && !inBatch())
                own = m_db.transaction();
            insert->bindValue(0, missing.value(0));
            insert->bindValue(1, JournalSearch::foldedName(missing.value(1).toString()));
            if (!insert->exec()) {
                qCritical() << "Не могу записать имя для поиска!" << insert->lastError().text();
                break;
            }
            ++added;
            if (own && ++inTransaction >= perTransaction) {
                own = !m_db.commit();
                if (own)
                    break;
                inTransaction = 0;
            }
        }
        missing.finish();
        if (own && !m_db.commit())
            m_db.rollback();
    };
    if (!none)
        fill(QStringLiteral("SELECT id, fio_from_to FROM transactions WHERE id > ? ORDER BY id"), highest,
             std::numeric_limits<int>::max());
    fill(QStringLiteral("SELECT id, fio_from_to FROM transactions WHERE id < ? ORDER BY id DESC"),
         none ? std::numeric_limits<qint64>::max() : lowest, 2000);
    if (added > 0)
        qDebug() << "Журнал: имена для поиска дописаны," << added;
    return added;
}

QSqlQuery *LocalJournal::prepared(std::unique_ptr<QSqlQuery> &query, const char *sql)
{
    if (query)
        return query.get();
    auto q = std::make_unique<QSqlQuery>(m_db);
    if (!q->prepare(QLatin1String(sql)))
        return nullptr; // tried again next time: the table may be back
    query = std::move(q);
    return query.get();
}

void LocalJournal::dropPrepared()
{
    m_insert.reset();
    m_findTransfer.reset();
    m_insertName.reset();
    m_recordState.reset();
    m_recordEvent.reset();
}

int LocalJournal::storeTransaction(const QProvider::transactionInfo &info)
{
    if (!openLocalDB())
        return -1;
    if (m_batch == Batch::Failed)
        return -1;
    QSqlQuery *q = prepared(
        m_insert, "INSERT INTO transactions (tr_id, datetime, command, summa, fio_from_to, provider, operation, "
                  "alter_control) VALUES (:_trid, :_datetime, :_cmd, :_summa, :_fio_from_to, :_provider, "
                  ":_operation, :_alter_control)");
    bool stored = q != nullptr;
    if (stored) {
        q->bindValue(QStringLiteral(":_trid"), info.tr_id);
        // An unknown date would bind NULL, which the NOT NULL column refuses, and the
        // transaction would be lost; it is stored with an empty date instead.
        const QDate date = info.datetime.date();
        q->bindValue(QStringLiteral(":_datetime"), date.isValid() ? QVariant(date) : QVariant(QStringLiteral("")));
        q->bindValue(QStringLiteral(":_cmd"), info.command);
        q->bindValue(QStringLiteral(":_summa"), info.summa);
        q->bindValue(QStringLiteral(":_fio_from_to"), info.fio_from_to);
        q->bindValue(QStringLiteral(":_alter_control"), info.alter_control);
        q->bindValue(QStringLiteral(":_provider"), info.provider);
        q->bindValue(QStringLiteral(":_operation"), info.operation);
        stored = q->exec();
    }
    if (!stored) {
        // SQLite may have ended the transaction itself: what follows must
        // not commit on its own.
        if (m_batch == Batch::Open)
            m_batch = Batch::Failed;
        return -1;
    }
    // The name for the search is written by catchUpNames() before a search:
    // a transfer picked up costs no more than its row.
    return q->lastInsertId().toInt();
}

bool LocalJournal::beginBatch()
{
    if (inBatch() || !openLocalDB())
        return false;
    // Taken now: a deferred transaction that read first could not write
    // once another connection had written meanwhile.
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        qCritical() << "Не могу начать запись в локальную базу данных!" << q.lastError().text();
        return false;
    }
    m_batch = Batch::Open;
    return true;
}

bool LocalJournal::commitBatch()
{
    if (!inBatch())
        return false;
    bool kept = m_batch == Batch::Open;
    QSqlQuery q(m_db);
    if (kept && !q.exec(QStringLiteral("COMMIT"))) {
        qCritical() << "Не могу сохранить записи в локальной базе данных!" << q.lastError().text();
        kept = false;
    }
    if (!kept)
        q.exec(QStringLiteral("ROLLBACK")); // fails harmlessly when SQLite ended it already
    m_batch = Batch::None;
    QList<std::function<void()>> work;
    work.swap(m_afterCommit);
    if (kept) {
        for (const auto &w : qAsConst(work))
            w();
    }
    return kept;
}

void LocalJournal::afterCommit(std::function<void()> work)
{
    if (inBatch())
        m_afterCommit.append(std::move(work));
    else
        work();
}

void LocalJournal::setFiskalCheckFName(int id, const QString &fname)
{
    const char *const sig = LogSig::setFiskalCheckFName;
    if (!openLocalDB())
        return;
    qDebug() << sig << "Id" << id;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("UPDATE transactions SET fiskal_check_fname=:fn where id=:id"));
    q.bindValue(QStringLiteral(":id"), id);
    q.bindValue(QStringLiteral(":fn"), fname);
    if (!q.exec())
        qCritical() << sig << " " << q.lastError().text();
}

QString LocalJournal::getFiskalMark(int id)
{
    const char *const sig = LogSig::getFiskalMark;
    if (!openLocalDB()) {
        qCritical() << sig << " Ошибка 1";
        return QString();
    }
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT fiskal_mark FROM transactions WHERE id=:id"));
    q.bindValue(QStringLiteral(":id"), id);
    if (!q.exec()) {
        qCritical() << sig << " Ошибка БД";
        qCritical() << q.lastError().text();
        return QString();
    }
    if (!q.next()) {
        qCritical() << sig << " Ошибка 2";
        return QString();
    }
    const QString mark = q.value(0).toString();
    qDebug() << sig << " ФП=" << mark;
    return mark;
}

QString LocalJournal::getFiskalDocId(int id)
{
    const char *const sig = LogSig::getFiskalDocId;
    if (!openLocalDB())
        return QString();
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT fiskal_doc_id FROM transactions WHERE id=:id"));
    q.bindValue(QStringLiteral(":id"), id);
    if (!q.exec()) {
        qCritical() << sig << " Ошибка БД";
        qCritical() << q.lastError().text();
        return QString();
    }
    return q.next() ? q.value(0).toString() : QString();
}

QString LocalJournal::getCommandById(int id)
{
    if (!openLocalDB())
        return QString();
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT command FROM transactions WHERE id=:id"));
    q.bindValue(QStringLiteral(":id"), id);
    if (q.exec() && q.next())
        return q.value(0).toString();
    return QString();
}

bool LocalJournal::hasTransaction(int id)
{
    PrintRow row;
    return getPrintRow(id, &row);
}

bool LocalJournal::getPrintRow(int id, PrintRow *row)
{
    if (!openLocalDB())
        return false;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT tr_id, provider, is_printed FROM transactions WHERE id=:id"));
    q.bindValue(QStringLiteral(":id"), id);
    if (!q.exec() || !q.next())
        return false;
    row->trId = q.value(0).toULongLong();
    row->provider = q.value(1).toString();
    row->printed = q.value(2).toInt() != 0;
    QSqlQuery last(m_db);
    last.prepare(QStringLiteral("SELECT state FROM receipts WHERE transaction_id=:id AND kind IN ('sale','return') "
                                "ORDER BY id DESC LIMIT 1"));
    last.bindValue(QStringLiteral(":id"), id);
    row->fiscalState = last.exec() && last.next() ? last.value(0).toString() : QString();
    return true;
}

int LocalJournal::findTransaction(const QString &provider, quint64 trId, const QString &command)
{
    if (!openLocalDB())
        return -1;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT id FROM transactions WHERE tr_id=:tr AND provider=:provider")
              + (command.isNull() ? QString() : QStringLiteral(" AND command=:cmd")) + QStringLiteral(" LIMIT 1"));
    q.bindValue(QStringLiteral(":tr"), trId);
    q.bindValue(QStringLiteral(":provider"), provider);
    if (!command.isNull())
        q.bindValue(QStringLiteral(":cmd"), command);
    return q.exec() && q.next() ? q.value(0).toInt() : -1;
}

int LocalJournal::findTransfer(const QString &provider, const QString &number, const QString &reason, double *summa)
{
    if (!openLocalDB())
        return -1;
    QSqlQuery *q = prepared(m_findTransfer,
                            "SELECT id, summa FROM transactions WHERE alter_control=:number AND provider=:provider "
                            "AND IFNULL(operation, '')=:reason ORDER BY id LIMIT 1");
    if (!q)
        return -1;
    q->bindValue(QStringLiteral(":number"), number);
    q->bindValue(QStringLiteral(":provider"), provider);
    // A null text binds as NULL, which equals nothing.
    q->bindValue(QStringLiteral(":reason"), reason.isNull() ? QLatin1String("") : reason);
    int id = -1;
    if (!q->exec()) {
        if (m_batch == Batch::Open) // as a failed store: SQLite may have ended the transaction
            m_batch = Batch::Failed;
        return -1;
    }
    if (q->next()) {
        id = q->value(0).toInt();
        if (summa)
            *summa = q->value(1).toDouble();
    }
    q->finish(); // a statement left open would hold its read snapshot
    return id;
}

QSet<quint64> LocalJournal::knownTransfers(const QString &provider, quint64 first, quint64 last)
{
    QSet<quint64> known;
    if (!openLocalDB())
        return known;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT tr_id FROM transactions WHERE tr_id BETWEEN ? AND ? AND provider=?"));
    q.addBindValue(qint64(first));
    q.addBindValue(qint64(last));
    q.addBindValue(provider);
    if (q.exec())
        while (q.next())
            known.insert(q.value(0).toULongLong());
    return known;
}

void LocalJournal::saveFiskalInfoByCheck(const QString &checkFName, const QString &docId, const QString &mark)
{
    saveFiskalAnswers({{checkFName, docId, mark}});
}

void LocalJournal::saveFiskalAnswers(const QVector<TaskAnswer> &answers)
{
    const char *const sig = LogSig::saveFiskalInfoByCheck;
    if (answers.isEmpty() || !openLocalDB())
        return;
    // One transaction: a scan's answers cost one write of the journal, not
    // one each. Inside a caller's transaction the statements join it.
    const bool own = m_db.transaction();
    // Values travel as bound parameters: a mark like "000123" or "AB12" is stored
    // as the register reported it, and a task name cannot change the statement.
    // The name matches as a whole: a name that merely contains it is another task's.
    QSqlQuery rows(m_db);
    rows.prepare(QStringLiteral("UPDATE transactions SET fiskal_mark=:mark, fiskal_doc_id=:doc, fiskal_check_fname='' "
                                "WHERE fiskal_check_fname=:name AND fiskal_check_fname<>'' RETURNING id"));
    // The receipt log keeps the answer beside the task it answers.
    QSqlQuery receipts(m_db);
    receipts.prepare(QStringLiteral("UPDATE receipts SET fiscal_mark=:mark, fiscal_doc_id=:doc "
                                    "WHERE task=:task AND state<>'answered' RETURNING id"));
    QVector<QPair<int, QString>> completed;
    for (const TaskAnswer &answer : answers) {
        if (answer.task.isEmpty())
            continue;
        rows.bindValue(QStringLiteral(":mark"), answer.mark);
        rows.bindValue(QStringLiteral(":doc"), answer.docId);
        rows.bindValue(QStringLiteral(":name"), answer.task);
        int firstId = -1;
        if (rows.exec()) {
            while (rows.next()) {
                const int id = rows.value(0).toInt();
                firstId = firstId < 0 ? id : std::min(firstId, id);
            }
        } else {
            qCritical() << sig << " " << rows.lastError().text();
            qCritical() << sig << " " << rows.lastQuery();
        }
        rows.finish();

        receipts.bindValue(QStringLiteral(":mark"), answer.mark);
        receipts.bindValue(QStringLiteral(":doc"), answer.docId);
        receipts.bindValue(QStringLiteral(":task"), answer.task);
        QList<int> receiptIds;
        if (receipts.exec())
            while (receipts.next())
                receiptIds << receipts.value(0).toInt();
        receipts.finish();
        for (int receiptId : qAsConst(receiptIds))
            recordState(receiptId, ReceiptState::Answered, QString());

        if (firstId >= 0)
            completed.append({firstId, answer.task});
    }
    if (own && !m_db.commit()) {
        qCritical() << sig << " " << m_db.lastError().text();
        m_db.rollback();
        return;
    }
    // Announced once stored: whoever reads the row finds the data.
    for (const auto &row : qAsConst(completed))
        emit sigDataForNonFiskalCheckCompleted(row.first, row.second);
}

void LocalJournal::markCheckAsPrinted(int id, bool isPrinted)
{
    if (openLocalDB()) {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("UPDATE transactions SET is_printed=:prn where id=:id"));
        q.bindValue(QStringLiteral(":id"), id);
        q.bindValue(QStringLiteral(":prn"), isPrinted ? 1 : 0);
        if (!q.exec())
            qCritical() << "Не могу отметить чек как проведенный!" << q.lastError().text();
    }
    emit sigNewTransaction();
}

int LocalJournal::getCountTransactions()
{
    if (!openLocalDB())
        return 0;
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("select count(tr_id) from transactions")) || !q.next()) {
        emit sigErrorMessage(QStringLiteral("Не могу получить количество транзакций в БД"));
        return 0;
    }
    const int count = q.value(0).toInt();
    emit sigErrorMessage(QStringLiteral("СКАН: %1 транзакций в БД").arg(count));
    return count;
}

void LocalJournal::clearDB()
{
    if (!openLocalDB())
        return;
    dropPrepared();
    QSqlQuery q(m_db);
    for (const char *table : {"transactions", "receipts", "receipt_events", "shifts", "transfer_names"})
        q.exec(QStringLiteral("DROP TABLE IF EXISTS %1;").arg(QLatin1String(table)));
    createTable();
}

QStringList LocalJournal::getFiskalCheckFNames()
{
    QStringList names;
    if (!openLocalDB())
        return names;
    QSqlQuery q(m_db);
    // The condition of the task name index: only the waiting rows are read.
    // "+id" keeps the planner from reading the whole table for its order.
    if (!q.exec(QStringLiteral("SELECT fiskal_check_fname FROM transactions WHERE fiskal_check_fname<>'' ORDER BY +id")))
        return names;
    while (q.next())
        names << q.value(0).toString();
    return names;
}

QStringList LocalJournal::awaitedTasks(qint64 answerWaitMs)
{
    QStringList tasks;
    if (!openLocalDB())
        return tasks;
    QSqlQuery q(m_db);
    // The state test is the awaited index's own condition.
    if (!q.exec(QStringLiteral("SELECT r.task, r.delivered FROM receipts r JOIN transactions t ON t.id=r.transaction_id "
                               "WHERE r.state IN ('delivered','taken') AND t.fiskal_check_fname=r.task ORDER BY r.id")))
        return tasks;
    const QDateTime now = QDateTime::currentDateTime();
    while (q.next()) {
        const QString task = q.value(0).toString();
        const QDateTime delivered = QDateTime::fromString(q.value(1).toString(), Qt::ISODateWithMs);
        if (!task.isEmpty() && delivered.isValid() && delivered.msecsTo(now) <= answerWaitMs && !tasks.contains(task))
            tasks << task;
    }
    return tasks;
}
