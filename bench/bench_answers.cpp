// Fiscal answers over FTP (a loopback server of the bench's own: the shared
// test server serves other programs' tests meanwhile) and in the shared folder.
//
// BM_ScanAnswers: one answer scan of a long-running point's journal (100 000
// rows, 1 000 of them waiting for their answers), on a thread of its own as
// the worker runs it. Arg 1: every answer has arrived (listing, download,
// parse, store); arg 0: none has (the steady state of receipts taken and not
// answered yet). Its floor, measured in every iteration: plain libcurl on one
// connection listing the folder and fetching the same files into memory.
// "ratio" is the scan's best time over the floor's (goal: 1.5 or less).
//
// BM_AnswerLatency: the running worker with the program's own cycle; the
// bench plays the print server (takes the fiscal task, writes its answer) and
// the main window (asks for the copy and the slip once the fiscal data is
// stored). Each sample is the time from the answer file written to the copy
// task written, read from the receipt log; the time shown is the 95th
// percentile (goal: 2 s or less). Arg 0: 1 FTP, 0 shared folder; arg 1: samples.
#include "common/printserverstub.h"
#include "common/testservices.h"
#include "core/xsettings.h"
#include "journal/localjournal.h"
#include "worker/qunistreamdb.h"

#include "bench/benchmain.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace {

constexpr int kRows = 1000;          // waiting for their answers
constexpr int kJournalRows = 100000; // the journal of a long-running point
constexpr int kFirstWaiting = kJournalRows - kRows + 1;

QString folderName()
{
    return QStringLiteral("bench%1").arg(QCoreApplication::applicationPid());
}

QString taskName(int i)
{
    return QStringLiteral("/%1/sale-2024-05-01_10_15_30_%2.txt").arg(folderName()).arg(i, 4, 10, QLatin1Char('0'));
}

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// An FTP server of the bench's own (scripts/ftpserver.py, as the test
// server): the shared one serves other programs' tests meanwhile, which
// would show in the times.
class BenchFtp
{
public:
    BenchFtp()
        : m_server(TestServices::freePort(), m_root.path())
    {
    }
    bool start() { return m_server.start(); }
    int port() const { return m_server.port(); }
    QString root() const { return m_root.path(); } // what the server shows as "/"

private:
    QTemporaryDir m_root;
    TestServices::FtpServerProcess m_server;
};

// A home, working folder and settings of the bench's own.
class BenchHome
{
public:
    BenchHome(bool viaFtp, int ftpPort)
    {
        m_oldCwd = QDir::currentPath();
        m_oldHome = qgetenv("HOME");
        QDir::setCurrent(m_dir.path());
        qputenv("HOME", m_dir.path().toUtf8());
        QDir().mkpath(contactDir());
        QDir().mkpath(taskDir()); // a shared folder is there before any task
        XSettings s;
        s.readSettings();
        s.path = taskDir();
        s.pathXmlContact = contactDir();
        s.splitKassir = false;
        s.isUseFtp = viaFtp;
        s.vFtpHost = QString::fromLatin1(TestServices::host);
        s.vFtpPort = ftpPort;
        s.vFtpUser = QString::fromLatin1(TestServices::ftpUser);
        s.vFtpPswd = QString::fromLatin1(TestServices::ftpPassword);
        // No bank database: the Unistream scan fails at once.
        s.srvDB = QString::fromLatin1(TestServices::host);
        s.pathDB = m_dir.filePath(QStringLiteral("none.fdb"));
        s.writeSettings();
    }
    ~BenchHome()
    {
        QDir::setCurrent(m_oldCwd);
        qputenv("HOME", m_oldHome);
    }
    QString taskDir() const { return m_dir.filePath(QStringLiteral("tasks")); }
    QString contactDir() const { return m_dir.filePath(QStringLiteral("contact")); }

private:
    QTemporaryDir m_dir;
    QString m_oldCwd;
    QByteArray m_oldHome;
};

