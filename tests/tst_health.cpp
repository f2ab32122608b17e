/*
 * Tests the Health model and the lights that show it, first by feeding Report values straight into
 * a Health object, then by running the whole Application and breaking one real part at a time. For
 * the program rows, prepare sets up the part's server and settings before the Application is
 * built. breakPart then takes the part away, and the test watches the light's levels through
 * Health::changed, the widget's tool tip and the event panel. mendPart brings the part back, and
 * the test waits for green. Each test function gets its own temporary folder as working directory,
 * filled by init and removed by cleanup, while the bank database is made once for the whole run.
 */
#include "app/application.h"
#include "core/xsettings.h"
#include "gui/healthlights.h"
#include "gui/mainwindow.h"
#include "gui/xmessagebox.h"
#include "journal/localjournal.h"
#include "worker/health.h"
#include "worker/qunistreamdb.h"

#include "common/printserverstub.h"
#include "common/tcprelay.h"
#include "common/testservices.h"
#include "common/unistreamdb.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <memory>

using Light = Health::Light;
using Level = Health::Level;
using Report = Health::Report;

namespace {

// Reads the stored settings first and writes them all back afterwards, so only the fields the
// callback touches change and earlier edits from init or prepare survive.
void editSettings(const std::function<void(XSettings &)> &edit)
{
    XSettings s;
    s.readSettings();
    edit(s);
    s.writeSettings();
}

// Builds a Report from a short word used in the data tables. A word missing from the table gets a
// value-initialized Kind from QHash::value, so the tables must only use the five listed words.
Report report(const QString &kind, const QString &reason = QStringLiteral("Нет связи"),
              const QString &detail = QStringLiteral("отказ"))
{
    static const QHash<QString, Report::Kind> kinds = {{QStringLiteral("off"), Report::Off},
                                                       {QStringLiteral("ok"), Report::Ok},
                                                       {QStringLiteral("warn"), Report::Warning},
                                                       {QStringLiteral("fail"), Report::Failure},
                                                       {QStringLiteral("alarm"), Report::Alarm}};
    Report r;
    r.kind = kinds.value(kind);
    r.reason = reason;
    r.detail = detail;
    return r;
}

// Collects column 2 of every top-level row of the tree named "events" in the window, in panel
// order. lightFollowsItsPart searches these texts for a light's reason and checks the first row
// after a mend.
QStringList eventTexts(MainWindow &w)
{
    QStringList texts;
    auto *events = w.findChild<QTreeWidget *>(QStringLiteral("events"));
    for (int i = 0; i < events->topLevelItemCount(); ++i)
        texts << events->topLevelItem(i)->text(2);
    return texts;
}

} // namespace

class TestHealth : public QObject
{
    Q_OBJECT

    // The parts a light follows, each broken and mended by the test as
    // happens at a counter: a server goes away and comes back.
    enum class Part { Unistream, ContactFolder, ContactRejected, Delivery, PrintServer, Journal };

    // A fresh folder per test function, made in init and dropped in cleanup after every server
    // using it has been reset.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The working directory and HOME from before the run, restored in cleanupTestCase because init
    // changes both for every test.
    QString m_oldCwd;
    QByteArray m_oldHome;
    // Made once in initTestCase, and only when the Firebird port answers; the Unistream row checks
    // it is present before using it.
    std::unique_ptr<UnistreamTestDb> m_bank;
    // Stands between the program and the Firebird port, so stopping and starting it cuts and
    // restores the bank connection without touching the database server.
    std::unique_ptr<TcpRelay> m_relay;
    std::unique_ptr<TestServices::FtpServerProcess> m_ftp;
    std::unique_ptr<PrintServerStub> m_printServer;
    // A second SQLite connection to the journal, opened only by the Journal row; cleanup closes it
    // and removes the named connection.
    QSqlDatabase m_lock;

    QString path(const char *name) const { return m_dir->filePath(QString::fromLatin1(name)); }

    // Short worker waits so the worker goes round its loop many times within the tests' 20 second
    // limits; answerWaitMs is the only long one at three seconds.
    static Application::Options options()
    {
        Application::Options o;
        o.workerWaits.contactPauseMs = 200;
        o.workerWaits.afterAnswersMs = 100;
        o.workerWaits.sleepMs = 50;
        o.workerWaits.newTransactionPrintMs = 5;
        o.workerWaits.journalBusyMs = 200;
        o.workerWaits.answerWaitMs = 3000;
        o.workerWaits.contactQuietMs = 0;
        return o;
    }

