// Start-up of the main window over a journal of 100 000 rows: time from
// construction to the shown window (goal: 1 s or less) and the resident
// memory right after it (goal: 80 MB or less). The floor, timed in the same
// run: a bare table view showing the same query, the least a window of the
// journal can cost. The scan loop is not started:
// starting a thread is immaterial here, and stopping a running loop would
// wait out its cycle.
#include "journal/localjournal.h"
#include "app/application.h"
#include "gui/mainwindow.h"

#include "bench/benchmain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

void fillJournal(int rows)
{
    LocalJournal journal; // creates the table
    QSqlQuery q(QSqlDatabase::database(journal.connectionName()));
    const bool ok = q.exec(QStringLiteral(
        "INSERT INTO transactions (tr_id, datetime, command, summa, fio_from_to, provider, operation, "
        "alter_control, is_printed) "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
        "SELECT i, '2024-05-01', printf('smde;1;Перевод денежных средств;%d;', i), 1500.25, "
        "'Иванов Иван Иванович -> Петров Пётр Петрович', "
        "CASE i % 3 WHEN 0 THEN 'Contact' ELSE 'Unistream' END, 'Выдача', 'CN-' || i, i % 2 FROM n")
                               .arg(rows));
    if (!ok)
        qFatal("could not fill the journal");
}

Application::Options benchOptions()
{
    Application::Options o;
    o.startWorker = false;
    return o;
}

// The floor: one connection, the view query in a bare model, a bare table view.
double bareTableMs()
{
    QElapsedTimer clock;
    clock.start();
    double ms = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("floor"));
        db.setDatabaseName(LocalJournal::databasePath());
        db.open();
        QSqlQueryModel model;
        model.setQuery(LocalJournal::viewQuery(), db);
        QTableView view;
        view.setModel(&model);
        view.show();
        if (QTest::qWaitForWindowExposed(&view))
            ms = clock.nsecsElapsed() / 1e6;
    }
    QSqlDatabase::removeDatabase(QStringLiteral("floor"));
    return ms;
}

void BM_StartupToShownWindow(benchmark::State &state)
{
    double rssAfterFirstStart = 0;
    double programMs = 0;
    double floorMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto *program = new Application(benchOptions());
        MainWindow *w = program->window();
        w->show();
        if (!QTest::qWaitForWindowExposed(w))
            state.SkipWithError("window not exposed");
        const double ms = clock.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000.0);
        programMs += ms;
        if (rssAfterFirstStart == 0)
            rssAfterFirstStart = residentMegabytes();
        delete program;
        floorMs += bareTableMs();
    }
    state.counters["rss_after_start_MB"] = rssAfterFirstStart;
    state.counters["floor_ms"] = floorMs / state.iterations();
    state.counters["ratio"] = programMs / floorMs;
    std::printf("start-up to the shown window: %.1f ms (bare table view: %.1f ms, ratio %.1f)\n",
                programMs / state.iterations(), floorMs / state.iterations(), programMs / floorMs);
    std::fflush(stdout);
}
BENCHMARK(BM_StartupToShownWindow)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    BenchMain::offscreen();
    QApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QDir::setCurrent(home.path());
    fillJournal(100000);

    return BenchMain::run(argc, argv);
}
