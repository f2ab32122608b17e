// The GUI thread's longest stall while the Unistream database hangs: the
// program's Firebird server is a loopback server that accepts connections and
// answers nothing for the whole window. A 10 ms timer on the GUI thread keeps
// the largest gap between its ticks; the same timer over a bare event loop,
// in the same run, is the floor the figure is divided by.
#include "common/tcprelay.h"
#include "core/xsettings.h"
#include "app/application.h"
#include "gui/mainwindow.h"
#include "gui/xmessagebox.h"

#include "bench/benchmain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

constexpr int kWindowMs = 20000;
constexpr int kTickMs = 10;

// The program logs every failed connection; a benchmark run keeps it quiet.
void dropMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

// Largest gap between ticks of a kTickMs timer over windowMs of event loop.
double longestGapMs(int windowMs)
{
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = qMax(longest, now - last);
        last = now;
    });
    QEventLoop loop;
    QTimer::singleShot(windowMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    clock.start();
    tick.start(kTickMs);
    loop.exec();
    return double(qMax(longest, clock.elapsed() - last));
}

// The program's Firebird server: the empty host makes the driver pass the
// path as is, and Firebird reads "host/port:path" from it.
void pointUnistreamAt(quint16 port, const QString &dir)
{
    QSettings s(QString::fromLatin1(XSettings::fileName), QSettings::IniFormat);
    s.setValue(QStringLiteral("Base/srvDB"), QString());
    s.setValue(QStringLiteral("Base/pathDB"), QStringLiteral("127.0.0.1/%1:/nowhere/usdb.fdb").arg(port));
    s.setValue(QStringLiteral("Base/path"), dir + QStringLiteral("/tasks"));
    s.setValue(QStringLiteral("Base/pathXmlContact"), dir + QStringLiteral("/contact"));
}

// The program as the cashier starts it, worker running. Short waits let it
// stop soon once the window is over.
std::unique_ptr<Application> startProgram()
{
    XMessageBox::setUnattended(true);
    Application::Options o;
    o.workerWaits.contactPauseMs = 200;
    o.workerWaits.afterAnswersMs = 200;
    o.workerWaits.sleepMs = 200;
    return std::make_unique<Application>(o);
}

void BM_GuiStallWhileDatabaseHangs(benchmark::State &state)
{
    QTemporaryDir dir;
    qputenv("HOME", dir.path().toUtf8());
    QDir::setCurrent(dir.path());

    for (auto _ : state) {
        const double floorMs = longestGapMs(kWindowMs);

        // Hangs as long as the window lasts, then refuses: the stall
        // cannot outlast the window by a second scan.
        TcpBlackHole database(kWindowMs);
        if (!database.start()) {
            state.SkipWithError("no loopback port for the hanging database");
            return;
        }
        pointUnistreamAt(database.port(), dir.path());
        const QtMessageHandler previous = qInstallMessageHandler(dropMessages);
        auto program = startProgram();
        const double stallMs = longestGapMs(kWindowMs);
        program.reset();
        qInstallMessageHandler(previous);

        if (database.accepted() == 0)
            state.SkipWithError("the program never reached the database");
        state.SetIterationTime(stallMs / 1000.0);
        state.counters["stall_ms"] = stallMs;
        state.counters["floor_ms"] = floorMs;
        state.counters["ratio"] = stallMs / floorMs;
        std::printf("GUI stall while the database hangs: %.0f ms (plain event loop: %.0f ms, ratio %.1f)\n",
                    stallMs, floorMs, stallMs / floorMs);
        std::fflush(stdout);
    }
}
BENCHMARK(BM_GuiStallWhileDatabaseHangs)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    BenchMain::offscreen();
    QApplication app(argc, argv);
    return BenchMain::run(argc, argv);
}
