/*
 * Tests TaskExport, which writes task files either straight into a shared folder or into a local
 * ftp staging folder, from which they are uploaded to an FTP server. Each test writes its settings
 * through applySettings before it creates an exporter, and a later applySettings call reaches an
 * exporter that already exists. The cases cover the subfolder each task goes to, local and stored
 * paths, writes that never show a half-written file, names that never repeat, tray notices on
 * success and failure, dropping of stale register commands, and retries that first ask the server
 * how far an earlier upload got. Tests that need an FTP server or a private server process are
 * guarded by the TELVIR_REQUIRE_* checks.
 */
#include "common/printserverstub.h"
#include "common/testservices.h"
#include "delivery/taskexport.h"
#include "delivery/qdownloadmanagerftp.h"
#include "core/xsettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// A lookup stub that answers 42 for any transfer and records each id it is asked about, so a test
// sees both the folder chosen and whether a lookup happened at all.
class FixedLookup : public CashierLookup
{
public:
    int cashierIdForTransfer(quint64 trId) override
    {
        asked << trId;
        return 42;
    }
    QList<quint64> asked;
};

// The defaults are shared-folder mode, no split, user id -1 and the shared test FTP port. Each
// test changes only what it needs.
struct Setup {
    bool useFtp = false;
    bool splitKassir = false;
    int userId = -1;
    QString path;
    int ftpPort = TestServices::ftpPort;
};

// Writes a complete settings set, including FTP host and credentials from TestServices, so nothing
// from an earlier test lingers. Calling it again partway through a test switches the server of an
// exporter that already exists.
void applySettings(const Setup &setup)
{
    XSettings s;
    s.isUseFtp = setup.useFtp;
    s.splitKassir = setup.splitKassir;
    s.userId = setup.userId;
    s.path = setup.path;
    s.vFtpHost = QString::fromLatin1(TestServices::host);
    s.vFtpPort = setup.ftpPort;
    s.vFtpUser = QString::fromLatin1(TestServices::ftpUser);
    s.vFtpPswd = QString::fromLatin1(TestServices::ftpPassword);
    s.writeSettings();
}

// Returns an empty array when the file cannot be opened, so a missing file differs from any
// non-empty expected content.
QByteArray readFile(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Asks the OS for a free port, then closes the listener on return. The result is a port where
// nothing listens, which tests use as an FTP server that is away.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Creates the parent folders first, and returns true only when every byte was written.
bool writeFile(const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(name).absolutePath());
    QFile f(name);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

#ifdef Q_OS_UNIX
// Whether a task's final name existed when the disk ran full (SIGXFSZ comes
// in the middle of the failing write).
char g_finalName[4096];
// Written from a signal handler, hence volatile sig_atomic_t. g_finalName is filled in before the
// handler is installed.
volatile sig_atomic_t g_finalSeen = 0;

// Runs when a write passes the file size limit. access() is async-signal-safe under POSIX, so the
// handler can check from inside the failing write whether the final name already exists.
void onFileTooLarge(int)
{
    if (::access(g_finalName, F_OK) == 0)
        g_finalSeen = 1;
}
#endif

} // namespace

// Runs with one shared temporary folder as working directory. Tests that need a clean server root
// or staging folder make their own QTemporaryDir.
class TestTaskExport : public QObject
{
    Q_OBJECT
    QTemporaryDir m_tmp;
    QString m_oldCwd;

    QString tasks() const { return m_tmp.filePath(QStringLiteral("tasks")); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_oldCwd = QDir::currentPath();
        QDir::setCurrent(m_tmp.path());
    }
    void cleanupTestCase() { QDir::setCurrent(m_oldCwd); }

