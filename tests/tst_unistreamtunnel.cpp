/*
 * Runs the SSH tunnel process and the unistream provider against a local sshd and database, with a
 * script client where the real one cannot show the behaviour being checked. Each test case runs
 * with its working directory and HOME in a temporary directory, so the settings file, the password
 * files and the client's host key cache stay out of the user's. init rewrites the tunnel and
 * database settings before every test, and LogCapture collects the log lines that tests count.
 * Argument building and version parsing are checked as pure functions. Starting, restarting,
 * backing off and stopping are checked through signals, /proc and the client's process id.
 */
#include "common/logcapture.h"
#include "common/tcprelay.h"
#include "common/testservices.h"
#include "common/unistreamdb.h"
#include "sources/unistream/qunistreamprovider.h"
#include "sources/unistream/xprocess.h"
#include "core/xsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <signal.h>

namespace {

int logLines(const QString &text)
{
    return LogCapture::linesWith(text).size();
}

int restartLines()
{
    // Counts the notice logged each time the tunnel restarts a lost client;
    // clientKilledIsRestartedOnce expects exactly one per kill.
    return logLines(QStringLiteral("SSH соединение с БД прервано. Перезапуск..."));
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file yields an empty array, so a comparison fails instead of the
    // test aborting.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A process that exists and is not a zombie.
bool alive(qint64 pid)
{
    // Zero and negative ids never name a process, and a missing /proc entry means the process is
    // gone.
    if (pid <= 0)
        return false;
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // The state letter follows the last ')' because the command name in parentheses may itself
    // hold spaces or ')'. For example, "123 (sleep) S 1 ..." gives "S 1 ...", which is alive,
    // while a 'Z' state is a zombie.
    return !QString::fromLatin1(f.readAll()).section(QLatin1Char(')'), -1).trimmed().startsWith(QLatin1Char('Z'));
}

} // namespace

// The tunnel against the loopback sshd, forwarding to the loopback Firebird.
class TestUnistreamTunnel : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Restored in cleanupTestCase, since initTestCase moves the working directory into m_dir.
    QString m_oldCwd;
    // Holds the twelve transfers that the scan tests expect back. It is released before the
    // working directory is restored.
    std::unique_ptr<UnistreamTestDb> m_db;

    static void set(const QString &key, const QVariant &value)
    {
        // Each call opens the INI file by its relative name, which resolves inside m_dir, and
        // writes one key. The temporary QSettings is destroyed at the end of the statement, so the
        // value is on disk before any tunnel reads its settings.
        QSettings(QString::fromLatin1(XSettings::fileName), QSettings::IniFormat).setValue(key, value);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_oldCwd = QDir::currentPath();
        // The relative settings file name now resolves inside the temporary directory.
        QDir::setCurrent(m_dir.path());
        qputenv("HOME", m_dir.path().toUtf8());
        // The client keeps its host key cache here, not in the user's.
        QDir(m_dir.path()).mkdir(QStringLiteral("putty"));
        // The client's host key cache lives under m_dir, so known hosts are not remembered from
        // one run to the next.
        qputenv("PUTTYDIR", m_dir.filePath(QStringLiteral("putty")).toUtf8());
        TELVIR_REQUIRE_SERVICE(TestServices::firebirdPort, "Firebird");
        TELVIR_REQUIRE_SERVICE(TestServices::sshPort, "sshd");
        QVERIFY2(!TestServices::sshHostKeyFingerprint().isEmpty(), "no host key fingerprint");

        m_db = std::make_unique<UnistreamTestDb>(QStringLiteral("tst_unistreamtunnel"));
        const QString error = m_db->create();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVector<UnistreamTestDb::Transfer> list;
        // Ids 1 to 12, in this order, are what scanThroughTunnel expects from the scan.
        for (quint64 id = 1; id <= 12; ++id) {
            UnistreamTestDb::Transfer t;
            t.id = id;
            list << t;
        }
        QVERIFY2(m_db->addTransfers(list), qPrintable(m_db->lastError()));
    }

    void cleanupTestCase()
    {
        m_db.reset();
        QDir::setCurrent(m_oldCwd);
    }

