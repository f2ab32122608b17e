// Reading the settings once the passwords rest in the credential store: the
// store is read once per process, every later read takes them from the
// process-wide map. Goal: a read costs no more than 1.5 times the plain read
// of the file (the floor: IniReader and the key table, no store), so the
// threads that read settings often lose nothing.
#include "core/inireader.h"
#include "core/xsettings.h"
#include "platform/secretstore.h"
#include "common/testservices.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include "bench/benchmain.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

void plainRead(XSettings &s)
{
    const QVariantMap values = IniReader::readFile(QString::fromLatin1(XSettings::fileName));
    for (const XSettings::Key &k : XSettings::keys())
        k.set(s, IniReader::value(values, k.path(), k.defaultValue(s)));
}

void BM_ReadSettingsWithStore(benchmark::State &state)
{
    if (!Platform::hasSecretStore() || !QFileInfo::exists(QString::fromLatin1(TestServices::secretsBusSocket))) {
        state.SkipWithError("no Secret Service (scripts/services.sh start)");
        return;
    }
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    {
        XSettings w;
        w.pswdDB = QStringLiteral("bench-db");
        w.vFtpPswd = QStringLiteral("bench-ftp");
        w.writeSettings(); // no store yet: into the file
    }
    Platform::useSecretStore();
    XSettings s; // reads the store once, moves the passwords there
    if (s.pswdDB != QLatin1String("bench-db")) {
        state.SkipWithError("the store did not answer");
        return;
    }
    constexpr int reads = 1000;
    double programNs = 0;
    double floorNs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < reads; ++i)
            s.readSettings();
        const qint64 ns = clock.nsecsElapsed();
        programNs += ns;
        clock.restart();
        for (int i = 0; i < reads; ++i)
            plainRead(s);
        floorNs += clock.nsecsElapsed();
        state.SetIterationTime(ns / 1e9);
    }
    const double perRead = programNs / reads / state.iterations() / 1000;
    const double floorPerRead = floorNs / reads / state.iterations() / 1000;
    state.counters["us_per_read"] = perRead;
    state.counters["floor_us"] = floorPerRead;
    state.counters["ratio"] = programNs / floorNs;
    std::printf("settings read with the store: %.1f us (plain file read: %.1f us, ratio %.2f)\n", perRead,
                floorPerRead, programNs / floorNs);
    std::fflush(stdout);
}
BENCHMARK(BM_ReadSettingsWithStore)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The private session bus of scripts/services.sh, never the user's own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", TestServices::secretsBus);
    QCoreApplication app(argc, argv);
    return BenchMain::run(argc, argv);
}
