// One answer scan over 1 000 journal rows waiting for their fiscal answers,
// against the loopback FTP server (goal: 3 s or less). Arg 1: every answer
// has arrived (download, parse, store); arg 0: none has (the steady state of
// rows whose receipts were not printed yet).
#include "common/printserverstub.h"
#include "common/testservices.h"
#include "journal/localjournal.h"
#include "worker/qunistreamdb.h"
#include "core/xsettings.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

namespace {

constexpr int kRows = 1000;

QString folderName()
{
    return QStringLiteral("bench%1").arg(QCoreApplication::applicationPid());
}

QString taskName(int i)
{
    return QStringLiteral("/%1/sale-2024-05-01_10_15_30_%2.txt").arg(folderName()).arg(i, 4, 10, QLatin1Char('0'));
}

// Puts every row back into the waiting state.
void makeRowsWait(const QString &connection)
{
    QSqlQuery q(QSqlDatabase::database(connection));
    q.exec(QStringLiteral("BEGIN"));
    for (int i = 1; i <= kRows; ++i) {
        q.prepare(QStringLiteral("UPDATE transactions SET fiskal_check_fname=:fn WHERE id=:id"));
        q.bindValue(QStringLiteral(":fn"), taskName(i));
        q.bindValue(QStringLiteral(":id"), i);
        q.exec();
    }
    q.exec(QStringLiteral("COMMIT"));
}

void BM_ScanAnswers(benchmark::State &state)
{
    if (!TestServices::reachable(TestServices::ftpPort)) {
        state.SkipWithError("FTP server not running on 127.0.0.1:2100");
        return;
    }
    const bool answered = state.range(0) != 0;
    QTemporaryDir dir;
    const QString oldCwd = QDir::currentPath();
    const QByteArray oldHome = qgetenv("HOME");
    QDir::setCurrent(dir.path());
    qputenv("HOME", dir.path().toUtf8());
    {
        XSettings s;
        s.readSettings();
        s.path = dir.filePath(QStringLiteral("tasks"));
        s.isUseFtp = true;
        s.vFtpHost = QString::fromLatin1(TestServices::host);
        s.vFtpPort = TestServices::ftpPort;
        s.vFtpUser = QString::fromLatin1(TestServices::ftpUser);
        s.vFtpPswd = QString::fromLatin1(TestServices::ftpPassword);
        s.writeSettings();
    }
    const QString serverFolder = QStringLiteral("%1/%2").arg(TestServices::ftpRoot, folderName());
    QDir().mkpath(serverFolder);
    if (answered) {
        for (int i = 1; i <= kRows; ++i) {
            QFile f(QString::fromLatin1(TestServices::ftpRoot) + taskName(i) + QStringLiteral(".answer"));
            f.open(QIODevice::WriteOnly);
            f.write(PrintServerStub::answerFor(QString::number(i), QString::number(1000000 + i)));
        }
    }

    {
        QUnistreamDB worker;
        LocalJournal journal;
        QProvider::transactionInfo t;
        t.provider = QStringLiteral("Contact");
        t.datetime = QDateTime::currentDateTime();
        for (int i = 1; i <= kRows; ++i) {
            t.tr_id = quint64(i);
            journal.storeTransaction(t);
        }
        for (auto _ : state) {
            state.PauseTiming();
            makeRowsWait(journal.connectionName());
            state.ResumeTiming();
            worker.scanAnswers();
        }
        if (answered && !journal.getFiskalCheckFNames().isEmpty())
            state.SkipWithError("answers were not stored");
        if (!answered && journal.getFiskalCheckFNames().size() != kRows)
            state.SkipWithError("rows stopped waiting without answers");
    }

    QDir(serverFolder).removeRecursively();
    QDir::setCurrent(oldCwd);
    qputenv("HOME", oldHome);
}

} // namespace

BENCHMARK(BM_ScanAnswers)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // event loops and the SQL driver plugins need it
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