    // Each row pairs a task kind and settings with the expected subfolder, and says whether the
    // cashier lookup must be asked. Commands go to "0" for the main register and to the user id
    // otherwise. For the kind keyed by transfer id, split mode sends fiscal tasks to "0" and
    // copies to the looked-up cashier, and user 0 also asks the lookup. For the kind keyed by
    // login, an empty login, or one like "../etc" or "..", falls back to "0".
    void subfolders_data()
    {
        QTest::addColumn<QString>("task"); // command-main, command-own, unistream, contact
        QTest::addColumn<bool>("splitKassir");
        QTest::addColumn<int>("userId");
        QTest::addColumn<bool>("fiscal");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("lookedUp");

        QTest::newRow("command to central") << "command-main" << false << 7 << false << "" << "0" << false;
        QTest::newRow("command to own, split") << "command-own" << true << 7 << false << "" << "7" << false;
        QTest::newRow("command default user") << "command-own" << false << -1 << false << "" << "-1" << false;
        QTest::newRow("unistream fiscal, user 7") << "unistream" << false << 7 << true << "" << "7" << false;
        QTest::newRow("unistream copy, user 7") << "unistream" << false << 7 << false << "" << "7" << false;
        QTest::newRow("unistream user 0 -> cashier") << "unistream" << false << 0 << true << "" << "42" << true;
        QTest::newRow("unistream split fiscal") << "unistream" << true << 7 << true << "" << "0" << false;
        QTest::newRow("unistream split copy -> cashier") << "unistream" << true << 7 << false << "" << "42" << true;
        QTest::newRow("contact login") << "contact" << false << 7 << true << "ivanov" << "ivanov" << false;
        QTest::newRow("contact empty login") << "contact" << false << 7 << false << "" << "0" << false;
        QTest::newRow("contact split fiscal") << "contact" << true << 7 << true << "ivanov" << "0" << false;
        QTest::newRow("contact split copy") << "contact" << true << 7 << false << "ivanov" << "ivanov" << false;
        QTest::newRow("contact split copy, empty") << "contact" << true << 7 << false << "" << "0" << false;
        QTest::newRow("contact login escaping") << "contact" << false << 7 << false << "../etc" << "0" << false;
        QTest::newRow("contact login dot-dot") << "contact" << false << 7 << false << ".." << "0" << false;
    }

    // The transfer id 1234 is passed for the id-keyed kind, so lookup.asked must be exactly {1234}
    // when a lookup is expected and empty otherwise.
    void subfolders()
    {
        QFETCH(QString, task);
        QFETCH(bool, splitKassir);
        QFETCH(int, userId);
        QFETCH(bool, fiscal);
        QFETCH(QString, login);
        QFETCH(QString, expected);
        QFETCH(bool, lookedUp);

        Setup setup;
        setup.useFtp = true;
        setup.splitKassir = splitKassir;
        setup.userId = userId;
        setup.path = tasks();
        applySettings(setup);
        TaskExport exporter;
        FixedLookup lookup;
        exporter.setCashierLookup(&lookup);

        QString folder;
        if (task == QLatin1String("command-main"))
            folder = exporter.commandSubfolder(true);
        else if (task == QLatin1String("command-own"))
            folder = exporter.commandSubfolder(false);
        else if (task == QLatin1String("unistream"))
            folder = exporter.unistreamSubfolder(fiscal, 1234);
        else
            folder = exporter.contactSubfolder(fiscal, login);
        QCOMPARE(folder, expected);
        QCOMPARE(lookup.asked, lookedUp ? QList<quint64>{1234} : QList<quint64>{});
    }

    // With user 0 and no lookup set, the case that would ask for a cashier goes to "0".
    void unistreamWithoutLookupGoesToCentral()
    {
        Setup setup;
        setup.useFtp = true;
        setup.userId = 0;
        setup.path = tasks();
        applySettings(setup);
        TaskExport exporter;
        QCOMPARE(exporter.unistreamSubfolder(false, 99), QStringLiteral("0"));
    }

    // In shared mode, the local and stored paths are the base plus the name, and a trailing slash
    // on the base stays as a double slash. With FTP, the local copy sits under base/ftp/<folder>
    // and the stored path is /<folder>/<name> whatever the base. For example, base "P/" gives
    // local "P//ftp/7/sale-1.txt" and stored "/7/sale-1.txt".
    void paths_data()
    {
        QTest::addColumn<bool>("useFtp");
        QTest::addColumn<QString>("base"); // relative to the temporary folder
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("stored");

        QTest::newRow("shared folder") << false << "P" << "P/sale-1.txt" << "P/sale-1.txt";
        QTest::newRow("shared, trailing slash") << false << "P/" << "P//sale-1.txt" << "P//sale-1.txt";
        QTest::newRow("ftp") << true << "P" << "P/ftp/7/sale-1.txt" << "/7/sale-1.txt";
        QTest::newRow("ftp, trailing slash") << true << "P/" << "P//ftp/7/sale-1.txt" << "/7/sale-1.txt";
    }