    void init()
    {
        LogCapture::install();
        // Deleting the file first means no key set by an earlier test, such as Tunnel/program,
        // carries over.
        QFile::remove(QString::fromLatin1(XSettings::fileName));
        set(QStringLiteral("Base/srvDB"), QStringLiteral("@127.0.0.1"));
        set(QStringLiteral("Base/pathDB"), m_db->path());
        set(QStringLiteral("Base/userId"), 0);
        set(QStringLiteral("Tunnel/host"), QString::fromLatin1(TestServices::host));
        set(QStringLiteral("Tunnel/port"), TestServices::sshPort);
        set(QStringLiteral("Tunnel/login"), QString::fromLatin1(TestServices::sshUser));
        set(QStringLiteral("Tunnel/password"), QString::fromLatin1(TestServices::sshPassword));
        set(QStringLiteral("Tunnel/hostKey"), TestServices::sshHostKeyFingerprint());
        set(QStringLiteral("Tunnel/program"), QStringLiteral("plink"));
        // Cleared after the settings are written, so the counts in a test body only see that
        // test's own lines.
        LogCapture::clear();
    }

    void cleanup()
    {
        LogCapture::uninstall();
    }

    // A stand-in SSH client: "-V" prints versionLine; otherwise it records its
    // arguments, and the mode and text of its password file, then waits.
    QString fakeClient(const QString &versionLine)
    {
        const QString path = m_dir.filePath(QStringLiteral("fake-plink"));
        // The old marker files are removed so that a test waiting for "args" sees the new client's
        // run and not a leftover.
        QFile::remove(m_dir.filePath(QStringLiteral("args")));
        QFile::remove(m_dir.filePath(QStringLiteral("mode")));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        // Only %1 and %2 are replaced by arg(), so the script's "stat -c %a" survives. exec sleep
        // keeps the process alive and silent, so it never reports a forward.
        f.write(QStringLiteral("#!/bin/sh\n"
                               "if [ \"$1\" = -V ]; then echo '%1'; exit 0; fi\n"
                               "prev=\n"
                               "for a in \"$@\"; do\n"
                               "  if [ \"$prev\" = -pwfile ]; then cat \"$a\" > '%2/secret'; stat -c %a \"$a\" > '%2/mode'; fi\n"
                               "  prev=$a\n"
                               "done\n"
                               "echo \"$@\" > '%2/args'\n"
                               "exec sleep 30\n")
                    .arg(versionLine, m_dir.path())
                    .toUtf8());
        f.close();
        // The file must be executable by its owner for the tunnel to run it as its client program.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    void clientArguments_data()
    {
        QTest::addColumn<QString>("hostKey");
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<QStringList>("expected");
        // The expected order is the shared head, then an optional -hostkey pair, then either
        // -pwfile with its path or -i with the key file, then login@host last.
        const QStringList head{"-ssh", "-batch", "-v", "-L", "33051:db.example:3050", "-N", "-P", "2022"};
        const QStringList password{"-pwfile", "/tmp/pw", "tun@gw.example"};
        QTest::newRow("without host key") << QString() << QString() << head + password;
        QTest::newRow("with host key") << "SHA256:abc" << QString()
                                       << head + QStringList{"-hostkey", "SHA256:abc"} + password;
        // With a key file, -i takes the place of -pwfile, so no password file is passed.
        QTest::newRow("key file") << QString() << "C:/keys/tun.ppk"
                                  << head + QStringList{"-i", "C:/keys/tun.ppk", "tun@gw.example"};
    }

    void clientArguments()
    {
        QFETCH(QString, hostKey);
        QFETCH(QString, keyFile);
        QFETCH(QStringList, expected);
        XSettings s;
        s.tunnelHost = QStringLiteral("gw.example");
        s.tunnelPort = 2022;
        s.tunnelLogin = QStringLiteral("tun");
        s.tunnelPassword = QStringLiteral("secret");
        s.tunnelHostKey = hostKey;
        s.tunnelKeyFile = keyFile;
        QCOMPARE(XProcess::clientArguments(s, QStringLiteral("db.example"), 33051, QStringLiteral("/tmp/pw")), expected);
    }

    void clientVersion_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("version");
        QTest::newRow("release") << "plink: Release 0.78\nBuild platform: 64-bit Unix\n" << "0.78";
        QTest::newRow("old release") << "plink: Release 0.76\n" << "0.76";
        // A pre-release keeps only the number before the colon, so "0.77:..." parses as 0.77.
        QTest::newRow("pre-release") << "plink: Pre-release 0.77:2022-05-01.abcdef\n" << "0.77";
        // A snapshot carries no release number, so the version is empty, as it is for no output at
        // all.
        QTest::newRow("snapshot") << "plink: Development snapshot 2023-01-01.abcdef\n" << "";
        QTest::newRow("nothing") << "" << "";
    }

    void clientVersion()
    {
        QFETCH(QString, output);
        QFETCH(QString, version);
        QCOMPARE(XProcess::clientVersion(output).toString(), version);
    }

