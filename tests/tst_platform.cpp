/*
 * Qt Test cases for the Platform layer: the console codec picked for each version code, starting a
 * program elevated with its arguments, ending one child process without touching a sibling, and,
 * outside Windows, the program quitting cleanly on termination signals. Each test builds its own
 * fixtures, such as temporary folders, a script written to disk or child QProcess objects, and
 * checks what can be seen afterwards: a marker file's text or a process state. Data-driven cases
 * pair a _data slot, which adds rows, with a test slot that reads each row through QFETCH.
 */
#include "platform/elevatedlaunch.h"
#include "platform/platform.h"

#include <QDir>
#include <QStandardPaths>
#include <QFileInfo>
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
    // Rows pair a version code with the expected codec name; every code outside the CP866 rows,
    // including the unlisted 0x1234, expects Windows-1251.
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
        // Looking up the expected codec by name and comparing canonical names lets an alias
        // resolve to the same codec; the QVERIFY fails early if this Qt build lacks the codec.
        QTextCodec *expected = QTextCodec::codecForName(codec);
        QVERIFY(expected);
        QTextCodec *actual = Platform::consoleCodecForWindowsVersion(version);
        QVERIFY(actual);
        QCOMPARE(actual->name(), expected->name());
    }

    // Only checks that some codec is returned, whatever the host system.
    void consoleCodecExists() { QVERIFY(Platform::consoleCodec()); }

    // The installer is started through the platform's elevated launch with
    // its arguments; here a small script stands in for it and writes them down.
    void elevatedLaunchStartsProgramWithArguments()
    {
        // QTemporaryDir replaces the XXXXXX with random characters; the non-ASCII folder name
        // checks that the path reaches the launched script intact.
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/Обновление тест-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString marker = dir.filePath(QStringLiteral("started.txt"));
#ifdef Q_OS_WIN
        const QString program = dir.filePath(QStringLiteral("setup.bat"));
        // %~dp0: the script's own folder, so no path text has to survive
        // the console's code page.
        const QByteArray script = "@echo %* > \"%~dp0started.txt\"\r\n";
#else
        if (!QStandardPaths::findExecutable(QStringLiteral("pkexec")).isEmpty())
            QSKIP("pkexec would ask for a password here");
        const QString program = dir.filePath(QStringLiteral("setup.sh"));
        // The script writes its arguments, joined by spaces, to the marker, whose path is embedded
        // as UTF-8.
        const QByteArray script = "#!/bin/sh\necho \"$@\" > '" + marker.toUtf8() + "'\n";
#endif
        QFile f(program);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(script);
        f.close();
        QVERIFY(Platform::launchElevated(program, {QStringLiteral("/SILENT"), QStringLiteral("/SUPPRESSMSGBOXES")}));
        // Polls for up to 30 seconds, because launching returns before the script has run; a size
        // above zero means echo has written.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(marker).size() > 0, 30000);
        QFile written(marker);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // trimmed() drops the trailing newline, and on Windows also the space that echo leaves
        // before the redirection.
        QCOMPARE(written.readAll().trimmed(), QByteArray("/SILENT /SUPPRESSMSGBOXES"));
    }

    // Ending a child ends that process only, never another of the same name.
    void endProcessEndsOnlyItsOwnChild()
    {
#ifdef Q_OS_WIN
        // Waits for a key that never comes.
        const QString program = QStringLiteral("cmd.exe");
        const QStringList args{QStringLiteral("/c"), QStringLiteral("pause")};
#else
        const QString program = QStringLiteral("sleep");
        const QStringList args{QStringLiteral("300")};
#endif
        QProcess mine;
        QProcess other;
        // Both children run the same program, so they share a process name.
        for (QProcess *p : {&mine, &other}) {
            p->start(program, args);
            QVERIFY2(p->waitForStarted(10000), qPrintable(p->errorString()));
        }
        Platform::endProcess(mine);
        // endProcess must have stopped the child by the time it returns, since no further wait
        // happens here.
        QCOMPARE(mine.state(), QProcess::NotRunning);
        QCOMPARE(other.state(), QProcess::Running);
        // Cleanup, so the sibling does not outlive the test.
        other.kill();
        other.waitForFinished(10000);
    }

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
        // A fresh HOME makes the program start with empty settings; offscreen needs no display,
        // and stderr logging sends log lines into the merged channel read below.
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
        // Output is accumulated across reads, so a marker split between two reads still matches.
        QTRY_VERIFY_WITH_TIMEOUT((output += telvir.readAll()).contains("QContactProvider::scan()"), 30000);
        ::kill(pid_t(telvir.processId()), sig);
        const bool ended = telvir.waitForFinished(30000);
        // The child is killed before the QVERIFY, because a failing QVERIFY returns at once and
        // would leave it running.
        if (!ended) {
            telvir.kill();
            telvir.waitForFinished();
        }
        QVERIFY2(ended, "the program ignored the signal");
        // A normal exit with code 0 means the program handled the signal and quit by itself,
        // rather than being ended by the signal, which Qt reports as CrashExit.
        QCOMPARE(telvir.exitStatus(), QProcess::NormalExit);
        QCOMPARE(telvir.exitCode(), 0);
    }
#endif
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
