// One scan of a Contact folder holding 1 000 transfer files: read, decode,
// parse, store in the journal, delete. Goal: 0.5 s or less per scan.
#include "journal/localjournal.h"
#include "sources/contact/qcontactprovider.h"
#include "core/xsettings.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>

namespace {

constexpr int kFiles = 1000;

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

QByteArray transferBytes(int reference)
{
    QFile f(QStringLiteral(TELVIR_TEST_DATA "/contact/transfer.xml"));
    f.open(QIODevice::ReadOnly);
    QByteArray bytes = f.readAll();
    return bytes.replace("<trnReference>123456789<", "<trnReference>" + QByteArray::number(reference) + '<');
}

void BM_ScanContactFolder(benchmark::State &state)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QDir::setCurrent(home.path());
    const QString in = home.filePath(QStringLiteral("in"));
    {
        XSettings s;
        s.pathXmlContact = in;
        s.writeSettings();
    }
    QtMessageHandler previous = qInstallMessageHandler(quiet);

    LocalJournal journal;
    QContactProvider provider;
    provider.setStoreFunction([&journal](const QVariant &record) {
        return journal.storeTransaction(record.value<QProvider::transactionInfo>());
    });

    int reference = 1;
    for (auto _ : state) {
        state.PauseTiming();
        QDir().mkpath(in);
        for (int i = 0; i < kFiles; ++i, ++reference) {
            QFile f(QStringLiteral("%1/%2.xml").arg(in).arg(reference, 8, 10, QLatin1Char('0')));
            f.open(QIODevice::WriteOnly);
            f.write(transferBytes(reference));
        }
        state.ResumeTiming();

        provider.scan();

        state.PauseTiming();
        if (!QDir(in).isEmpty())
            state.SkipWithError("files left in the Contact folder");
        state.ResumeTiming();
    }
    qInstallMessageHandler(previous);
    state.SetItemsProcessed(state.iterations() * kFiles);
    state.counters["rows"] = journal.getCountTransactions();
}

} // namespace

BENCHMARK(BM_ScanContactFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