    // "ps" shows no password: the real client finds it in a file of its
    // own, which is gone once the session is up.
    void passwordNotOnCommandLine()
    {
        TELVIR_REQUIRE_LINUX_SIDE("/proc of the SSH client");
        XProcess tunnel;
        tunnel.setHost(QStringLiteral("127.0.0.1"));
        QSignalSpy up(&tunnel, &XProcess::sigLinkIsUp);
        tunnel.start();
        QVERIFY(up.wait(15000));
        // /proc cmdline separates arguments with NUL bytes, so split('\0') yields each argument as
        // the client received it.
        const QList<QByteArray> args = readAll(QStringLiteral("/proc/%1/cmdline").arg(tunnel.clientPid())).split('\0');
        QVERIFY(!args.isEmpty());
        QVERIFY2(!args.contains(QByteArray(TestServices::sshPassword)), args.join(' ').constData());
        QVERIFY(!args.contains("-pw"));
        const int at = args.indexOf("-pwfile");
        // at > 0 keeps -pwfile from being taken as the program name, and at + 1 < size makes sure
        // a path follows it.
        QVERIFY(at > 0 && at + 1 < args.size());
        // By the time sigLinkIsUp fires, the password file named on the command line has already
        // been deleted.
        QVERIFY(!QFile::exists(QString::fromLocal8Bit(args.at(at + 1))));
        QCOMPARE(logLines(QStringLiteral("SSH соединение установлено.")), 1);
        tunnel.stop();
    }

    // The password file is the owner's alone; a client that only started
    // (and reported no forward) is no link.
    void passwordFileIsPrivate()
    {
        TELVIR_REQUIRE_LINUX_SIDE("a stand-in SSH client script");
        set(QStringLiteral("Tunnel/program"), fakeClient(QStringLiteral("plink: Release 0.78")));
        XProcess tunnel;
        tunnel.setHost(QStringLiteral("127.0.0.1"));
        tunnel.start();
        // The script writes "args" last, after "mode" and "secret", so once it exists the other
        // two are complete.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_dir.filePath(QStringLiteral("args"))), 10000);
        // stat -c %a prints the octal mode, and 600 means only the owner may read or write the
        // file.
        QCOMPARE(readAll(m_dir.filePath(QStringLiteral("mode"))).trimmed(), QByteArray("600"));
        QCOMPARE(readAll(m_dir.filePath(QStringLiteral("secret"))), QByteArray(TestServices::sshPassword));
        const QList<QByteArray> args = readAll(m_dir.filePath(QStringLiteral("args"))).trimmed().split(' ');
        const QString file = QString::fromLocal8Bit(args.value(args.indexOf("-pwfile") + 1));
        // The script never reports a forward, so after this wait the link must still be down and
        // nothing logged as established.
        QTest::qWait(300);
        QVERIFY(!tunnel.isLinkUp());
        QCOMPARE(logLines(QStringLiteral("SSH соединение установлено.")), 0);
        tunnel.stop();
        QVERIFY(!file.isEmpty());
        // The file is removed no later than stop(), even though the link never came up.
        QVERIFY(!QFile::exists(file));
    }