// Runs work on a thread of its own and waits for it: the worker scans on its
// Contact thread, never on the window's.
class WorkerSide
{
public:
    WorkerSide()
    {
        m_thread.start();
        m_context->moveToThread(&m_thread);
    }
    ~WorkerSide()
    {
        QMetaObject::invokeMethod(m_context, [this] { delete m_context; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    void run(const std::function<void()> &work)
    {
        QMetaObject::invokeMethod(m_context, work, Qt::BlockingQueuedConnection);
    }

private:
    QThread m_thread;
    QObject *m_context = new QObject;
};

// The journal: kJournalRows answered rows with their receipts; the last kRows
// rows wait for the answers of taskName(1..kRows).
void buildJournal(LocalJournal &journal)
{
    QSqlDatabase db = QSqlDatabase::database(journal.connectionName());
    db.transaction();
    QSqlQuery row(db);
    row.prepare(QStringLiteral(
        "INSERT INTO transactions (tr_id, datetime, command, summa, fio_from_to, provider, operation, "
        "alter_control, is_printed, fiskal_check_fname, fiskal_mark, fiskal_doc_id) "
        "VALUES (?, '2024-05-01', ?, 1500.25, 'Иванов Иван Иванович -> Петров Пётр Петрович', 'Contact', "
        "'Выдача', ?, 1, '', ?, ?)"));
    QSqlQuery receipt(db);
    receipt.prepare(QStringLiteral(
        "INSERT INTO receipts (transaction_id, kind, automatic, task, state, fiscal_mark, fiscal_doc_id, "
        "created, changed, delivered, taken) VALUES (?, 'sale', 1, ?, 'answered', ?, ?, ?, ?, ?, ?)"));
    const QString at = QDateTime(QDate(2024, 5, 1), QTime(10, 15, 30)).toString(Qt::ISODateWithMs);
    for (int i = 1; i <= kJournalRows; ++i) {
        const QString mark = QString::number(3000000000LL + i);
        row.addBindValue(i);
        // About the size of a real sale task.
        row.addBindValue(QStringLiteral("smde;1;Перевод денежных средств;%1;\n").arg(i).repeated(8));
        row.addBindValue(QString::number(i));
        row.addBindValue(mark);
        row.addBindValue(QString::number(i));
        row.exec();
        receipt.addBindValue(i);
        receipt.addBindValue(QStringLiteral("/%1/sale-old-%2.txt").arg(folderName()).arg(i));
        receipt.addBindValue(mark);
        receipt.addBindValue(QString::number(i));
        for (int c = 0; c < 4; ++c)
            receipt.addBindValue(at);
        receipt.exec();
    }
    db.commit();
}

// Puts the last kRows rows and their receipts back into the waiting state:
// delivered and taken just now, no answer yet.
void makeRowsWait(const LocalJournal &journal)
{
    QSqlDatabase db = QSqlDatabase::database(journal.connectionName());
    db.transaction();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("UPDATE transactions SET fiskal_check_fname=:fn, fiskal_mark=NULL, "
                             "fiskal_doc_id=NULL WHERE id=:id"));
    for (int i = 1; i <= kRows; ++i) {
        q.bindValue(QStringLiteral(":fn"), taskName(i));
        q.bindValue(QStringLiteral(":id"), kFirstWaiting + i - 1);
        q.exec();
    }
    QSqlQuery r(db);
    r.prepare(QStringLiteral("UPDATE receipts SET task=(SELECT fiskal_check_fname FROM transactions "
                             "WHERE id=receipts.transaction_id), state='taken', fiscal_mark=NULL, fiscal_doc_id=NULL, "
                             "delivered=:at, taken=:at WHERE transaction_id>=:first"));
    r.bindValue(QStringLiteral(":at"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    r.bindValue(QStringLiteral(":first"), kFirstWaiting);
    r.exec();
    db.commit();
}

size_t toBuffer(char *data, size_t size, size_t count, void *userp)
{
    static_cast<QByteArray *>(userp)->append(data, int(size * count));
    return size * count;
}

// The floor: plain libcurl on one connection lists the folder and fetches
// every answer into memory. Returns the milliseconds taken, -1 on failure.
// The transfers are driven as curl_easy_perform drives them, but with a
// wait of a millisecond: with passive data connections libcurl otherwise
// idles up to a second now and then before it connects (seen with this server).
double curlFloor(int port, bool answered)
{
    const auto start = std::chrono::steady_clock::now();
    CURL *curl = curl_easy_init();
    CURLM *multi = curl_multi_init();
    const QByteArray base =
        QStringLiteral("ftp://%1:%2").arg(QLatin1String(TestServices::host)).arg(port).toUtf8();
    bool ok = true;
    const auto fetch = [&](const QString &path, bool listOnly) {
        QByteArray body;
        curl_easy_setopt(curl, CURLOPT_URL, (base + path.toUtf8()).constData());
        curl_easy_setopt(curl, CURLOPT_USERNAME, TestServices::ftpUser);
        curl_easy_setopt(curl, CURLOPT_PASSWORD, TestServices::ftpPassword);
        curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, listOnly ? 1L : 0L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, toBuffer);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_multi_add_handle(multi, curl);
        int running = 1;
        while (running && curl_multi_perform(multi, &running) == CURLM_OK)
            if (running)
                curl_multi_poll(multi, nullptr, 0, 1, nullptr);
        int queued = 0;
        bool done = false;
        while (CURLMsg *msg = curl_multi_info_read(multi, &queued))
            done = done || (msg->msg == CURLMSG_DONE && msg->data.result == CURLE_OK);
        curl_multi_remove_handle(multi, curl);
        ok = ok && done && !body.isEmpty();
    };
    fetch(QStringLiteral("/%1/").arg(folderName()), true);
    for (int i = 1; answered && i <= kRows; ++i)
        fetch(taskName(i) + QStringLiteral(".answer"), false);
    curl_multi_cleanup(multi);
    curl_easy_cleanup(curl);
    return ok ? msSince(start) : -1;
}

void BM_ScanAnswers(benchmark::State &state)
{
    BenchFtp ftp;
    if (!ftp.start()) {
        state.SkipWithError("the bench's FTP server did not start");
        return;
    }
    const bool answered = state.range(0) != 0;
    BenchHome home(true, ftp.port());
    QDir().mkpath(ftp.root() + QLatin1Char('/') + folderName());
    for (int i = 1; i <= kRows; ++i) {
        // Never an empty folder listing: the print server's own files lie there too.
        QFile f(ftp.root() + taskName(i) + (answered ? ".answer" : ".log"));
        f.open(QIODevice::WriteOnly);
        f.write(PrintServerStub::answerFor(QString::number(i), QString::number(1000000 + i)));
    }

    {
        LocalJournal journal;
        buildJournal(journal);
        WorkerSide side;
        QUnistreamDB *worker = nullptr;
        // The worker side's journal connection is opened before timing.
        side.run([&worker] {
            worker = new QUnistreamDB;
            worker->getFiskalMark(1);
        });
        // The machine is shared: other programs only ever add time, so the
        // ratio is of the best times of each.
        std::vector<double> scans, floors;
        // The local copies of the answers, as before they arrived. Set
        // aside, not deleted: files made where as many were just deleted
        // cost the file system a search the program never meets.
        const QString copies = home.taskDir() + QLatin1Char('/') + folderName();
        int round = 0;
        for (auto _ : state) {
            makeRowsWait(journal);
            QDir().rename(copies, QStringLiteral("%1.%2").arg(copies).arg(++round));
            const double floor = curlFloor(ftp.port(), answered);
            if (floor < 0) {
                state.SkipWithError("libcurl could not fetch the answers");
                break;
            }
            const auto start = std::chrono::steady_clock::now();
            side.run([worker] { worker->scanAnswers(); });
            const double scan = msSince(start);
            state.SetIterationTime(scan / 1000);
            scans.push_back(scan);
            floors.push_back(floor);
        }
        side.run([&worker] { delete worker; });
        if (answered && (!journal.getFiskalCheckFNames().isEmpty() || QDir(copies).entryList(QDir::Files).size() != kRows))
            state.SkipWithError("answers were not stored");
        if (!answered && journal.getFiskalCheckFNames().size() != kRows)
            state.SkipWithError("rows stopped waiting without answers");
        if (!floors.empty()) {
            const double scan = *std::min_element(scans.begin(), scans.end());
            const double floor = *std::min_element(floors.begin(), floors.end());
            state.counters["scan_ms"] = scan;
            state.counters["floor_ms"] = floor;
            state.counters["ratio"] = scan / floor;
        }
    }
}
BENCHMARK(BM_ScanAnswers)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

// A Contact transfer of the bench's own cashier (its tasks go to folderName()).
QProvider::transactionInfo contactRecord(quint64 number)
{
    QFile f(QStringLiteral(TELVIR_TEST_DATA "/contact/rouble.xml"));
    f.open(QIODevice::ReadOnly);
    QString xml = QTextCodec::codecForName("Windows-1251")->toUnicode(f.readAll());
    xml.replace(QStringLiteral("<trnReference>555</trnReference>"),
                QStringLiteral("<trnReference>%1</trnReference><CASHIER_LOGIN>%2</CASHIER_LOGIN>")
                    .arg(number)
                    .arg(folderName()));
    QProvider::transactionInfo r;
    r.command = xml;
    r.tr_id = number;
    r.summa = 1050.5;
    r.fio_from_to = QStringLiteral("Иванов -> Петров");
    r.alter_control = QString::number(number);
    r.datetime = QDateTime::currentDateTime();
    r.provider = QStringLiteral("Contact");
    r.operation = QStringLiteral("Выплата");
    return r;
}

// Runs events until done() holds; false after timeoutMs.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (msSince(start) > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
    return true;
}

LocalJournal::Receipt receiptOf(LocalJournal &journal, int id, const QString &kind)
{
    for (const LocalJournal::Receipt &r : journal.receipts(id))
        if (r.kind == kind && r.delivered.isValid())
            return r;
    return LocalJournal::Receipt();
}

void BM_AnswerLatency(benchmark::State &state)
{
    const bool viaFtp = state.range(0) != 0;
    const int samples = int(state.range(1));
    BenchFtp ftp;
    if (viaFtp && !ftp.start()) {
        state.SkipWithError("the bench's FTP server did not start");
        return;
    }
    BenchHome home(viaFtp, ftp.port());
    QDir().mkpath(ftp.root() + QLatin1Char('/') + folderName());
    const QString contact = QStringLiteral("Contact");
    std::vector<double> latencies;
    {
        QUnistreamDB worker; // the program's own waits
        // The main window's part once the fiscal data is stored.
        QHash<int, quint64> numbers;
        QObject window;
        QObject::connect(&worker, &QUnistreamDB::sigDataForNonFiskalCheckCompleted, &window,
                         [&](int id, const QString &) {
                             worker.printSaleCheck(id, numbers.value(id), false, contact);
                             worker.printSlipSaleCheck(id, numbers.value(id), contact);
                         });
        LocalJournal journal;
        worker.start();
        // A worker that has been running a while, as at a point during the day.
        waitFor([] { return false; }, 1500);
        for (auto _ : state) {
            for (int i = 0; i < samples; ++i) {
                const quint64 number = 90000 + quint64(i);
                const int id = worker.storeTransaction(QVariant::fromValue(contactRecord(number)));
                numbers.insert(id, number);
                worker.printSaleCheck(id, number, true, contact);
                LocalJournal::Receipt fiscal;
                if (!waitFor([&] { return (fiscal = receiptOf(journal, id, QStringLiteral("sale"))).id > 0; },
                             60000)) {
                    state.SkipWithError("the fiscal task was not delivered");
                    break;
                }
                // Answers come at any moment of the worker's cycle.
                waitFor([] { return false; }, (i * 379) % 1000);
                const QString task = viaFtp ? ftp.root() + fiscal.task : fiscal.task;
                QFile::remove(task);
                QFile answer(task + QStringLiteral(".answer"));
                answer.open(QIODevice::WriteOnly);
                answer.write(PrintServerStub::answerFor(QString::number(number), QString::number(7000000 + number)));
                answer.close();
                const QDateTime written = QDateTime::currentDateTime();
                LocalJournal::Receipt copy;
                if (!waitFor([&] { return (copy = receiptOf(journal, id, QStringLiteral("copy"))).id > 0; },
                             120000)) {
                    state.SkipWithError("the copy was not written");
                    break;
                }
                latencies.push_back(double(written.msecsTo(copy.delivered)));
            }
            std::vector<double> sorted = latencies;
            std::sort(sorted.begin(), sorted.end());
            const auto at = [&sorted](double q) {
                return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))];
            };
            state.SetIterationTime(at(0.95) / 1000);
            state.counters["p50_ms"] = at(0.5);
            state.counters["p95_ms"] = at(0.95);
            state.counters["max_ms"] = sorted.empty() ? 0.0 : sorted.back();
        }
        worker.stope();
        worker.wait(60000);
    }
}
BENCHMARK(BM_AnswerLatency)
    ->Args({1, 20})
    ->Args({0, 20})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // event loops and the SQL driver plugins need it
    BenchMain::withoutDebugLines();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return BenchMain::run(argc, argv);
}
