// From a Contact file dropped into the folder to its fiscal task written, with
// the program as the cashier runs it (its own waits, automatic fiscal
// receipts on, shared task folder): 20 drops, 0.3 to 1.4 s apart, about one
// cycle of the loop (goal: 1 s or less at the 95th percentile). The floor, timed
// in the same run the same way: a bare folder watch that reads and parses
// the new file and writes a task file.
#include "core/xsettings.h"
#include "app/application.h"
#include "gui/xmessagebox.h"

#include "bench/benchmain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kDrops = 20;
constexpr int kGiveUpMs = 60000;

void dropMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

QByteArray transfer(int reference)
{
    QFile f(QStringLiteral(TELVIR_TEST_DATA "/contact/transfer.xml"));
    f.open(QIODevice::ReadOnly);
    return f.readAll().replace("<trnReference>123456789<", "<trnReference>" + QByteArray::number(reference) + '<');
}

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Drops kDrops files into folder, one at a time, each after a pause of its
// own, and returns the milliseconds from each drop until tasks holds one
// more "sale-*" file (looked at every 2 ms); empty when one never came.
std::vector<double> dropLatencies(const QString &folder, const QString &tasks, int &reference)
{
    std::vector<double> ms;
    const auto taskCount = [&tasks] { return QDir(tasks).entryList({QStringLiteral("sale-*")}, QDir::Files).size(); };
    for (int i = 0; i < kDrops; ++i) {
        waitMs(300 + (i * 397) % 1100);
        const int before = taskCount();
        const QString path = QStringLiteral("%1/%2.xml").arg(folder).arg(reference);
        QElapsedTimer clock;
        clock.start();
        {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(transfer(reference++));
        }
        QEventLoop loop;
        QTimer poll;
        poll.setTimerType(Qt::PreciseTimer);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (taskCount() > before || clock.elapsed() > kGiveUpMs)
                loop.quit();
        });
        poll.start(2);
        loop.exec();
        if (taskCount() <= before)
            return {};
        ms.push_back(clock.nsecsElapsed() / 1e6);
    }
    return ms;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const size_t rank = size_t(std::ceil(p * double(v.size())));
    return v.at(std::max<size_t>(rank, 1) - 1);
}

// The floor: a watched folder whose new files are read, parsed and turned
// into a task file at once.
class BareWatch
{
public:
    BareWatch(const QString &folder, const QString &tasks)
        : m_folder(folder)
        , m_tasks(tasks)
    {
        QDir().mkpath(folder);
        QDir().mkpath(tasks);
        m_watcher.addPath(folder);
        QObject::connect(&m_watcher, &QFileSystemWatcher::directoryChanged, [this] { take(); });
    }

private:
    void take()
    {
        static QTextCodec *const codec = QTextCodec::codecForName("Windows-1251");
        for (const QFileInfo &entry : QDir(m_folder).entryInfoList({QStringLiteral("*.xml")}, QDir::Files)) {
            QFile in(entry.absoluteFilePath());
            if (!in.open(QIODevice::ReadOnly))
                continue;
            QDomDocument doc;
            if (!doc.setContent(codec->toUnicode(in.readAll()))) {
                QTimer::singleShot(1, [this] { take(); }); // not whole yet
                continue;
            }
            in.close();
            QFile task(QStringLiteral("%1/sale-%2.txt").arg(m_tasks, entry.completeBaseName()));
            task.open(QIODevice::WriteOnly);
            task.write(doc.documentElement().firstChildElement(QStringLiteral("trnReference")).text().toUtf8());
            task.close();
            QFile::remove(entry.absoluteFilePath());
        }
    }

    QString m_folder;
    QString m_tasks;
    QFileSystemWatcher m_watcher;
};

void BM_ContactDropToFiscalTask(benchmark::State &state)
{
    QTemporaryDir dir;
    qputenv("HOME", dir.path().toUtf8());
    QDir::setCurrent(dir.path());
    const QString folder = dir.filePath(QStringLiteral("contact"));
    const QString tasks = dir.filePath(QStringLiteral("tasks"));
    {
        XSettings s;
        s.path = tasks;
        s.pathXmlContact = folder;
        s.isUseFtp = false;
        s.splitKassir = false;
        s.autoCheck = true;
        s.IsAutoSlip = false;
        s.pathDB = dir.filePath(QStringLiteral("none.fdb")); // no bank database
        s.writeSettings();
    }
    QDir().mkpath(folder);
    XMessageBox::setUnattended(true);
    int reference = 1;

    for (auto _ : state) {
        std::vector<double> floor;
        {
            BareWatch bare(dir.filePath(QStringLiteral("bare")), dir.filePath(QStringLiteral("bare-tasks")));
            floor = dropLatencies(dir.filePath(QStringLiteral("bare")), dir.filePath(QStringLiteral("bare-tasks")),
                                  reference);
        }

        const QtMessageHandler previous = qInstallMessageHandler(dropMessages);
        std::vector<double> program;
        {
            Application app; // the waits of the program
            waitMs(1000);    // started: the first scan is over
            program = dropLatencies(folder, tasks, reference);
        }
        qInstallMessageHandler(previous);
        if (floor.empty() || program.empty()) {
            state.SkipWithError("a drop never became a task");
            return;
        }
        const double p95 = percentile(program, 0.95);
        const double floorP95 = percentile(floor, 0.95);
        state.SetIterationTime(p95 / 1000.0);
        state.counters["p50_ms"] = percentile(program, 0.5);
        state.counters["p95_ms"] = p95;
        state.counters["max_ms"] = percentile(program, 1.0);
        state.counters["floor_p95_ms"] = floorP95;
        state.counters["ratio"] = p95 / floorP95;
        std::printf("Contact drop to fiscal task over %d drops: median %.0f ms, 95th percentile %.0f ms, "
                    "longest %.0f ms (bare watch: 95th percentile %.1f ms, ratio %.1f)\n",
                    kDrops, percentile(program, 0.5), p95, percentile(program, 1.0), floorP95, p95 / floorP95);
        std::fflush(stdout);
    }
}
BENCHMARK(BM_ContactDropToFiscalTask)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    BenchMain::offscreen();
    QApplication app(argc, argv);
    return BenchMain::run(argc, argv);
}