    // A client that would need the password on its command line is not run.
    void oldClientRefused()
    {
        TELVIR_REQUIRE_LINUX_SIDE("a stand-in SSH client script");
        set(QStringLiteral("Tunnel/program"), fakeClient(QStringLiteral("plink: Release 0.76")));
        XProcess tunnel;
        // Short pauses fit several restart attempts into the 500 ms wait below.
        tunnel.setRestartBackoff(100, 200, 10000);
        tunnel.setHost(QStringLiteral("127.0.0.1"));
        QSignalSpy errors(&tunnel, &XProcess::sigTunnelError);
        tunnel.start();
        QVERIFY(errors.wait(10000));
        QTest::qWait(500); // a few more attempts, one notice
        tunnel.stop();
        // Repeated refusals still raise only one sigTunnelError.
        QCOMPARE(errors.count(), 1);
        const QString text = errors.at(0).at(0).toString();
        // The message must name both 0.77 and the version found, 0.76.
        QVERIFY2(text.contains(QStringLiteral("0.77")) && text.contains(QStringLiteral("0.76")), qPrintable(text));
        // "args" is written only when the script runs past -V, so its absence shows the client was
        // asked only for its version.
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("args"))));
        QCOMPARE(logLines(QStringLiteral("SSH соединение установлено.")), 0);
    }

    // Something else listening on 33050 gets no connection, let alone the
    // database login: the cashier is told, and the tunnel and the database
    // connection move to another port.
    void foreignListenerIsRefused()
    {
        TcpBlackHole foreign(5000);
        // The foreign listener takes the tunnel's default local port before the provider scans.
        QVERIFY2(foreign.start(XProcess::localPort), "port 33050 is taken already");
        QUnistreamProvider p;
        QSignalSpy messages(&p, &QUnistreamProvider::sigErrorMessage);
        QList<quint64> ids;
        connect(&p, &QUnistreamProvider::sigStoreNewTransaction, this,
                [&ids](QVariant v) { ids << v.value<QProvider::transactionInfo>().tr_id; });
        p.scan();
        // Zero accepts means the tunnel never connected to the foreign listener, yet all 12
        // transfers still arrive through a different port.
        QCOMPARE(foreign.accepted(), 0);
        QCOMPARE(ids.size(), 12);
        QVERIFY(p.tunnelProcess().currentLocalPort() != XProcess::localPort);
        QCOMPARE(messages.count(), 1);
        // Exactly one error message is raised, and it names the port that was taken.
        QVERIFY(messages.at(0).at(0).toString().contains(QStringLiteral("33050")));
        p.stope();
    }

    void scanThroughTunnel()
    {
        QUnistreamProvider p;
        QList<quint64> ids;
        connect(&p, &QUnistreamProvider::sigStoreNewTransaction, this,
                [&ids](QVariant v) { ids << v.value<QProvider::transactionInfo>().tr_id; });
        p.scan();
        QList<quint64> expected;
        for (quint64 id = 1; id <= 12; ++id)
            expected << id;
        // Ids arrive in the same order they were added, 1 to 12.
        QCOMPARE(ids, expected);

        // An open connection is kept: no second client.
        const qint64 pid = p.tunnelProcess().clientPid();
        QVERIFY(alive(pid));
        // A second connect while the link is up reuses the running client, so the pid stays the
        // same.
        p.connectDB_Main();
        QCOMPARE(p.tunnelProcess().clientPid(), pid);

        p.stope();
        QVERIFY(!alive(pid));
        // After stope() the client is gone and clientPid() is reset to 0.
        QCOMPARE(p.tunnelProcess().clientPid(), qint64(0));
    }

    void clientKilledIsRestartedOnce()
    {
        XProcess tunnel;
        tunnel.setHost(QStringLiteral("127.0.0.1"));
        QSignalSpy up(&tunnel, &XProcess::sigLinkIsUp);
        QSignalSpy down(&tunnel, &XProcess::sigLinkIsDown);
        tunnel.start();
        QVERIFY(up.wait(15000));
        const qint64 first = tunnel.clientPid();
        QVERIFY(alive(first));

#ifdef Q_OS_WIN
        QProcess::execute(QStringLiteral("taskkill"), {QStringLiteral("/F"), QStringLiteral("/PID"), QString::number(first)});
#else
        ::kill(pid_t(first), SIGKILL);
#endif
        // The restart shows up as a second sigLinkIsUp, with one sigLinkIsDown and one restart
        // notice in between.
        QTRY_COMPARE_WITH_TIMEOUT(up.count(), 2, 15000);
        const qint64 second = tunnel.clientPid();
        QVERIFY(second != first);
        QVERIFY(alive(second));
        QVERIFY(!alive(first));
        QCOMPARE(down.count(), 1);
        QCOMPARE(restartLines(), 1);

        tunnel.stop();
        QVERIFY(!alive(second));
        QVERIFY(!tunnel.isLinkUp());
    }

    // A client that cannot even start (or dies at once) is retried with
    // growing pauses, not in a tight loop.
    void failingClientBacksOff()
    {
        set(QStringLiteral("Tunnel/program"), QStringLiteral("/bin/false"));
        XProcess tunnel;
        tunnel.setRestartBackoff(100, 400, 10000);
        QSignalSpy down(&tunnel, &XProcess::sigLinkIsDown);
        tunnel.setHost(QStringLiteral("127.0.0.1"));
        tunnel.start();
        QTest::qWait(1500); // pauses 100, 200, 400, 400...: about five exits
        tunnel.stop();
        // With pauses of 100, 200, 400 and 400 ms, about 1100 ms pass before the fifth exit. The
        // range 3 to 8 allows for timer jitter while ruling out a tight restart loop.
        QVERIFY2(down.count() >= 3 && down.count() <= 8, qPrintable(QString::number(down.count())));
        // stop() also ends the backoff, so no restart is left pending.
        QVERIFY(!tunnel.isRunning());
    }
};

// Runs without a GUI application object, since only event loops, processes and sockets are needed.
QTEST_GUILESS_MAIN(TestUnistreamTunnel)
#include "tst_unistreamtunnel.moc"
