// Journal speed: storing transactions one by one as the sources do, and the
// main window's query of the last 100 rows on a large journal (goal: 20 ms).
#include "journal/localjournal.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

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

void BM_StoreTransactions(benchmark::State &state)
{
    TempHome home;
    LocalJournal journal;
    const auto rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        journal.clearDB();
        state.ResumeTiming();
        for (int i = 0; i < rows; ++i)
            benchmark::DoNotOptimize(journal.storeTransaction(sampleRecord(quint64(i) + 1)));
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_StoreTransactions)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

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
    for (auto _ : state) {
        QSqlQuery q(db);
        q.exec(LocalJournal::viewQuery());
        int read = 0;
        while (q.next()) {
            for (int c = 0; c < 12; ++c)
                benchmark::DoNotOptimize(q.value(c));
            ++read;
        }
        if (read != 100)
            state.SkipWithError("view query did not return 100 rows");
    }
}
BENCHMARK(BM_ViewQuery)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // the SQL driver plugins need it
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
