// The journal view over 100 000 transfers and 200 000 receipts: opening it
// (goal: 1 s or less) and repainting it after one receipt changes state
// (goal: 50 ms or less). The floor, timed in the same run: a bare model of
// the transfers alone (no receipt column) in a bare table view, which is
// the least a view of the journal can cost.
#include "gui/xsqlquerymodel.h"
#include "journal/localjournal.h"

#include "bench/benchmain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

constexpr int kTransfers = 100000;
const QString kFloorQuery = QStringLiteral(
    "select id, provider, tr_id, alter_control, datetime, summa, fio_from_to, command, is_printed, "
    "fiskal_check_fname, fiskal_mark, fiskal_doc_id from transactions order by id desc limit 100");

void fillJournal()
{
    LocalJournal journal; // creates the tables
    QSqlDatabase db = QSqlDatabase::database(journal.connectionName());
    QSqlQuery q(db);
    const bool ok = q.exec(QStringLiteral(
        "INSERT INTO transactions (tr_id, datetime, command, summa, fio_from_to, provider, operation, "
        "alter_control, is_printed) "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
        "SELECT i, '2024-05-01', 'pm;x;', 1500.25, 'Иванов И -> Петров П', "
        "CASE i % 3 WHEN 0 THEN 'Contact' ELSE 'Unistream' END, 'Выдача', 'CN-' || i, i % 2 FROM n")
                               .arg(kTransfers))
        // Two receipts per transfer: a fiscal sale in one of the states, then its copy.
        && q.exec(QStringLiteral(
            "INSERT INTO receipts (transaction_id, kind, automatic, task, state, created, changed, delivered) "
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "SELECT i, 'sale', 1, '/0/sale-' || i || '.txt', "
            "CASE i % 5 WHEN 0 THEN 'answered' WHEN 1 THEN 'waiting' WHEN 2 THEN 'overdue' "
            "WHEN 3 THEN 'refused' ELSE 'delivered' END, "
            "'2024-05-01T10:00:00.000', '2024-05-01T10:00:00.000', '2024-05-01T10:00:01.000' FROM n "
            "UNION ALL SELECT i, 'copy', 0, '/0/sale-c' || i || '.txt', 'delivered', "
            "'2024-05-01T10:00:02.000', '2024-05-01T10:00:02.000', '2024-05-01T10:00:02.000' FROM n")
                      .arg(kTransfers));
    if (!ok)
        qFatal("could not fill the journal: %s", qPrintable(q.lastError().text()));
}

// Opens a view of query in a model of its own, on a connection named as the
// view; returns the milliseconds until it is on screen.
double openView(const QString &connection, QSqlQueryModel *model, const QString &query, QTableView *view)
{
    QElapsedTimer clock;
    clock.start();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(LocalJournal::databasePath());
    db.open();
    model->setQuery(query, db);
    view->setModel(model);
    view->show();
    if (!QTest::qWaitForWindowExposed(view))
        return -1;
    view->repaint();
    return clock.nsecsElapsed() / 1e6;
}

// The view asks its model again and paints: what one state change costs.
double refreshView(QSqlQueryModel *model, const QString &query, QTableView *view)
{
    QElapsedTimer clock;
    clock.start();
    model->setQuery(query, QSqlDatabase::database(view->objectName()));
    view->repaint();
    return clock.nsecsElapsed() / 1e6;
}

void BM_OpenView(benchmark::State &state)
{
    double programMs = 0, floorMs = 0;
    for (auto _ : state) {
        {
            XSqlQueryModel model;
            QTableView view;
            view.setObjectName(QStringLiteral("program"));
            const double ms = openView(view.objectName(), &model, LocalJournal::viewQuery(), &view);
            state.SetIterationTime(ms / 1000.0);
            programMs += ms;
        }
        QSqlDatabase::removeDatabase(QStringLiteral("program"));
        {
            QSqlQueryModel model;
            QTableView view;
            view.setObjectName(QStringLiteral("floor"));
            floorMs += openView(view.objectName(), &model, kFloorQuery, &view);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("floor"));
    }
    state.counters["floor_ms"] = floorMs / state.iterations();
    state.counters["ratio"] = programMs / floorMs;
    std::printf("open the view: %.1f ms (transfers alone in a bare view: %.1f ms, ratio %.1f)\n",
                programMs / state.iterations(), floorMs / state.iterations(), programMs / floorMs);
    std::fflush(stdout);
}
BENCHMARK(BM_OpenView)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void BM_StateChangeRepaint(benchmark::State &state)
{
    XSqlQueryModel model;
    QTableView view;
    view.setObjectName(QStringLiteral("program"));
    openView(view.objectName(), &model, LocalJournal::viewQuery(), &view);
    QSqlQueryModel floorModel;
    QTableView floorView;
    floorView.setObjectName(QStringLiteral("floor"));
    openView(floorView.objectName(), &floorModel, kFloorQuery, &floorView);

    LocalJournal journal;
    const QList<LocalJournal::Receipt> newest = journal.receipts(kTransfers);
    const int receiptId = newest.isEmpty() ? -1 : newest.first().id;
    double programMs = 0, floorMs = 0;
    int n = 0;
    for (auto _ : state) {
        // The change itself is the worker's; the window's part is the refresh.
        journal.setReceiptState(receiptId, n % 2 ? LocalJournal::ReceiptState::Answered
                                                 : LocalJournal::ReceiptState::Overdue);
        const double ms = refreshView(&model, LocalJournal::viewQuery(), &view);
        state.SetIterationTime(ms / 1000.0);
        programMs += ms;
        floorMs += refreshView(&floorModel, kFloorQuery, &floorView);
        ++n;
    }
    state.counters["floor_ms"] = floorMs / n;
    state.counters["ratio"] = programMs / floorMs;
    std::printf("state change to repainted view: %.2f ms (bare view refresh: %.2f ms, ratio %.1f)\n",
                programMs / n, floorMs / n, programMs / floorMs);
    std::fflush(stdout);
}
BENCHMARK(BM_StateChangeRepaint)->Unit(benchmark::kMillisecond)->Iterations(50)->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    BenchMain::offscreen();
    QApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QDir::setCurrent(home.path());
    fillJournal();

    return BenchMain::run(argc, argv);
}
