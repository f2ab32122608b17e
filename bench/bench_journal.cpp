// Journal speed: storing transactions one by one as the sources do, and the
// main window's query of the last 100 rows on a large journal (goal: 20 ms).
// Each prints its floor, timed in the same run: the same rows inserted by one
// bare prepared INSERT each, and the newest 100 rows read by one bare SELECT.
#include "journal/localjournal.h"

#include "bench/benchmain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <cstdio>
#include <memory>

namespace {

QProvider::transactionInfo sampleRecord(quint64 trId)
{
    QProvider::transactionInfo t;
    // About the size of a real sale task.
    t.command = QStringLiteral("smde;1;Перевод денежных средств;%1;\n").arg(trId).repeated(8);
    t.tr_id = trId;
    t.summa = 1500.25;
    t.fio_from_to = QStringLiteral("Иванов Иван Иванович -> Петров Пётр Петрович");
    t.alter_control = QStringLiteral("CN-%1").arg(trId);
    t.datetime = QDateTime(QDate(2024, 5, 1), QTime(10, 15, 30));
    t.provider = QStringLiteral("Unistream");
    t.operation = QStringLiteral("Выдача");
    return t;
}

// Points HOME at a temporary folder so the journal lands there.
class TempHome
{
public:
    TempHome()
    {
        m_old = qgetenv("HOME");
        qputenv("HOME", m_dir.path().toLocal8Bit());
    }
    ~TempHome() { qputenv("HOME", m_old); }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
};

// The same rows the plainest way: one prepared INSERT, one commit per row,
// on a connection of its own to the same kind of file.
double bareInserts(const QString &path, int rows)
{
    double ms = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("floor"));
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        q.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
        q.exec(QStringLiteral("DROP TABLE IF EXISTS t"));
        q.exec(QStringLiteral("CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, datetime DATETIME, tr_id integer, "
                              "command text, summa real, fio_from_to text, provider text, operation text, "
                              "alter_control text)"));
        QElapsedTimer timer;
        timer.start();
        q.prepare(QStringLiteral("INSERT INTO t (tr_id, datetime, command, summa, fio_from_to, provider, operation, "
                                 "alter_control) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
        for (int i = 0; i < rows; ++i) {
            const QProvider::transactionInfo t = sampleRecord(quint64(i) + 1);
            q.addBindValue(t.tr_id);
            q.addBindValue(t.datetime);
            q.addBindValue(t.command);
            q.addBindValue(t.summa);
            q.addBindValue(t.fio_from_to);
            q.addBindValue(t.provider);
            q.addBindValue(t.operation);
            q.addBindValue(t.alter_control);
            q.exec();
        }
        ms = timer.nsecsElapsed() / 1e6;
    }
    QSqlDatabase::removeDatabase(QStringLiteral("floor"));
    return ms;
}

void BM_StoreTransactions(benchmark::State &state)
{
    TempHome home;
    LocalJournal journal;
    const auto rows = static_cast<int>(state.range(0));
    const QString floorPath = QDir::home().filePath(QStringLiteral("floor.sqlite"));
    double programMs = 0, floorMs = 0;
    for (auto _ : state) {
        journal.clearDB();
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < rows; ++i)
            benchmark::DoNotOptimize(journal.storeTransaction(sampleRecord(quint64(i) + 1)));
        const double ms = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000.0);
        programMs += ms;
        floorMs += bareInserts(floorPath, rows);
    }
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["floor_ms"] = floorMs / state.iterations();
    state.counters["ratio"] = programMs / floorMs;
    std::printf("store %d transfers one by one: %.1f ms (bare INSERTs: %.1f ms, ratio %.2f)\n", rows,
                programMs / state.iterations(), floorMs / state.iterations(), programMs / floorMs);
}
BENCHMARK(BM_StoreTransactions)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// The journal of a long-running point, built once in one transaction.
class BigJournal
{
public:
    explicit BigJournal(int rows)
    {
        LocalJournal schema; // creates the table and index
        QSqlDatabase db = QSqlDatabase::database(schema.connectionName());
        db.transaction();
        QSqlQuery q(db);
        q.prepare(QStringLiteral(
            "INSERT INTO transactions (tr_id, datetime, command, summa, fio_from_to, provider, operation, "
            "alter_control, is_printed, fiskal_check_fname, fiskal_mark, fiskal_doc_id) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, '', ?, ?)"));
        for (int i = 1; i <= rows; ++i) {
            const QProvider::transactionInfo t = sampleRecord(quint64(i));
            q.addBindValue(t.tr_id);
            q.addBindValue(t.datetime.date());
            q.addBindValue(t.command);
            q.addBindValue(t.summa);
            q.addBindValue(t.fio_from_to);
            q.addBindValue(t.provider);
            q.addBindValue(t.operation);
            q.addBindValue(t.alter_control);
            q.addBindValue(QString::number(1000000 + i));
            q.addBindValue(QString::number(i));
            q.exec();
        }
        db.commit();
    }

private:
    TempHome m_home;
};

void BM_ViewQuery(benchmark::State &state)
{
    static std::unique_ptr<BigJournal> big;
    const auto rows = static_cast<int>(state.range(0));
    if (!big)
        big = std::make_unique<BigJournal>(rows);
    // The view opens the journal under its own connection, as the main window does.
    LocalJournal view;
    QSqlDatabase db = QSqlDatabase::database(view.connectionName());
    const auto readAll = [&](const QString &sql, int columns) {
        QElapsedTimer timer;
        timer.start();
        QSqlQuery q(db);
        q.exec(sql);
        int read = 0;
        while (q.next()) {
            for (int c = 0; c < columns; ++c)
                benchmark::DoNotOptimize(q.value(c));
            ++read;
        }
        if (read != 100)
            state.SkipWithError("a query did not return 100 rows");
        return timer.nsecsElapsed() / 1e6;
    };
    const QString bare = QStringLiteral("SELECT * FROM transactions ORDER BY id DESC LIMIT 100");
    double programMs = 0, floorMs = 0;
    for (auto _ : state) {
        const double ms = readAll(LocalJournal::viewQuery(), 12);
        state.SetIterationTime(ms / 1000.0);
        programMs += ms;
        floorMs += readAll(bare, 13);
    }
    state.counters["floor_ms"] = floorMs / state.iterations();
    state.counters["ratio"] = programMs / floorMs;
}
BENCHMARK(BM_ViewQuery)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // the SQL driver plugins need it
    return BenchMain::run(argc, argv);
}
