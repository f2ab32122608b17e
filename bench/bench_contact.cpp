// One scan of a Contact folder holding 1 000 transfer files into a journal of
// 100 000 rows, as the worker does it: read, decode, parse, the duplicate
// check, store, delete (goal: 1.3 times the floor or less). The floor, timed
// in the same run over the same kind of files and an equal journal: a bare
// read, decode and DOM parse, one indexed duplicate-check query and one
// prepared INSERT in one transaction, then the files deleted.
#include "journal/localjournal.h"
#include "sources/contact/qcontactprovider.h"
#include "worker/qunistreamdb.h"
#include "core/xsettings.h"

#include "bench/benchmain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextCodec>

#include <cstdio>

namespace {

// Each scan drops 1 000 files into a journal that starts with 100 000 rows.
constexpr int kFiles = 1000;
constexpr int kJournalRows = 100000;

// Drops every message so that logging adds nothing to the timed work.
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

QByteArray fixture()
{
    QFile f(QStringLiteral(TELVIR_TEST_DATA "/contact/transfer.xml"));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void dropFiles(const QString &folder, int &reference)
{
    // The fixture is read once and reused by every later call.
    static const QByteArray bytes = fixture();
    QDir().mkpath(folder);
    // The reference keeps counting across calls, so every file is new. Over 5 iterations the
    // program gets 1–1000, the floor gets 1001–2000, then the program gets 2001–3000 and so on,
    // and none of these reach the journal's 10000001 and up.
    for (int i = 0; i < kFiles; ++i, ++reference) {
        // The reference is padded to 8 digits, so 42 becomes 00000042.xml.
        QFile f(QStringLiteral("%1/%2.xml").arg(folder).arg(reference, 8, 10, QLatin1Char('0')));
        f.open(QIODevice::WriteOnly);
        // The copy is needed because replace works in place and the shared bytes are const.
        f.write(QByteArray(bytes).replace("<trnReference>123456789<",
                                          "<trnReference>" + QByteArray::number(reference) + '<'));
    }
}

// A point's journal after years of work: Contact and Unistream rows, in one
// transaction.
void fillJournal(QSqlDatabase db)
{
    db.transaction();
    QSqlQuery q(db);
    q.prepare(QStringLiteral(
        "INSERT INTO transactions (tr_id, datetime, command, summa, fio_from_to, provider, operation, "
        "alter_control, is_printed) VALUES (?, '2024-03-05', ?, 1000, 'Иван П -> Алишер К', ?, ?, ?, 1)"));
    const QString command = QString::fromLatin1(fixture());
    for (int i = 1; i <= kJournalRows; ++i) {
        // Even rows are Contact and odd rows are Unistream, so 50 000 of each; row 1 gets tr_id
        // and alter_control 10000001.
        const bool contact = i % 2 == 0;
        q.addBindValue(10000000 + i);
        q.addBindValue(command);
        q.addBindValue(contact ? QStringLiteral("Contact") : QStringLiteral("Unistream"));
        q.addBindValue(contact ? QStringLiteral("Перевод без открытия счета") : QStringLiteral("Выплата"));
        q.addBindValue(QString::number(10000000 + i));
        q.exec();
    }
    db.commit();
}

// The same work the plainest way.
class Floor
{
public:
    explicit Floor(const QString &path)
    {
        // A connection of its own, named floor, keeps the floor apart from the journal's
        // connection.
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("floor"));
        m_db.setDatabaseName(path);
        m_db.open();
        QSqlQuery(m_db).exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        QSqlQuery(m_db).exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    }
    ~Floor()
    {
        m_db.close();
        // The handle is dropped before removeDatabase, since Qt warns when a connection being
        // removed is still referenced.
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("floor"));
    }

