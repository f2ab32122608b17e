// The search over the whole journal (JournalSearch) on a journal of 1 000 000
// transfers with a fiscal receipt each (goal: 100 ms or less per search, as
// the window sees it: the matching ids, then their rows as the view shows
// them). Beside each, its floor: the plainest SELECT that answers the same
// question on an index, and the ratio.
//
// The journal is built once and kept beside this program
// (bench_search_home/), since building it takes a minute; its names for the
// search are made afterwards by LocalJournal::catchUpNames, as for a
// journal of an earlier version, whose time is printed too.
#include "journal/journalsearch.h"
#include "journal/localjournal.h"

#include "bench/benchmain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cstdio>

namespace {

constexpr int kTransfers = 1000000;
constexpr int kFixtureVersion = 1;
const QDate kFirstDay(2022, 1, 1);
constexpr int kDays = 1000;

QSqlDatabase journalDb(const LocalJournal &journal)
{
    return QSqlDatabase::database(journal.connectionName());
}

int fixtureVersion(const QSqlDatabase &db)
{
    QSqlQuery q(db);
    return q.exec(QStringLiteral("SELECT version FROM bench_fixture")) && q.next() ? q.value(0).toInt() : 0;
}

// Transfers as the sources store them: names of many people, amounts to
// the kopeck, about 1 000 per day over 1 000 days; every transfer has its
// fiscal sale (one in 50 not answered), every other one a copy.
void buildJournal()
{
    LocalJournal journal;
    QSqlDatabase db = journalDb(journal);
    if (fixtureVersion(db) == kFixtureVersion)
        return;
    std::printf("building the journal of %d transfers (once)...\n", kTransfers);
    std::fflush(stdout);
    QElapsedTimer clock;
    clock.start();
    journal.clearDB();
    // Without its names, as a journal of an earlier version.
    QSqlQuery(db).exec(QStringLiteral("DROP TABLE transfer_names"));
    const QStringList surnames = QStringLiteral(
        "Иванов Петров Сидоров Кузнецов Смирнов Попов Васильев Соколов Михайлов Новиков Фёдоров Морозов Волков "
        "Алексеев Лебедев Семёнов Егоров Павлов Козлов Степанов Николаев Орлов Андреев Макаров Никитин Захаров "
        "Зайцев Соловьёв Борисов Яковлев Григорьев Романов Воробьёв Сергеев Кириллов Тарасов Белов Комаров "
        "Ершов Медведев")
                                     .split(QLatin1Char(' '));
    const QStringList firstNames = QStringLiteral(
        "Иван Пётр Сергей Алексей Андрей Дмитрий Михаил Николай Олег Юрий Ольга Анна Елена Мария Наталья Ирина")
                                       .split(QLatin1Char(' '));
    QRandomGenerator random(42);
    const auto person = [&] {
        const QString first = firstNames.at(random.bounded(firstNames.size()));
        const bool woman = first.endsWith(QChar(0x0430)) || first.endsWith(QChar(0x044F)); // а, я
        return surnames.at(random.bounded(surnames.size())) + (woman ? QStringLiteral("а ") : QStringLiteral(" "))
            + first;
    };
    db.transaction();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO transactions (tr_id, datetime, command, summa, fio_from_to, provider, "
                             "operation, alter_control, is_printed) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1)"));
    for (int i = 1; i <= kTransfers; ++i) {
        q.bindValue(0, qint64(1000000 + i));
        q.bindValue(1, kFirstDay.addDays(qint64(i) * kDays / kTransfers).toString(Qt::ISODate));
        q.bindValue(2, QStringLiteral("smde;1;Перевод денежных средств;%1;\n").arg(i).repeated(8));
        q.bindValue(3, random.bounded(100, 500000) / 100.0);
        q.bindValue(4, person() + QStringLiteral(" -> ") + person());
        q.bindValue(5, i % 3 ? QStringLiteral("Unistream") : QStringLiteral("Contact"));
        q.bindValue(6, QStringLiteral("Выдача"));
        q.bindValue(7, QString::number(7000000000LL + qint64(i) * 7919 % 1000000007LL));
        if (!q.exec())
            qFatal("could not fill the journal: %s", qPrintable(q.lastError().text()));
    }
    QSqlQuery r(db);
    const bool ok =
        r.exec(QStringLiteral(
            "INSERT INTO receipts (transaction_id, kind, automatic, task, state, created, changed, delivered) "
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "SELECT i, 'sale', 1, '/0/sale-' || i || '.txt', "
            "CASE WHEN i % 50 <> 0 THEN 'answered' ELSE CASE (i / 50) % 5 WHEN 0 THEN 'waiting' "
            "WHEN 1 THEN 'overdue' WHEN 2 THEN 'failed' WHEN 3 THEN 'refused' ELSE 'delivered' END END, "
            "'2024-05-01T10:00:00.000', '2024-05-01T10:00:00.000', '2024-05-01T10:00:01.000' FROM n "
            "UNION ALL SELECT i, 'copy', 0, '/0/copy-' || i || '.txt', 'delivered', "
            "'2024-05-01T10:00:02.000', '2024-05-01T10:00:02.000', '2024-05-01T10:00:02.000' FROM n WHERE i % 2 = 0")
                   .arg(kTransfers))
        && r.exec(QStringLiteral("CREATE TABLE bench_fixture (version INTEGER)"))
        && r.exec(QStringLiteral("INSERT INTO bench_fixture VALUES (%1)").arg(kFixtureVersion));
    if (!ok || !db.commit())
        qFatal("could not fill the journal: %s", qPrintable(r.lastError().text()));
    std::printf("transfers and receipts stored: %.1f s\n", clock.nsecsElapsed() / 1e9);
    std::fflush(stdout);
}

