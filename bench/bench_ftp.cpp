// Uploading 1 000 small task files to the loopback FTP server on one
// connection, as a busy day's receipts would go; reports files per second.
#include "common/testservices.h"
#include "delivery/qdownloadmanagerftp.h"

#include "bench/benchmain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Builds the FTP address of the loopback test server from the TestServices host, port, user and
// password; each iteration of BM_UploadTasks opens a fresh QDownloadManagerFTP on it.
QUrl sharedServer()
{
    QUrl url;
    url.setScheme(QStringLiteral("ftp"));
    url.setHost(QString::fromLatin1(TestServices::host));
    url.setPort(TestServices::ftpPort);
    url.setUserName(QString::fromLatin1(TestServices::ftpUser));
    url.setPassword(QString::fromLatin1(TestServices::ftpPassword));
    return url;
}

void BM_UploadTasks(benchmark::State &state)
{
    // Without a listener on the FTP port the benchmark reports a skip instead of timing failed
    // connections.
    if (!TestServices::reachable(TestServices::ftpPort)) {
        state.SkipWithError("FTP server is not running on port 2100");
        return;
    }
    QTemporaryDir local;
    const QString file = local.filePath(QStringLiteral("sale.txt"));
    {
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        // About the size of a real sale task.
        f.write(QByteArray("smde;1;Перевод денежных средств;150025;1000;4;\n").repeated(10));
    }
    // Putting the process id in the remote folder name keeps two runs from sharing files; the same
    // folder is removed through TestServices::ftpRoot after all iterations.
    const QString folder = QStringLiteral("/bench_ftp_%1").arg(QCoreApplication::applicationPid());
    const int files = int(state.range(0));

    for (auto _ : state) {
        QDownloadManagerFTP ftp(sharedServer());
        ftp.mkPath(folder);
        for (int i = 0; i < files; ++i) {
            // The first failed upload marks the run as an error and ends this iteration's loop,
            // but close() below still runs.
            if (!ftp.upload(file, folder + QStringLiteral("/sale-%1.txt").arg(i))) {
                state.SkipWithError("upload failed");
                break;
            }
        }
        ftp.close();
    }
    // For example, 3 iterations × 1000 files gives 3000 items, which the library turns into files
    // per second of real time.
    state.SetItemsProcessed(state.iterations() * files);
    QDir(QString::fromLatin1(TestServices::ftpRoot) + folder).removeRecursively();
}
BENCHMARK(BM_UploadTasks)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // the waits run local event loops
    BenchMain::withoutDebugLines();
    return BenchMain::run(argc, argv);
}