    // Before the program starts: the part's server and the settings that lead to it.
    void prepare(Part part)
    {
        // Only Unistream, Delivery and PrintServer need anything before start; the other parts run
        // on the folders and settings init has made.
        switch (part) {
        case Part::Unistream:
            m_relay = std::make_unique<TcpRelay>(quint16(TestServices::firebirdPort));
            QVERIFY(m_relay->start());
            editSettings([this](XSettings &s) {
                // An empty host makes the driver hand "host/port:path" to the client as is.
                s.srvDB.clear();
                // The database path names the relay's own port instead of the Firebird port, so
                // every bank connection goes through the relay.
                s.pathDB = QStringLiteral("%1/%2:%3").arg(QString::fromLatin1(TestServices::host))
                               .arg(m_relay->port())
                               .arg(m_bank->path());
                s.userId = 0;
            });
            break;
        case Part::Delivery:
            m_ftp = std::make_unique<TestServices::FtpServerProcess>(TestServices::freePort(), path("ftproot"));
            QVERIFY2(m_ftp->start(), qPrintable(m_ftp->output()));
            editSettings([this](XSettings &s) {
                s.isUseFtp = true;
                s.vFtpHost = QString::fromLatin1(TestServices::host);
                s.vFtpPort = m_ftp->port();
                s.vFtpUser = QString::fromLatin1(TestServices::ftpUser);
                s.vFtpPswd = QString::fromLatin1(TestServices::ftpPassword);
            });
            break;
        case Part::PrintServer:
            // The stub watches the tasks folder but is not started here; it is started only in
            // mendPart, so until then print tasks stay where the worker put them.
            m_printServer = std::make_unique<PrintServerStub>(QStringList{path("tasks")});
            break;
        default:
            break;
        }
    }

    // Takes the worker because two parts are only seen as broken once work is waiting for them: a
    // register command for Delivery and a sale check for PrintServer.
    void breakPart(Part part, QUnistreamDB &worker)
    {
        switch (part) {
        case Part::Unistream:
            m_relay->stop();
            break;
        case Part::ContactFolder:
#ifdef Q_OS_WIN
            // A folder the program watches cannot be removed there: the
            // settings name a plain file instead.
            QVERIFY(QFile(path("plain")).open(QIODevice::WriteOnly));
            // The folder itself stays in place; only the settings point elsewhere, and mendPart
            // points them back.
            editSettings([this](XSettings &s) { s.pathXmlContact = path("plain"); });
#else
            // A plain file where the folder was; the scan makes a missing
            // folder again, so until the file is there it is tried again.
            QTRY_VERIFY(QDir(path("contact")).removeRecursively() && QFile(path("contact")).open(QIODevice::WriteOnly));
#endif
            break;
        case Part::ContactRejected: {
            // A file that is not a transfer, dropped into the watched folder so the program sets
            // it aside; the light is expected to stay yellow for this case.
            QFile junk(QDir(path("contact")).filePath(QStringLiteral("junk.xml")));
            QVERIFY(junk.open(QIODevice::WriteOnly));
            junk.write("no transfer");
            break;
        }
        case Part::Delivery:
            // A register command written while the server is away waits for it.
            m_ftp->stop();
            worker.printKkmCommand(QByteArrayLiteral("x;"), true);
            break;
        case Part::PrintServer: {
            // The print server is not running: the fiscal task stays in the folder.
            QFile transfer(QStringLiteral(TELVIR_TEST_DATA "/contact/rouble.xml"));
            // A real transfer file makes the worker write journal row 1; the sale check for it is
            // printed as soon as that row appears, within ten seconds.
            QVERIFY(transfer.copy(QDir(path("contact")).filePath(QStringLiteral("555.xml"))));
            LocalJournal journal;
            LocalJournal::PrintRow row;
            // The print task then sits untaken, because the stub has not been started.
            QTRY_VERIFY_WITH_TIMEOUT(journal.getPrintRow(1, &row), 10000);
            worker.printSaleCheck(1, row.trId, true, row.provider);
            break;
        }
        case Part::Journal:
            // Another program holds the journal's write lock.
            m_lock = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tst_health_lock"));
            m_lock.setDatabaseName(LocalJournal::databasePath());
            QVERIFY(m_lock.open());
            // BEGIN EXCLUSIVE holds the journal's write lock until the ROLLBACK in mendPart.
            QVERIFY2(QSqlQuery(m_lock).exec(QStringLiteral("BEGIN EXCLUSIVE")), qPrintable(m_lock.lastError().text()));
            break;
        }
    }