// The names for the search, made as for a journal of an earlier version.
void catchUpNames()
{
    QElapsedTimer clock;
    clock.start();
    LocalJournal journal;
    const int made = journal.catchUpNames();
    if (made > 0)
        std::printf("names for the search made for %d transfers: %.1f s\n", made, clock.nsecsElapsed() / 1e9);
    std::fflush(stdout);
}

// Milliseconds of one search as the window runs it.
double searchMs(const QSqlDatabase &db, const JournalSearch::Filter &filter, int *found)
{
    QElapsedTimer clock;
    clock.start();
    QList<int> ids;
    if (!JournalSearch::findIds(db, filter, &ids))
        qFatal("search failed");
    const JournalSearch::Query rows = JournalSearch::rowsQuery(ids);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(rows.sql);
    for (const QVariant &v : rows.values)
        q.addBindValue(v);
    if (!q.exec())
        qFatal("rows failed: %s", qPrintable(q.lastError().text()));
    int n = 0;
    while (q.next())
        ++n;
    *found = n;
    return clock.nsecsElapsed() / 1e6;
}

double floorMs(const QSqlDatabase &db, const QString &sql, const QList<QVariant> &values)
{
    QElapsedTimer clock;
    clock.start();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(sql);
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec())
        qFatal("floor failed: %s", qPrintable(q.lastError().text()));
    int n = 0;
    while (q.next())
        ++n;
    benchmark::DoNotOptimize(n);
    return clock.nsecsElapsed() / 1e6;
}

void runSearch(benchmark::State &state, const char *what, const JournalSearch::Filter &filter,
               const QString &floorSql, const QList<QVariant> &floorValues)
{
    LocalJournal journal;
    const QSqlDatabase db = journalDb(journal);
    double programMs = 0, floor = 0;
    int found = 0;
    for (auto _ : state) {
        const double ms = searchMs(db, filter, &found);
        state.SetIterationTime(ms / 1000.0);
        programMs += ms;
        floor += floorMs(db, floorSql, floorValues);
    }
    const double n = double(state.iterations());
    state.counters["found"] = found;
    state.counters["floor_ms"] = floor / n;
    state.counters["ratio"] = programMs / floor;
    std::printf("search by %s: %.2f ms, %d rows (floor: %.2f ms, ratio %.1f)\n", what, programMs / n, found,
                floor / n, programMs / floor);
    std::fflush(stdout);
}

JournalSearch::Filter byNumber(const QString &number)
{
    JournalSearch::Filter f;
    f.number = number;
    return f;
}

JournalSearch::Filter byName(const QString &name)
{
    JournalSearch::Filter f;
    f.name = name;
    return f;
}