    // Milliseconds for one folder; false when a file was left.
    bool scan(const QString &folder, double *ms)
    {
        QElapsedTimer clock;
        clock.start();
        QTextCodec *codec = QTextCodec::codecForName("Windows-1251");
        QSqlQuery known(m_db);
        // A NULL operation compares as an empty string, and LIMIT 1 stops at the first match.
        known.prepare(QStringLiteral("SELECT id FROM transactions WHERE alter_control=? AND provider=? "
                                     "AND IFNULL(operation, '')=? LIMIT 1"));
        QSqlQuery insert(m_db);
        insert.prepare(QStringLiteral("INSERT INTO transactions (tr_id, datetime, command, summa, fio_from_to, "
                                      "provider, operation, alter_control) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
        const QString provider = QStringLiteral("Contact");
        QStringList taken;
        // All inserts share one transaction, committed once after the loop.
        m_db.transaction();
        for (const QFileInfo &entry : QDir(folder).entryInfoList({QStringLiteral("*.xml")}, QDir::Files)) {
            QFile f(entry.absoluteFilePath());
            f.open(QIODevice::ReadOnly);
            const QString text = codec->toUnicode(f.readAll());
            QDomDocument doc;
            doc.setContent(text);
            const QDomElement root = doc.documentElement();
            const auto value = [&root](const char *key) { return root.firstChildElement(QLatin1String(key)).text(); };
            const QString number = value("trnReference");
            const QString reason = value("trnReason");
            known.addBindValue(number);
            known.addBindValue(provider);
            known.addBindValue(reason);
            known.exec();
            // Only an unknown triple is inserted; in this bench every reference is new, so every
            // file inserts.
            if (!known.next()) {
                insert.addBindValue(number.toLongLong());
                insert.addBindValue(QDate::fromString(value("trnDate"), QStringLiteral("yyyyMMdd")));
                insert.addBindValue(text);
                insert.addBindValue(value("trnClAmount").toDouble());
                insert.addBindValue(value("sName") + QLatin1String(" -> ") + value("bName"));
                insert.addBindValue(provider);
                insert.addBindValue(reason);
                insert.addBindValue(number);
                insert.exec();
            }
            // Releases the select's result before it is bound and run again for the next file.
            known.finish();
            // Every read file is queued for removal whether or not it was inserted.
            taken << entry.absoluteFilePath();
        }
        // Files are removed only after the commit, and the timing includes their removal.
        m_db.commit();
        for (const QString &path : qAsConst(taken))
            QFile::remove(path);
        *ms = clock.nsecsElapsed() / 1e6;
        return QDir(folder).isEmpty();
    }

    QSqlDatabase db() const { return m_db; }

private:
    QSqlDatabase m_db;
};

// Whether the journal's duplicate check searches by its index.
bool duplicateCheckUsesIndex(QSqlDatabase db)
{
    QSqlQuery plan(db);
    // In SQLite's EXPLAIN QUERY PLAN output, column 3 is the detail text that names the index
    // used.
    plan.exec(QStringLiteral("EXPLAIN QUERY PLAN SELECT id, summa FROM transactions WHERE alter_control='1' "
                             "AND provider='Contact' AND IFNULL(operation, '')='' ORDER BY id LIMIT 1"));
    QString text;
    while (plan.next())
        text += plan.value(3).toString() + QLatin1Char('\n');
    std::printf("duplicate check plan: %s", qPrintable(text));
    return text.contains(QLatin1String("USING INDEX trans_alter_control"));
}

void BM_ScanContactFolder(benchmark::State &state)
{
    // The run works in a temporary home and working folder that disappear afterwards.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QDir::setCurrent(home.path());
    const QString in = home.filePath(QStringLiteral("in"));
    const QString floorIn = home.filePath(QStringLiteral("floor-in"));
    {
        XSettings s;
        s.pathXmlContact = in;
        s.writeSettings();
    }
    // The previous handler is put back after the loop.
    QtMessageHandler previous = qInstallMessageHandler(quiet);
    // As a point runs with debug output off (QT_LOGGING_RULES).
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    {
        LocalJournal schema;
        fillJournal(QSqlDatabase::database(schema.connectionName()));
    } // closed: the write-ahead log is folded into the file
    // The floor works on a copy of the same filled journal, so both sides search an equal 100
    // 000-row table.
    QFile::copy(LocalJournal::databasePath(), home.filePath(QStringLiteral("floor.sqlite")));
    Floor floor(home.filePath(QStringLiteral("floor.sqlite")));
    if (!duplicateCheckUsesIndex(floor.db()))
        state.SkipWithError("the duplicate check does not use its index");

    QUnistreamDB worker;
    int announced = 0;
    // Counts the announcements so that the loop can wait for them outside the timing.
    QObject::connect(&worker, &QUnistreamDB::sigNewTransactionPrint, [&announced] { ++announced; });
    QContactProvider provider;
    worker.connectStore(&provider);

    int reference = 1;
    double programMs = 0;
    double floorMs = 0;
    for (auto _ : state) {
        dropFiles(in, reference);
        QElapsedTimer clock;
        clock.start();
        // Only the provider's scan is inside the timed span.
        provider.scan();
        const double ms = clock.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000.0);
        programMs += ms;
        // A file left behind means the scan did not take it, and the run is flagged.
        if (!QDir(in).isEmpty())
            state.SkipWithError("files left in the Contact folder");
        // The announcements of the new rows, outside the timing.
        const int expected = int(state.iterations()) * kFiles;
        // Processes events until the count reaches kFiles per iteration counted so far.
        while (announced < expected)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

        // The floor gets the next 1 000 references, so its files are new to its journal as well.
        dropFiles(floorIn, reference);
        double bare = 0;
        if (!floor.scan(floorIn, &bare))
            state.SkipWithError("files left in the floor's folder");
        floorMs += bare;
    }
    qInstallMessageHandler(previous);
    state.SetItemsProcessed(state.iterations() * kFiles);
    // Reported per iteration, while ratio is total over total: program scans totalling 600 ms
    // against a floor total of 500 ms give 1.2.
    state.counters["floor_ms"] = floorMs / state.iterations();
    state.counters["ratio"] = programMs / floorMs;
    std::printf("Contact scan of %d files into %d rows: %.1f ms (bare: %.1f ms, ratio %.2f)\n", kFiles, kJournalRows,
                programMs / state.iterations(), floorMs / state.iterations(), programMs / floorMs);
}

} // namespace

// With manual time, only the provider's scan counts toward the reported time, over five
// iterations.
BENCHMARK(BM_ScanContactFolder)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

int main(int argc, char **argv)
{
    // The event processing in the loop and the SQL driver plugins need an application object.
    QCoreApplication app(argc, argv);
    return BenchMain::run(argc, argv);
}
