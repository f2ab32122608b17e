// Unistream scan speed: one scan of 1 000 new transfers on the loopback
// Firebird server, each made into a complete sale task and handed over;
// argument 1 adds the look-back below startSlipNum (1 000 numbers, 10 of
// them completed late), checked against a journal of 100 000 rows as the
// worker does. The worker's own waits and journal writes are not part of it.
// The floor, timed in the same run: one SELECT of the same rows and columns
// over QIBASE.
#include "common/testservices.h"
#include "common/unistreamdb.h"
#include "core/provider.h"
#include "core/xsettings.h"
#include "journal/localjournal.h"
#include "sources/unistream/qunistreamprovider.h"

#include "bench/benchmain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kTransfers = 1000;
constexpr int kFirstId = 200000; // new transfers kFirstId+1 .. kFirstId+kTransfers
constexpr int kLookBack = 1000;  // the setting's default
constexpr int kJournalRows = 100000;
// Every kLateEvery-th number of the look-back range is missing from the
// journal: completed late, the scan takes it.
constexpr int kLateEvery = 100;
constexpr int kLate = kLookBack / kLateEvery;

// The scan logs several lines per transfer; a benchmark run keeps them quiet.
void dropMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

void setStartSlipNum(int value)
{
    QSettings(QString::fromLatin1(XSettings::fileName), QSettings::IniFormat)
        .setValue(QStringLiteral("Base/startSlipNum"), value);
}

// Journal rows for the numbers up to kFirstId, with a Unistream task's
// length of text; the late ones of the look-back range are another source's.
bool fillJournal(LocalJournal &journal)
{
    QSqlQuery q(QSqlDatabase::database(journal.connectionName()));
    return q.exec(QStringLiteral(
                      "INSERT INTO transactions (tr_id, datetime, command, summa, fio_from_to, provider, operation, "
                      "alter_control, is_printed) "
                      "WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
                      "SELECT i, '2024-05-01', printf('pm;КАССОВЫЙ ЧЕК № %d#kkm_br#%.*c', i, 1200, 'x'), 1065, "
                      "'Иванов И И (Россия) -> Петров П П (Таджикистан)', "
                      "CASE i % %3 WHEN 0 THEN 'Contact' ELSE 'Unistream' END, "
                      "'Стандартный денежный перевод между физическими лицами', '123456789', 1 FROM n")
                      .arg(kFirstId - kJournalRows + 1)
                      .arg(kFirstId)
                      .arg(kLateEvery));
}

// The floor: the same rows and columns as the scan reads, one plain SELECT
// over its own connection, every value read.
double plainSelectMs(QSqlDatabase &db, int lookBack, int expectedRows)
{
    QElapsedTimer clock;
    clock.start();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    db.transaction();
    const bool ok = q.exec(QStringLiteral(
        "select transfer_id, amount, commissum, transfer_type, CURRENCY_ID,"
        " (select first 1 c.currency_sname from CURRENCY c where c.CURRENCY_ID = TRANSFER.CURRENCY_ID),"
        " (select first 1 co.COUNTRY_NAME from bank b join REGION r on r.REGION_ID = b.region_id"
        "   join COUNTRY co on co.ID = r.country_id where b.bank_id = TRANSFER.bankfrom),"
        " SENDER_FIRSTNAME, SENDER_MIDDLENAME, SENDER_LASTNAME,"
        " (select first 1 co.COUNTRY_NAME from bank b join REGION r on r.REGION_ID = b.region_id"
        "   join COUNTRY co on co.ID = r.country_id where b.bank_id = TRANSFER.bankto),"
        " RECEIVER_FIRSTNAME, RECEIVER_MIDDLENAME, RECEIVER_LASTNAME, ALTER_CONTROL, TRANSFER_DATE,"
        " TRANSFER_STATUS, TRANSFER_COMMENT"
        " from TRANSFER where transfer_id>%1 and (transfer_status=40 or transfer_status=50)"
        " order by transfer_id")
                               .arg(kFirstId - lookBack));
    int rows = 0;
    while (ok && q.next()) {
        for (int i = 0; i < 18; ++i)
            q.value(i);
        ++rows;
    }
    db.commit();
    const double ms = clock.nsecsElapsed() / 1e6;
    return rows == expectedRows ? ms : -1;
}

