#include "platform/platform.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#ifndef Q_OS_WIN
#include <csignal>
#endif

class TestPlatform : public QObject
{
    Q_OBJECT
private slots:
    void consoleCodecByWindowsVersion_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QByteArray>("codec");
        QTest::newRow("Win32s") << 0x01 << QByteArray("CP866");
        QTest::newRow("95") << 0x02 << QByteArray("CP866");
        QTest::newRow("98") << 0x03 << QByteArray("CP866");
        QTest::newRow("NT") << 0x10 << QByteArray("CP866");
        QTest::newRow("2000") << 0x20 << QByteArray("CP866");
        QTest::newRow("XP") << 0x30 << QByteArray("CP866");
        QTest::newRow("ME") << 0x04 << QByteArray("Windows-1251");
        QTest::newRow("2003") << 0x40 << QByteArray("Windows-1251");
        QTest::newRow("Vista") << 0x80 << QByteArray("Windows-1251");
        QTest::newRow("7") << 0xa0 << QByteArray("Windows-1251");
        QTest::newRow("10") << 0xc0 << QByteArray("Windows-1251");
        QTest::newRow("unknown") << 0x1234 << QByteArray("Windows-1251");
    }
    void consoleCodecByWindowsVersion()
    {
        QFETCH(int, version);
        QFETCH(QByteArray, codec);
        QTextCodec *expected = QTextCodec::codecForName(codec);
        QVERIFY(expected);
        QTextCodec *actual = Platform::consoleCodecForWindowsVersion(version);
        QVERIFY(actual);
        QCOMPARE(actual->name(), expected->name());
    }

    void consoleCodecExists() { QVERIFY(Platform::consoleCodec()); }

#ifndef Q_OS_WIN
    // The database client library catches SIGINT and SIGTERM; the program
    // must still end on them (Ctrl+C in a terminal, a session ending).
    void terminationSignalEndsProgram_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void terminationSignalEndsProgram()
    {
        QFETCH(int, sig);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcess telvir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
        telvir.setProcessEnvironment(env);
        telvir.setWorkingDirectory(home.path());
        telvir.setProcessChannelMode(QProcess::MergedChannels);
        telvir.start(QStringLiteral(TELVIR_EXECUTABLE), QStringList());
        QVERIFY2(telvir.waitForStarted(), qPrintable(telvir.errorString()));
        // The first database attempt has loaded the client library by the
        // time the Contact scan follows it.
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += telvir.readAll()).contains("QContactProvider::scan()"), 30000);
        ::kill(pid_t(telvir.processId()), sig);
        const bool ended = telvir.waitForFinished(30000);
        if (!ended) {
            telvir.kill();
            telvir.waitForFinished();
        }
        QVERIFY2(ended, "the program ignored the signal");
        QCOMPARE(telvir.exitStatus(), QProcess::NormalExit);
        QCOMPARE(telvir.exitCode(), 0);
    }
#endif
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