void BM_SearchByNumber(benchmark::State &state)
{
    runSearch(state, "transfer number", byNumber(QStringLiteral("1123456")),
              QStringLiteral("SELECT id FROM transactions WHERE tr_id = ?"), {qint64(1123456)});
}
BENCHMARK(BM_SearchByNumber)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

void BM_SearchByControlNumber(benchmark::State &state)
{
    const QString control = QString::number(7000000000LL + 123456LL * 7919 % 1000000007LL);
    runSearch(state, "control number", byNumber(control),
              QStringLiteral("SELECT id FROM transactions WHERE alter_control = ?"), {control});
}
BENCHMARK(BM_SearchByControlNumber)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

// A person: one transfer in a few hundred names them.
void BM_SearchByName(benchmark::State &state)
{
    runSearch(state, "name, one person (\"кузнецова ольга\")", byName(QStringLiteral("кузнецова ольга")),
              QStringLiteral("SELECT rowid FROM transfer_names WHERE transfer_names MATCH ? "
                             "ORDER BY rowid DESC LIMIT 500"),
              {QStringLiteral("\"кузнецова ольга\"")});
}
BENCHMARK(BM_SearchByName)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

// A fragment in a third of all names: the newest 500 of them.
void BM_SearchByCommonName(benchmark::State &state)
{
    runSearch(state, "name, common fragment (\"ИВАН\")", byName(QStringLiteral("ИВАН")),
              QStringLiteral("SELECT rowid FROM transfer_names WHERE transfer_names MATCH ? "
                             "ORDER BY rowid DESC LIMIT 500"),
              {QStringLiteral("\"иван\"")});
}
BENCHMARK(BM_SearchByCommonName)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

// Under three letters the trigram index cannot help: every name is read
// when few match. This is why the window searches on a thread of its own.
void BM_SearchByTwoLetters(benchmark::State &state)
{
    runSearch(state, "name, two letters found nowhere (\"щщ\")", byName(QStringLiteral("щщ")),
              QStringLiteral("SELECT rowid FROM transfer_names WHERE instr(name, ?) > 0"), {QStringLiteral("щщ")});
}
BENCHMARK(BM_SearchByTwoLetters)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_SearchByAmount(benchmark::State &state)
{
    // An amount of some old transfer.
    LocalJournal journal;
    QSqlQuery q(journalDb(journal));
    q.exec(QStringLiteral("SELECT summa FROM transactions WHERE id = 123456"));
    const double amount = q.next() ? q.value(0).toDouble() : 1500.25;
    q.finish();
    JournalSearch::Filter f;
    f.byAmount = true;
    f.amount = amount;
    runSearch(state, "amount", f, QStringLiteral("SELECT id FROM transactions WHERE summa = ?"), {amount});
}
BENCHMARK(BM_SearchByAmount)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

void BM_SearchByDates(benchmark::State &state)
{
    const int days = int(state.range(0));
    JournalSearch::Filter f;
    f.from = QDate(2023, 3, 1);
    f.to = f.from.addDays(days - 1);
    runSearch(state, days > 7 ? "dates, a year" : "dates, a week", f,
              QStringLiteral("SELECT id FROM transactions WHERE datetime >= ? AND datetime < ? "
                             "ORDER BY datetime DESC LIMIT 500"),
              {f.from.toString(Qt::ISODate), f.to.addDays(1).toString(Qt::ISODate)});
}
BENCHMARK(BM_SearchByDates)->Arg(7)->Arg(365)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

void BM_SearchByState(benchmark::State &state)
{
    JournalSearch::Filter f;
    f.state = state.range(0) ? QStringLiteral("answered") : QStringLiteral("overdue");
    runSearch(state, state.range(0) ? "state, common (answered)" : "state, rare (overdue)", f,
              QStringLiteral("SELECT transaction_id FROM receipts WHERE state = ? AND kind IN ('sale','return') "
                             "LIMIT 500"),
              {f.state});
}
BENCHMARK(BM_SearchByState)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString home = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_search_home");
    QDir().mkpath(home);
    qputenv("HOME", home.toUtf8());
    buildJournal();
    catchUpNames();

    return BenchMain::run(argc, argv);
}