    void mendPart(Part part)
    {
        switch (part) {
        case Part::Unistream:
            QVERIFY(m_relay->start());
            break;
        case Part::ContactFolder:
#ifdef Q_OS_WIN
            editSettings([this](XSettings &s) { s.pathXmlContact = path("contact"); });
#else
            // The plain file has to go before mkpath can make a folder under the same name.
            QVERIFY(QFile::remove(path("contact")));
            QVERIFY(QDir().mkpath(path("contact")));
#endif
            break;
        case Part::ContactRejected:
            // Removing the rejected subfolder, with what was set aside in it, is what the test
            // expects to bring the Contact light back to green.
            QVERIFY(QDir(path("contact/rejected")).removeRecursively());
            break;
        case Part::Delivery:
            QVERIFY2(m_ftp->start(), qPrintable(m_ftp->output()));
            break;
        case Part::PrintServer:
            m_printServer->start();
            break;
        case Part::Journal:
            // Ends the exclusive transaction and frees the journal; the result is not checked.
            QSqlQuery(m_lock).exec(QStringLiteral("ROLLBACK"));
            break;
        }
    }

private slots:
    void initTestCase()
    {
        m_oldCwd = QDir::currentPath();
        m_oldHome = qgetenv("HOME");
        // Unattended message boxes, so no modal dialog waits for a click during a test.
        XMessageBox::setUnattended(true);
#ifndef Q_OS_WIN // no Firebird client there: the bank database row skips
        // Without a reachable Firebird port m_bank stays null, and only the bank database row is
        // affected by that.
        if (TestServices::reachable(TestServices::firebirdPort)) {
            m_bank = std::make_unique<UnistreamTestDb>(QStringLiteral("tst_health"));
            const QString error = m_bank->create();
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
#endif
    }

    void cleanupTestCase()
    {
        // The bank database is released before the old directory and home are restored.
        m_bank.reset();
        QDir::setCurrent(m_oldCwd);
        qputenv("HOME", m_oldHome);
    }

    void init()
    {
        // A new temporary folder for each test function, so settings, journal and contact files
        // from one row never reach the next.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QDir::setCurrent(m_dir->path());
        TestServices::useHome(m_dir->path());
        QVERIFY(QDir().mkpath(path("contact")) && QDir().mkpath(path("tasks")));
        editSettings([this](XSettings &s) {
            s.path = path("tasks");
            s.pathXmlContact = path("contact");
            s.isUseFtp = false;
            // No bank database unless a test gives one.
            s.srvDB = QString::fromLatin1(TestServices::host);
            // A database file that is never created, so no light follows the bank unless the
            // Unistream row gives a real path.
            s.pathDB = path("none.fdb");
        });
    }

    void cleanup()
    {
        // Servers are stopped before the folder they serve from is removed at the end of cleanup.
        m_relay.reset();
        m_ftp.reset();
        m_printServer.reset();
        if (m_lock.isValid()) {
            m_lock.close();
            // The handle is cleared before removeDatabase, which Qt only does cleanly once no
            // QSqlDatabase object still refers to the connection.
            m_lock = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("tst_health_lock"));
        }
        QDir::setCurrent(m_oldCwd);
        m_dir.reset();
    }

    // ------------------------------------------------------------ the model