void BM_ScanNewTransfers(benchmark::State &state)
{
    const int lookBack = state.range(0) ? kLookBack : 0;
    const int late = state.range(0) ? kLate : 0;
    if (!TestServices::reachable(TestServices::firebirdPort)) {
        state.SkipWithError("Firebird is not running on 127.0.0.1:3050");
        return;
    }
    QTemporaryDir dir;
    const QString oldCwd = QDir::currentPath();
    const QByteArray oldHome = qgetenv("HOME");
    QDir::setCurrent(dir.path());
    qputenv("HOME", dir.path().toUtf8()); // the journal's folder

    UnistreamTestDb db(QStringLiteral("bench_unistream"));
    const QString error = db.create();
    if (!error.isEmpty()) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    QVector<UnistreamTestDb::Transfer> list;
    for (int id = kFirstId - kLookBack + 1; id <= kFirstId + kTransfers; ++id) {
        UnistreamTestDb::Transfer t;
        t.id = quint64(id);
        t.amount = 1000 + id % 1000;
        t.status = id % 2 ? 40 : 50;
        t.comment = QStringLiteral("Оплата по договору %1").arg(id);
        list << t;
    }
    db.addTransfers(list);
    {
        QSettings s(QString::fromLatin1(XSettings::fileName), QSettings::IniFormat);
        s.setValue(QStringLiteral("Base/srvDB"), QStringLiteral("127.0.0.1"));
        s.setValue(QStringLiteral("Base/pathDB"), db.path());
        s.setValue(QStringLiteral("Base/userId"), 0);
        s.setValue(QStringLiteral("Base/lookBack"), lookBack);
        s.setValue(QStringLiteral("Slip/comission"), 1.5);
    }
    LocalJournal journal;
    if (!fillJournal(journal)) {
        state.SkipWithError("could not fill the journal");
        return;
    }

    QSqlDatabase floorDb = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("floor"));
    floorDb.setHostName(QString::fromLatin1(TestServices::host));
    floorDb.setPort(TestServices::firebirdPort);
    floorDb.setDatabaseName(db.path());
    floorDb.setUserName(QString::fromLatin1(TestServices::firebirdUser));
    floorDb.setPassword(QString::fromLatin1(TestServices::firebirdPassword));
    floorDb.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=Latin1"));
    if (!floorDb.open()) {
        state.SkipWithError("the floor's connection does not open");
        return;
    }

    const QtMessageHandler previous = qInstallMessageHandler(dropMessages);
    double scanMs = 0;
    double floorMs = 0;
    {
        QUnistreamProvider provider;
        provider.setStoreFunction([](const QVariant &record) {
            return int(record.value<QProvider::transactionInfo>().tr_id);
        });
        // The worker's question.
        provider.setKnownFunction([&journal](quint64 first, quint64 last) {
            return journal.knownTransfers(providerText(Provider::Unistream), first, last);
        });
        int handed = 0;
        QObject::connect(&provider, &QUnistreamProvider::sigStoreNewTransaction, [&handed](QVariant v) {
            if (!v.value<QProvider::transactionInfo>().command.isEmpty())
                ++handed;
        });
        provider.connectDB_Main();
        for (auto _ : state) {
            setStartSlipNum(kFirstId); // every transfer above it is new
            handed = 0;
            QElapsedTimer clock;
            clock.start();
            provider.scan();
            const double ms = clock.nsecsElapsed() / 1e6;
            if (handed != kTransfers + late) {
                state.SkipWithError("the scan did not hand over every transfer");
                break;
            }
            const double floor = plainSelectMs(floorDb, lookBack, kTransfers + lookBack);
            if (floor < 0) {
                state.SkipWithError("the floor did not read every row");
                break;
            }
            state.SetIterationTime(ms / 1000.0);
            scanMs += ms;
            floorMs += floor;
        }
        state.counters["transfers_per_second"] =
            benchmark::Counter(double(kTransfers + late), benchmark::Counter::kIsIterationInvariantRate);
    }
    qInstallMessageHandler(previous);
    if (floorMs > 0) {
        state.counters["floor_ms"] = floorMs / state.iterations();
        state.counters["ratio"] = scanMs / floorMs;
        std::printf("scan of %d new and %d late transfers: %.1f ms (one SELECT: %.1f ms, ratio %.1f)\n", kTransfers,
                    late, scanMs / state.iterations(), floorMs / state.iterations(), scanMs / floorMs);
        std::fflush(stdout);
    }
    floorDb.close();
    floorDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("floor"));
    QDir::setCurrent(oldCwd);
    qputenv("HOME", oldHome);
}
BENCHMARK(BM_ScanNewTransfers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // the SQL driver plugins need it
    return BenchMain::run(argc, argv);
}