    void paths()
    {
        QFETCH(bool, useFtp);
        QFETCH(QString, base);
        QFETCH(QString, local);
        QFETCH(QString, stored);

        // Expected local paths are made absolute under this root; the stored path is prefixed with
        // it only in shared mode.
        const QString root = m_tmp.filePath(QStringLiteral("paths")) + QLatin1Char('/');
        Setup setup;
        setup.useFtp = useFtp;
        setup.path = root + base;
        applySettings(setup);
        TaskExport exporter;
        QCOMPARE(exporter.localPath(QStringLiteral("7"), QStringLiteral("sale-1.txt")), root + local);
        QCOMPARE(exporter.taskPath(QStringLiteral("7"), QStringLiteral("sale-1.txt")),
                 useFtp ? stored : root + stored);
    }

    void sharedFolderWriteIsExactAndFindable_data()
    {
        QTest::addColumn<QString>("base");
        QTest::newRow("plain") << "shared";
        QTest::newRow("trailing slash") << "shared-slash/";
    }

    void sharedFolderWriteIsExactAndFindable()
    {
        QFETCH(QString, base);
        Setup setup;
        setup.splitKassir = true; // plays no part in shared-folder mode
        setup.path = m_tmp.filePath(base);
        applySettings(setup);
        TaskExport exporter;
        QSignalSpy notices(&exporter, &TaskExport::sigShowMessageInTray);

        const QByteArray bytes = QStringLiteral("pm;Привет;\nget_fiscal_mark;0;").toUtf8();
        // The folder "0" plays no part in shared mode, because the file lands directly in the
        // base. The returned path is the base plus "/" plus the name, so a base ending in '/'
        // gives a double slash.
        const TaskExport::Result result = exporter.writeTask(QStringLiteral("void Test::w()"), QStringLiteral("0"),
                                                             QStringLiteral("sale-x.txt"), bytes);
        const QString &path = result.path;
        QCOMPARE(path, setup.path + QStringLiteral("/sale-x.txt"));
        QCOMPARE(result.outcome, TaskExport::Outcome::Sent);
        QCOMPARE(readFile(path), bytes); // no BOM, no added line end
        // A single entry shows that no temporary name is left beside the task.
        QCOMPARE(QDir(setup.path).entryList(QDir::Files), QStringList{QStringLiteral("sale-x.txt")});
        QVERIFY(notices.isEmpty());      // receipts are announced by the caller
        // A second write of the same name replaces the file.
        exporter.writeTask(QStringLiteral("void Test::w()"), QStringLiteral("0"),
                           QStringLiteral("sale-x.txt"), "short");
        QCOMPARE(readFile(path), QByteArray("short"));
    }

    // The disk fills up halfway through a task: at no time does the print
    // server find it under its final name, and nothing of it stays.
    void sharedFolderNeverShowsAHalfWrittenTask()
    {
#ifndef Q_OS_UNIX
        QSKIP("needs a file size limit (SIGXFSZ), which Windows lacks");
#else
        Setup setup;
        setup.path = m_tmp.filePath(QStringLiteral("full"));
        applySettings(setup);
        TaskExport exporter;
        const QString finalName = setup.path + QStringLiteral("/sale-big.txt");
        // The handler cannot build strings, so the final name is encoded into the fixed buffer in
        // advance. qstrncpy cuts it at the buffer size and always terminates it.
        qstrncpy(g_finalName, QFile::encodeName(finalName).constData(), sizeof g_finalName);
        g_finalSeen = 0;

        // The handler replaces the default SIGXFSZ action, which ends the process, and looks for
        // the final name at the moment the write overruns.
        struct sigaction tooLarge = {};
        tooLarge.sa_handler = onFileTooLarge;
        sigemptyset(&tooLarge.sa_mask);
        struct sigaction previous = {};
        QVERIFY(sigaction(SIGXFSZ, &tooLarge, &previous) == 0);
        rlimit saved = {};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
        rlimit limit = saved;
        // A 1024-byte soft limit makes the 64 KiB task fail partway through. The old limit and
        // handler are restored straight after the call, before any QCOMPARE could return early and
        // leave them in place.
        limit.rlim_cur = 1024;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &limit) == 0);
        // The failing write must log this critical message; ignoreMessage both expects it and
        // keeps it out of the output.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Error write task file")));
        const TaskExport::Result result = exporter.writeTask(
            QStringLiteral("void Test::w()"), QStringLiteral("0"), QStringLiteral("sale-big.txt"),
            QByteArray(64 * 1024, 'x'));
        setrlimit(RLIMIT_FSIZE, &saved);
        sigaction(SIGXFSZ, &previous, nullptr);

        QCOMPARE(result.outcome, TaskExport::Outcome::Failed);
        QVERIFY2(!g_finalSeen, "the task was under its final name while half written");
        // An empty folder shows that neither the final name nor any temporary file stayed behind.
        QCOMPARE(QDir(setup.path).entryList(QDir::Files), QStringList());
