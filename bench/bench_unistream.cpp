// Unistream scan speed: one scan of 1 000 new transfers on the loopback
// Firebird server, each made into a complete sale task and handed over
// (the worker's own waits and journal writes are not part of it).
#include "common/testservices.h"
#include "common/unistreamdb.h"
#include "sources/unistream/qunistreamprovider.h"
#include "core/xsettings.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

namespace {

constexpr int kTransfers = 1000;
constexpr int kFirstId = 5000; // transfers kFirstId+1 .. kFirstId+kTransfers

// The scan logs several lines per transfer; a benchmark run keeps them quiet.
void dropMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

void BM_ScanNewTransfers(benchmark::State &state)
{
    if (!TestServices::reachable(TestServices::firebirdPort)) {
        state.SkipWithError("Firebird is not running on 127.0.0.1:3050");
        return;
    }
    QTemporaryDir dir;
    const QString oldCwd = QDir::currentPath();
    QDir::setCurrent(dir.path());

    UnistreamTestDb db(QStringLiteral("bench_unistream"));
    const QString error = db.create();
    if (!error.isEmpty()) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    QVector<UnistreamTestDb::Transfer> list;
    for (int i = 1; i <= kTransfers; ++i) {
        UnistreamTestDb::Transfer t;
        t.id = quint64(kFirstId + i);
        t.amount = 1000 + i;
        t.comment = QStringLiteral("Оплата по договору %1").arg(i);
        list << t;
    }
    db.addTransfers(list);
    {
        QSettings s(QString::fromLatin1(XSettings::fileName), QSettings::IniFormat);
        s.setValue(QStringLiteral("Base/srvDB"), QStringLiteral("127.0.0.1"));
        s.setValue(QStringLiteral("Base/pathDB"), db.path());
        s.setValue(QStringLiteral("Base/userId"), 0);
        s.setValue(QStringLiteral("Base/startSlipNum"), kFirstId); // every transfer is new
        s.setValue(QStringLiteral("Slip/comission"), 1.5);
    }

    const QtMessageHandler previous = qInstallMessageHandler(dropMessages);
    {
        QUnistreamProvider provider;
        int handed = 0;
        QObject::connect(&provider, &QUnistreamProvider::sigStoreNewTransaction, [&handed](QVariant v) {
            if (!v.value<QProvider::transactionInfo>().command.isEmpty())
                ++handed;
        });
        for (auto _ : state) {
            handed = 0;
            provider.scan();
            if (handed != kTransfers) {
                state.SkipWithError("the scan did not hand over every transfer");
                break;
            }
        }
        state.counters["transfers_per_second"] =
            benchmark::Counter(double(kTransfers), benchmark::Counter::kIsIterationInvariantRate);
    }
    qInstallMessageHandler(previous);
    QDir::setCurrent(oldCwd);
}
BENCHMARK(BM_ScanNewTransfers)->Unit(benchmark::kMillisecond)->UseRealTime();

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
