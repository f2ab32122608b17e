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

QMutex g_logMutex;
QStringList g_log;
QtMessageHandler g_previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    {
        QMutexLocker lock(&g_logMutex);
        g_log << msg;
    }
    if (g_previous)
        g_previous(type, context, msg);
}

int restartLines()
{
    QMutexLocker lock(&g_logMutex);
    return g_log.filter(QStringLiteral("SSH соединение с БД прервано. Перезапуск...")).size();
}

// A process that exists and is not a zombie.
bool alive(qint64 pid)
{
    if (pid <= 0)
        return false;
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return !QString::fromLatin1(f.readAll()).section(QLatin1Char(')'), -1).trimmed().startsWith(QLatin1Char('Z'));
}

} // namespace

// The tunnel against the loopback sshd, forwarding to the loopback Firebird.
class TestUnistreamTunnel : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_oldCwd;
    std::unique_ptr<UnistreamTestDb> m_db;

    static void set(const QString &key, const QVariant &value)
    {
        QSettings(QString::fromLatin1(XSettings::fileName), QSettings::IniFormat).setValue(key, value);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_oldCwd = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        qputenv("HOME", m_dir.path().toUtf8());
        // The client keeps its host key cache here, not in the user's.
        QDir(m_dir.path()).mkdir(QStringLiteral("putty"));
        qputenv("PUTTYDIR", m_dir.filePath(QStringLiteral("putty")).toUtf8());
        TELVIR_REQUIRE_SERVICE(TestServices::firebirdPort, "Firebird");
        TELVIR_REQUIRE_SERVICE(TestServices::sshPort, "sshd");
        QVERIFY2(!TestServices::sshHostKeyFingerprint().isEmpty(), "no host key fingerprint");

        m_db = std::make_unique<UnistreamTestDb>(QStringLiteral("tst_unistreamtunnel"));
        const QString error = m_db->create();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVector<UnistreamTestDb::Transfer> list;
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
        QMutexLocker lock(&g_logMutex);
        g_log.clear();
    }

    void clientArguments_data()
    {
        QTest::addColumn<QString>("hostKey");
        QTest::addColumn<QStringList>("expected");
        const QStringList head{"-ssh", "-batch", "-L", "33050:db.example:3050", "-N", "-P", "2022"};
        const QStringList tail{"tun@gw.example", "-pw", "secret"};
        QTest::newRow("without host key") << QString() << head + tail;
        QTest::newRow("with host key") << "SHA256:abc" << head + QStringList{"-hostkey", "SHA256:abc"} + tail;
    }

    void clientArguments()
    {
        QFETCH(QString, hostKey);
        QFETCH(QStringList, expected);
        XSettings s;
        s.tunnelHost = QStringLiteral("gw.example");
        s.tunnelPort = 2022;
        s.tunnelLogin = QStringLiteral("tun");
        s.tunnelPassword = QStringLiteral("secret");
        s.tunnelHostKey = hostKey;
        QCOMPARE(XProcess::clientArguments(s, QStringLiteral("db.example")), expected);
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
        QCOMPARE(ids, expected);

        // An open connection is kept: no second client.
        const qint64 pid = p.tunnelProcess().clientPid();
        QVERIFY(alive(pid));
        p.connectDB_Main();
        QCOMPARE(p.tunnelProcess().clientPid(), pid);

        p.stope();
        QVERIFY(!alive(pid));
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

        g_previous = qInstallMessageHandler(collect);
#ifdef Q_OS_WIN
        QProcess::execute(QStringLiteral("taskkill"), {QStringLiteral("/F"), QStringLiteral("/PID"), QString::number(first)});
#else
        ::kill(pid_t(first), SIGKILL);
#endif
        QTRY_COMPARE_WITH_TIMEOUT(up.count(), 2, 15000);
        qInstallMessageHandler(g_previous);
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
        QVERIFY2(down.count() >= 3 && down.count() <= 8, qPrintable(QString::number(down.count())));
        QVERIFY(!tunnel.isRunning());
    }
};

QTEST_GUILESS_MAIN(TestUnistreamTunnel)
#include "tst_unistreamtunnel.moc"