#endif
    }

    // 2000 receipt names made in a tight loop must all differ, even though the stamp only resolves
    // milliseconds. The optional -N in the pattern allows for names made within the same
    // millisecond.
    void namesNeverRepeat()
    {
        QSet<QString> seen;
        const QRegularExpression receipt(
            QStringLiteral("^sale-\\d{4}-\\d\\d-\\d\\d_\\d\\d_\\d\\d_\\d\\d_\\d{3}(-\\d+)?\\.txt$"));
        for (int i = 0; i < 2000; ++i) {
            const QString name = TaskExport::newReceiptName(QStringLiteral("sale"));
            QVERIFY2(receipt.match(name).hasMatch(), qPrintable(name));
            QVERIFY2(!seen.contains(name), qPrintable(name));
            seen.insert(name);
        }
        // Commands have one-second stamps: the second one in a second gets "-2".
        const QRegularExpression command(
            QStringLiteral("^command-\\d{4}-\\d\\d-\\d\\d_\\d{6}(-(\\d+))?\\.txt$"));
        const QString first = TaskExport::newCommandName();
        const QString second = TaskExport::newCommandName();
        QVERIFY(command.match(first).hasMatch());
        QVERIFY(command.match(second).hasMatch());
        QVERIFY(first != second);
        // Checked only when the first name has no suffix and both names share their first 25
        // characters: 8 for "command-", 10 for the date, 1 for '_' and 6 for the time, so the same
        // second. The second name must then be the first with "-2" before ".txt".
        if (command.match(first).captured(2).isEmpty() && first.left(25) == second.left(25))
            QCOMPARE(second, first.chopped(4) + QStringLiteral("-2.txt"));
    }

    void commandNotice_data()
    {
        QTest::addColumn<bool>("useFtp");
        QTest::addColumn<bool>("onMainKkm");
        QTest::newRow("shared folder") << false << true;
        QTest::newRow("ftp, own register") << true << false;
    }

    void commandNotice()
    {
        QFETCH(bool, useFtp);
        QFETCH(bool, onMainKkm);
        if (useFtp)
            TELVIR_REQUIRE_SERVICE(TestServices::ftpPort, "FTP server");

        // A user id of its own keeps this run's folder apart on the shared server.
        const int userId = 900000 + int(QCoreApplication::applicationPid() % 99999);
        Setup setup;
        setup.useFtp = useFtp;
        setup.userId = userId;
        setup.path = tasks();
        applySettings(setup);
        TaskExport exporter;
        QSignalSpy notices(&exporter, &TaskExport::sigShowMessageInTray);

        // Each send raises exactly one tray notice titled "Уведомление". Its text ends with the
        // file path after the last space, which the test reads back.
        const TaskExport::Result r1 = exporter.printKkmCommand("open_session;", onMainKkm);
        QCOMPARE(r1.outcome, TaskExport::Outcome::Sent);
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("Уведомление"));
        const QString message = notices.at(0).at(1).toString();
        // In shared mode the path is local, under the task folder. Via FTP it is the server path
        // /<userId>/command-…, read under the server root, and no local staging copy may remain.
        if (!useFtp) {
            QVERIFY(message.startsWith(QStringLiteral("Команда отправлена на ККМ локально ")));
            const QString file = message.mid(message.lastIndexOf(QLatin1Char(' ')) + 1);
            QVERIFY(file.startsWith(tasks() + QStringLiteral("/command-")));
            QCOMPARE(readFile(file), QByteArray("open_session;"));
            return;
        }
        const QString prefix = QStringLiteral("Команда отправлена на ККМ через FTP /%1/command-").arg(userId);
        QVERIFY2(message.startsWith(prefix), qPrintable(message));
        const QString remote = message.mid(message.lastIndexOf(QLatin1Char(' ')) + 1);
        const QString onServer = QString::fromLatin1(TestServices::ftpRoot) + remote;
        QCOMPARE(readFile(onServer), QByteArray("open_session;"));
        QVERIFY(QDir(tasks() + QStringLiteral("/ftp/%1").arg(userId)).entryList(QDir::Files).isEmpty());
        // Removes this run's folder from the shared server.
        QDir(QString::fromLatin1(TestServices::ftpRoot) + QStringLiteral("/%1").arg(userId))
            .removeRecursively();
    }

    void failuresAreNotAnnouncedAsSent()
    {
        // Shared folder that is a regular file: nothing can be written.
        const QString blocker = m_tmp.filePath(QStringLiteral("blocker"));
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        Setup setup;
        setup.path = blocker;
        applySettings(setup);
        {
            TaskExport exporter;
            QSignalSpy notices(&exporter, &TaskExport::sigShowMessageInTray);
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Error write task file")));
            // Even a failed write raises one notice: the write error, not a sent message.
            const TaskExport::Result r2 = exporter.printKkmCommand("x_report;", true);
            QCOMPARE(r2.outcome, TaskExport::Outcome::Failed);
            QCOMPARE(notices.count(), 1);
            QVERIFY(notices.at(0).at(1).toString().startsWith(QStringLiteral("Ошибка записи задания")));
        }

        // FTP server away: the command waits in staging and says so.
        setup.useFtp = true;
        setup.path = m_tmp.filePath(QStringLiteral("away"));
        // Nothing listens on this port, so the upload fails. A main-register command goes to
        // folder 0, so the staged copy lies under ftp/0.
        setup.ftpPort = freePort();
        applySettings(setup);
        TaskExport exporter;
        QSignalSpy notices(&exporter, &TaskExport::sigShowMessageInTray);
        const TaskExport::Result r3 = exporter.printKkmCommand("z_report;", true);
        // Waiting, not Failed: the staged copy keeps the exact bytes for a later delivery.
        QCOMPARE(r3.outcome, TaskExport::Outcome::Waiting);
        QCOMPARE(notices.count(), 1);
        const QString message = notices.at(0).at(1).toString();
        QVERIFY2(message.contains(QStringLiteral("не отправлено")), qPrintable(message));
        QVERIFY(!message.contains(QStringLiteral("Команда отправлена")));
        const QStringList staged = QDir(setup.path + QStringLiteral("/ftp/0")).entryList(QDir::Files);
        QCOMPARE(staged.size(), 1);
        QCOMPARE(readFile(setup.path + QStringLiteral("/ftp/0/") + staged.first()), QByteArray("z_report;"));
    }

    // A register command that waited for the FTP server longer than a
    // minute is not sent once the server is back (a late Z report would
    // close the shift at the wrong time); the cashier is told. A fresh one
    // still goes.
    void staleRegisterCommandIsDroppedNotSent()
    {
        TELVIR_REQUIRE_SERVICE(TestServices::ftpPort, "FTP server");
        Setup setup;
        setup.useFtp = true;
        setup.path = m_tmp.filePath(QStringLiteral("stale"));
        // The first send goes to a port with no listener, so the Z command is only staged.
        setup.ftpPort = freePort();
        applySettings(setup);
        TaskExport exporter;
        QCOMPARE(exporter.printKkmCommand("z;", true).outcome, TaskExport::Outcome::Waiting);
        const QDir staging(setup.path + QStringLiteral("/ftp/0"));
        const QString zName = staging.entryList(QDir::Files).value(0);
        QVERIFY(!zName.isEmpty());
        {
            QFile z(staging.filePath(zName));
            QVERIFY(z.open(QIODevice::ReadWrite));
            // Backdating the staged copy by 120 seconds puts it past the one-minute limit, as if
            // it had waited that long.
            QVERIFY(z.setFileTime(QDateTime::currentDateTime().addSecs(-120), QFileDevice::FileModificationTime));
        }
        QSignalSpy notices(&exporter, &TaskExport::sigShowMessageInTray);
        // Any delivery attempt drops it, this one still without a server.
        QCOMPARE(exporter.printKkmCommand("x;", true).outcome, TaskExport::Outcome::Waiting);

        // Back on the real server, deliverPending reports 1 delivered, the fresh "x;", while "z;"
        // is on neither the server nor the staging folder.
        setup.ftpPort = TestServices::ftpPort;
        applySettings(setup);
        QCOMPARE(exporter.deliverPending(), 1);
        const QString onServer = QString::fromLatin1(TestServices::ftpRoot) + QStringLiteral("/0/");
        QVERIFY(!QFile::exists(onServer + zName));
        QVERIFY(staging.entryList(QDir::Files).isEmpty());
        QStringList texts;
        for (const QList<QVariant> &args : notices)
            texts << args.at(1).toString();
        // Exactly one cancel notice naming "z;", and one sent notice, which belongs to "x;".
        QVERIFY2(texts.filter(QStringLiteral("Команда \"z;\" не отправлена на ККМ и отменена")).size() == 1,
                 qPrintable(texts.join(QLatin1Char('\n'))));
        QCOMPARE(texts.filter(QStringLiteral("Задание отправлено на ККМ через FTP")).size(), 1);
        // Removes the delivered file from the shared server, taking its name from the text after
        // the last '/' in the notice.
        for (const QString &sent : texts.filter(QStringLiteral("Задание отправлено")))
            QFile::remove(onServer + sent.section(QLatin1Char('/'), -1));
    }

    // The cashier points the program at another print server: the same
    // export object sends the next task there.
    void tasksFollowTheFtpSettings()
    {
        TELVIR_REQUIRE_LINUX_SIDE("a private FTP server process");
        // Two private servers with separate roots, so the root where each file lands shows which
        // server got it.
        QTemporaryDir rootA, rootB;
        TestServices::FtpServerProcess a(TestServices::freePort(), rootA.path());
        TestServices::FtpServerProcess b(TestServices::freePort(), rootB.path());
        QVERIFY2(a.start(), qPrintable(a.output()));
        QVERIFY2(b.start(), qPrintable(b.output()));
        Setup setup;
        setup.useFtp = true;
        setup.path = m_tmp.filePath(QStringLiteral("moved"));
        setup.ftpPort = a.port();
        applySettings(setup);
        TaskExport exporter;
        const QString sig = QStringLiteral("void Test::write()");

        const TaskExport::Result r4 = exporter.writeTask(sig, QStringLiteral("0"), QStringLiteral("sale-1.txt"), "first");
        QCOMPARE(r4.outcome, TaskExport::Outcome::Sent);
        QCOMPARE(readFile(rootA.filePath(QStringLiteral("0/sale-1.txt"))), QByteArray("first"));

        // Only the settings change, not the exporter. The next write goes to server b, and nothing
        // new reaches server a.
        setup.ftpPort = b.port();
        applySettings(setup);
        const TaskExport::Result r5 = exporter.writeTask(sig, QStringLiteral("0"), QStringLiteral("sale-2.txt"), "second");
        QCOMPARE(r5.outcome, TaskExport::Outcome::Sent);
        QCOMPARE(readFile(rootB.filePath(QStringLiteral("0/sale-2.txt"))), QByteArray("second"));
        QVERIFY(!QFile::exists(rootA.filePath(QStringLiteral("0/sale-2.txt"))));
    }

    void lostReplyDeliversOnce_data()
    {
        QTest::addColumn<QString>("swallow"); // the command whose reply is lost
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("aged"); // past TaskExport::commandMaxAgeMs at the retry
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<QString>("told");

        // Fixed names make the expected notice text known in advance. A name starting with
        // "command-" also picks the bytes "z;" below.
        const QString receipt = QStringLiteral("sale-2024-05-01_10_15_30_123.txt");
        const QString command = QStringLiteral("command-2024-05-01_101530.txt");
        const QString sent = QStringLiteral("Задание отправлено на ККМ через FTP /0/");
        // Whatever step's reply is lost (the upload, the rename-from or the rename-to), a fresh
        // task ends up delivered once.
        QTest::newRow("STOR") << "STOR" << receipt << false << true << sent + receipt;
        QTest::newRow("RNFR") << "RNFR" << receipt << false << true << sent + receipt;
        QTest::newRow("RNTO") << "RNTO" << receipt << false << true << sent + receipt;
        // A late register command is dropped unless the server shows it went.
        QTest::newRow("RNTO, late command") << "RNTO" << command << true << true << sent + command;
        // An aged command whose rename never happened is dropped with a cancel notice, and its
        // .part upload stays on the server, unprinted.
        QTest::newRow("RNFR, late command")
            << "RNFR" << command << true << false << "Команда \"z;\" не отправлена на ККМ и отменена";
    }

    // The server carries out a step of the delivery but its reply never
    // comes. The retry, after a restart, finds out from the server what was
    // done: the print server, which takes each task as soon as it has its
    // final name, gets the task once.
    void lostReplyDeliversOnce()
    {
        TELVIR_REQUIRE_LINUX_SIDE("a private FTP server process");
        QFETCH(QString, swallow);
        QFETCH(QString, name);
        QFETCH(bool, aged);
        QFETCH(bool, delivered);
        QFETCH(QString, told);
        QTemporaryDir root, staging;
        TestServices::FtpServerProcess server(TestServices::freePort(), root.path());
        // --swallow makes the private server carry out the named command but withhold its reply.
        server.setExtraArguments({QStringLiteral("--swallow"), swallow});
        QVERIFY2(server.start(), qPrintable(server.output()));
        Setup setup;
        setup.useFtp = true;
        setup.path = staging.path();
        setup.ftpPort = server.port();
        applySettings(setup);
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("0"))));
        // The stub watches folder 0 on the server the way the print server does.
        PrintServerStub printServer({root.filePath(QStringLiteral("0"))});
        // Two looks: the stub takes a file that stopped growing.
        const auto takeTasks = [&printServer] {
            printServer.poll();
            printServer.poll();
        };
        const QByteArray bytes = name.startsWith(QLatin1String("command-")) ? "z;" : "pm;Чек;\ncut_check;";

        {
            // The first exporter uses 2-second timeouts, so the lost reply ends its attempt
            // quickly. It is destroyed before the retry, standing for a program restart.
            TaskExport exporter;
            exporter.ftp()->setTimeouts(2000, 2000);
            QCOMPARE(exporter.writeTask(QStringLiteral("void Test::write()"), QStringLiteral("0"), name, bytes).outcome,
                     TaskExport::Outcome::Waiting);
        }
        // Polled before the retry. If the rename-to reply was lost, the file already has its final
        // name and the stub takes it here, so the retry must not send it again.
        takeTasks();
        const QString staged = setup.path + QStringLiteral("/ftp/0/") + name;
        // The staged copy stays while the outcome of the first attempt is unknown.
        QVERIFY(QFile::exists(staged));
        // Backdating by 120 seconds makes a command count as past TaskExport::commandMaxAgeMs at
        // the retry.
        if (aged) {
            QFile copy(staged);
            QVERIFY(copy.open(QIODevice::ReadWrite));
            QVERIFY(copy.setFileTime(QDateTime::currentDateTime().addSecs(-120), QFileDevice::FileModificationTime));
        }

        TaskExport restarted;
        QSignalSpy notices(&restarted, &TaskExport::sigShowMessageInTray);
        // The count includes a task the server shows as already renamed, as in the rename-to row,
        // where nothing is uploaded again.
        QCOMPARE(restarted.deliverPending(), delivered ? 1 : 0);
        takeTasks();
        QCOMPARE(printServer.tasks().size(), delivered ? 1 : 0);
        if (delivered)
            QCOMPARE(printServer.tasks().first().name, name);
        // Exactly one notice: sent for a delivered task, cancelled for the dropped command.
        QCOMPARE(notices.count(), 1);
        QVERIFY2(notices.first().at(1).toString().startsWith(told), qPrintable(notices.first().at(1).toString()));
        // Nothing is left that could go a second time; an upload that was
        // never renamed was never printed.
        QCOMPARE(QDir(root.filePath(QStringLiteral("0"))).entryList({QStringLiteral("*.txt")}, QDir::Files),
                 QStringList());
        // A .part left on the server means an upload that was never renamed, and that is the case
        // exactly when the task was not delivered.
        QCOMPARE(QFile::exists(root.filePath(QStringLiteral("0/") + name + QStringLiteral(".part"))), !delivered);
        QCOMPARE(QDir(setup.path + QStringLiteral("/ftp/0")).entryList(QDir::Files), QStringList());
    }

    void retryLooksAtTheServerFirst_data()
    {
        QTest::addColumn<bool>("onServer"); // a "<name>.part" is there at the retry
        QTest::addColumn<QByteArray>("part");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("nothing there: uploaded") << false << QByteArray() << QByteArray("pm;first;");
        // The staged task "pm;first;" is 9 bytes. A 5-byte .part such as "pm;fi" is uploaded
        // again. The 9-byte "pm;FIRST;" is only renamed and keeps its own letters, so the retry
        // judges a .part by its size, not its content.
        QTest::newRow("cut short: uploaded again") << true << QByteArray("pm;fi") << QByteArray("pm;first;");
        // The answer to a whole upload was lost: renamed, not sent again.
        QTest::newRow("whole: only renamed") << true << QByteArray("pm;FIRST;") << QByteArray("pm;FIRST;");
    }

    // A task staged while the server was away is delivered by a retry that
    // first asks the server how far an earlier upload got.
    void retryLooksAtTheServerFirst()
    {
        TELVIR_REQUIRE_LINUX_SIDE("a private FTP server process");
        QFETCH(bool, onServer);
        QFETCH(QByteArray, part);
        QFETCH(QByteArray, expected);
        QTemporaryDir root, staging;
        Setup setup;
        setup.useFtp = true;
        setup.path = staging.path();
        // The first write targets a port with no listener, so the task is only staged. Any .part
        // is planted in the root before the server starts.
        setup.ftpPort = freePort();
        applySettings(setup);
        TaskExport exporter;
        QCOMPARE(exporter.writeTask(QStringLiteral("void Test::write()"), QStringLiteral("0"),
                                    QStringLiteral("sale-1.txt"), "pm;first;")
                     .outcome,
                 TaskExport::Outcome::Waiting);
        if (onServer)
            QVERIFY(writeFile(root.filePath(QStringLiteral("0/sale-1.txt.part")), part));

        TestServices::FtpServerProcess server(TestServices::freePort(), root.path());
        QVERIFY2(server.start(), qPrintable(server.output()));
        setup.ftpPort = server.port();
        applySettings(setup);
        QCOMPARE(exporter.deliverPending(), 1);
        QCOMPARE(readFile(root.filePath(QStringLiteral("0/sale-1.txt"))), expected);
        // Only the final file remains on the server, so the .part was renamed or replaced rather
        // than left beside it.
        QCOMPARE(QDir(root.filePath(QStringLiteral("0"))).entryList(QDir::Files), QStringList{QStringLiteral("sale-1.txt")});
        QCOMPARE(QDir(setup.path + QStringLiteral("/ftp/0")).entryList(QDir::Files), QStringList());
    }

    // The server accepted the task but its staging copy cannot be removed
    // (another program holds it): it is not uploaded again, by this export
    // or another thread's, and goes once the removal succeeds.
    void deliveredCopyThatStaysIsNotSentAgain()
    {
        TELVIR_REQUIRE_LINUX_SIDE("a private FTP server process");
        QTemporaryDir root;
        TestServices::FtpServerProcess server(TestServices::freePort(), root.path());
        QVERIFY2(server.start(), qPrintable(server.output()));
        Setup setup;
        setup.useFtp = true;
        setup.path = m_tmp.filePath(QStringLiteral("held"));
        setup.ftpPort = server.port();
        applySettings(setup);
        bool held = true;
        // The injected remove fails while held is true, standing for a staging copy another
        // program holds open. Setting held to false lets the real removal run.
        const auto remove = [&held](QFile &file) { return !held && file.remove(); };
        TaskExport exporter;
        exporter.setRemoveFunction(remove);
        QSignalSpy notices(&exporter, &TaskExport::sigShowMessageInTray);

        // The failed removal is logged as critical, yet the write reports Sent, because the server
        // got the file.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Error remove task file")));
        const TaskExport::Result r6 = exporter.writeTask(QStringLiteral("void Test::write()"), QStringLiteral("0"),
                           QStringLiteral("sale-held.txt"), "once");
        QCOMPARE(r6.outcome, TaskExport::Outcome::Sent);
        const QString onServer = root.filePath(QStringLiteral("0/sale-held.txt"));
        const QString staged = setup.path + QStringLiteral("/ftp/0/sale-held.txt");
        QCOMPARE(readFile(onServer), QByteArray("once"));
        QVERIFY(QFile::exists(staged));
        // The print server takes the task away; an upload would bring it back.
        QVERIFY(QFile::remove(onServer));
        notices.clear();

        // Two retries by the same exporter and one by a second exporter over the same staging
        // folder all return 0. Nothing comes back to the server and no notice appears, even though
        // the staged copy is still there.
        QCOMPARE(exporter.deliverPending(), 0);
        QCOMPARE(exporter.deliverPending(), 0);
        TaskExport otherThread;
        otherThread.setRemoveFunction(remove);
        QCOMPARE(otherThread.deliverPending(), 0);
        QVERIFY(!QFile::exists(onServer));
        QCOMPARE(notices.count(), 0);
        QVERIFY(QFile::exists(staged));

        // Once removal works, the next pass deletes the staging copy, still without uploading it,
        // so the count stays 0.
        held = false;
        QCOMPARE(exporter.deliverPending(), 0);
        QVERIFY(!QFile::exists(staged));
        QVERIFY(!QFile::exists(onServer));
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication; these tests use no widgets.
QTEST_GUILESS_MAIN(TestTaskExport)
#include "tst_taskexport.moc"