    // Reports in a row and the light they leave; a failure seen twice in a
    // row turns red, and red and its end leave a notice each.
    void levels_data()
    {
        QTest::addColumn<QString>("reports");
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("notices");
        QTest::newRow("none") << "" << int(Level::Off) << 0;
        QTest::newRow("ok") << "ok" << int(Level::Green) << 0;
        QTest::newRow("failure once") << "ok fail" << int(Level::Yellow) << 0;
        QTest::newRow("failure again") << "ok fail fail" << int(Level::Red) << 1;
        QTest::newRow("failure between warnings") << "fail warn fail" << int(Level::Yellow) << 0;
        QTest::newRow("warning lasts") << "warn warn warn" << int(Level::Yellow) << 0;
        QTest::newRow("alarm") << "alarm" << int(Level::Red) << 1;
        QTest::newRow("recovered") << "fail fail fail ok" << int(Level::Green) << 2;
        QTest::newRow("switched off") << "fail fail off" << int(Level::Off) << 1;
    }

    void levels()
    {
        QFETCH(QString, reports);
        QFETCH(int, level);
        QFETCH(int, notices);
        Health health;
        QSignalSpy told(&health, &Health::sigNotice);
        // SkipEmptyParts makes the "none" row send no report at all, so the light keeps its first
        // level, Off.
        for (const QString &kind : reports.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            health.report(Light::Journal, report(kind));
        QCOMPARE(int(health.level(Light::Journal)), level);
        QCOMPARE(told.count(), notices);
        // Reporting to one light must leave every other light Off.
        for (int i = 0; i < Health::lightCount; ++i) {
            if (Light(i) != Light::Journal)
                QCOMPARE(health.level(Light(i)), Level::Off);
        }
    }

    // The tool tip tells why and since when the trouble began, however
    // often it was seen since.
    void toolTipTellsSince()
    {
        // All reports go to the Unistream light, first ok twice, then a failure twice.
        Health health;
        health.report(Light::Unistream, report(QStringLiteral("ok"), QStringLiteral("Связь есть"), QString()));
        const QDateTime start = health.entry(Light::Unistream).since;
        // A wait of more than a second makes a moved start time show, so an equal since proves the
        // repeated ok kept it.
        QTest::qWait(1100);
        health.report(Light::Unistream, report(QStringLiteral("ok"), QStringLiteral("Связь есть"), QString()));
        QCOMPARE(health.entry(Light::Unistream).since, start);
        health.report(Light::Unistream, report(QStringLiteral("fail"), QStringLiteral("Нет связи с БД Unistream"),
                                               QStringLiteral("connection refused")));
        const QDateTime failed = health.entry(Light::Unistream).since;
        // The first failure starts a new since, later than the ok's.
        QVERIFY(failed > start);
        health.report(Light::Unistream, report(QStringLiteral("fail"), QStringLiteral("Нет связи с БД Unistream"),
                                               QStringLiteral("connection lost")));
        // A second failure keeps that since but replaces the detail, so the tool tip shows the
        // time of the first failure with the newest detail.
        QCOMPARE(health.entry(Light::Unistream).since, failed);
        QCOMPARE(health.toolTip(Light::Unistream),
                 QStringLiteral("Нет связи с БД Unistream с %1: connection lost").arg(failed.toString("hh:mm")));
    }

    // The print server's light by the age of the oldest task it has not taken.
    void untaken_data()
    {
        QTest::addColumn<int>("ageSecs"); // -1: none
        QTest::addColumn<int>("level");
        QTest::newRow("none") << -1 << int(Level::Green);
        QTest::newRow("fresh") << 30 << int(Level::Green);
        QTest::newRow("past a minute") << 90 << int(Level::Yellow);
        QTest::newRow("past the answer wait") << 200 << int(Level::Red);
    }

    // The limit given is 180000 ms. For the rows: 30 s stays green, 90 s is past a minute and
    // turns yellow, 200 s is past the 180 s limit and turns red. An invalid QDateTime stands for
    // no untaken task and gives green.
    void untaken()
    {
        QFETCH(int, ageSecs);
        QFETCH(int, level);
        Health health;
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime oldest = ageSecs < 0 ? QDateTime() : now.addSecs(-ageSecs);
        health.reportUntaken(oldest, 180000, now);
        QCOMPARE(int(health.level(Light::PrintServer)), level);
        // When not green, since is the time of the oldest untaken task, not the time of the
        // report.
        if (ageSecs >= 0 && level != int(Level::Green))
            QCOMPARE(health.entry(Light::PrintServer).since, oldest);
    }

    // ------------------------------------------------------------ the program

    // Each light turns yellow (and red, where the trouble goes on) when its
    // part breaks, leaves a notice in the event panel when red, and turns
    // green again when the part is back.
    void lightFollowsItsPart_data()
    {
        QTest::addColumn<int>("part");
        QTest::addColumn<int>("light");
        QTest::addColumn<bool>("turnsRed");
        QTest::addColumn<QString>("reason");
        QTest::newRow("bank database") << int(Part::Unistream) << int(Light::Unistream) << true
                                       << QStringLiteral("Нет связи с БД Unistream");
        QTest::newRow("contact folder") << int(Part::ContactFolder) << int(Light::Contact) << true
                                        << QStringLiteral("Папка Contact недоступна");
        QTest::newRow("contact files set aside") << int(Part::ContactRejected) << int(Light::Contact) << false
                                                 << QStringLiteral("Файлы Contact отложены как не переводы");
        QTest::newRow("ftp") << int(Part::Delivery) << int(Light::Delivery) << true
                             << QStringLiteral("Нет связи с FTP");
        QTest::newRow("print server") << int(Part::PrintServer) << int(Light::PrintServer) << true
                                      << QStringLiteral("Сервер печати не забирает задания");
        QTest::newRow("journal") << int(Part::Journal) << int(Light::Journal) << true
                                 << QStringLiteral("Журнал не принимает записи");
    }

    void lightFollowsItsPart()
    {
        QFETCH(int, part);
        QFETCH(int, light);
        QFETCH(bool, turnsRed);
        QFETCH(QString, reason);
        // The bank row needs Firebird and the bank database from initTestCase; the FTP row needs
        // its own server process.
        if (Part(part) == Part::Unistream) {
            TELVIR_REQUIRE_FIREBIRD();
            QVERIFY(m_bank);
        }
        if (Part(part) == Part::Delivery)
            TELVIR_REQUIRE_LINUX_SIDE("an FTP server of its own");
        // Settings must be in place before the Application is built below.
        prepare(Part(part));

        Application app(options());
        Health &health = app.worker()->health();
        // 300 ms before an untaken print task counts as a warning, instead of the minute seen in
        // untaken, so the PrintServer row turns red within the timeout.
        health.setUntakenWarnMs(300);
        auto *lights = app.window()->findChild<HealthLights *>();
        QVERIFY(lights);
        QWidget *shown = lights->light(Light(light));
        QList<Level> seen;
        // Records every level the followed light takes, in order, so the test can check that
        // yellow comes before the worst level.
        connect(&health, &Health::changed, &health, [&](Light changed) {
            if (changed == Light(light))
                seen << health.level(changed);
        });
        // Waits for green first, so the break starts from a healthy light, then forgets the levels
        // seen on the way there.
        QTRY_COMPARE_WITH_TIMEOUT(shown->property("level").toInt(), int(Level::Green), 20000);

        seen.clear();
        breakPart(Part(part), *app.worker());
        // A QVERIFY failing inside breakPart returns only from breakPart, so the test function has
        // to stop here itself.
        if (QTest::currentTestFailed())
            return;
        const Level worst = turnsRed ? Level::Red : Level::Yellow;
        QTRY_VERIFY_WITH_TIMEOUT(seen.contains(worst), 20000);
        // The first change after the break must be yellow: a part never jumps straight to red.
        QCOMPARE(seen.first(), Level::Yellow);
        QCOMPARE(shown->property("level").toInt(), int(worst));
        const QString tip = shown->toolTip();
        // The tool tip starts with the reason and the word before the time, as in the format
        // checked by toolTipTellsSince.
        QVERIFY2(tip.startsWith(reason + QStringLiteral(" с ")), qPrintable(tip));
        if (turnsRed)
            QVERIFY2(!eventTexts(*app.window()).filter(reason).isEmpty(),
                     qPrintable(eventTexts(*app.window()).join(QLatin1Char('\n'))));

        mendPart(Part(part));
        QTRY_COMPARE_WITH_TIMEOUT(shown->property("level").toInt(), int(Level::Green), 20000);
        if (turnsRed)
            QVERIFY(eventTexts(*app.window()).first().endsWith(QStringLiteral("снова в порядке")));
    }
};

QTEST_MAIN(TestHealth)
#include "tst_health.moc"
