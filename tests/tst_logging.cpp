/*
 * Checks the logging path. formatMessageLine builds the line "[date time.ms]: app|Type: message".
 * telvirMessageHandler, once installed, prints that line to standard output and, after
 * setMessageLogger, to a QLogger as well. QLogger writes to one "protocol-warden-yyyyMMdd.log"
 * file per day inside a folder, taking the date from the clock function passed to it. It switches
 * files at midnight, retries a failed open on the next write, removes dated files past an age, and
 * can send XML to a separate device. The tests capture standard output through file descriptors
 * and fork a child to watch a fatal message abort.
 */
#include "platform/messagehandler.h"
#include "platform/qlogger.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>
#ifndef Q_OS_WIN
#include <sys/resource.h>
#include <sys/wait.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

// Line ends as the platform writes text files ("\r\n" on Windows) read as "\n".
QByteArray readAll(const QString &path)
{
    // An unreadable file gives an empty array, so the comparisons that use it fail instead of
    // crashing.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().replace("\r\n", "\n") : QByteArray();
}

// Runs fn with standard output redirected into a file and returns what it printed.
template<typename Fn>
QByteArray captureStdout(const QString &capturePath, Fn fn)
{
    // Flushing before the redirect keeps earlier buffered output out of the capture, and flushing
    // after fn makes sure fn's output lands in the file before the saved descriptor is restored.
    fflush(stdout);
    const int saved = dup(fileno(stdout));
    FILE *capture = fopen(QFile::encodeName(capturePath).constData(), "w");
    dup2(fileno(capture), fileno(stdout));
    fn();
    fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    fclose(capture);
    return readAll(capturePath);
}

// A fixed time makes the line prefix "[20240131 09:05:07.123]" and the file date "20240131"
// predictable.
const QDateTime kExampleTime(QDate(2024, 1, 31), QTime(9, 5, 7, 123));

QStringList sortedLines(const QByteArray &text)
{
    // Lines from two threads interleave, so sorting gives them a fixed order, and SkipEmptyParts
    // drops the empty piece after the final "\n".
    QStringList lines = QString::fromLocal8Bit(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

} // namespace

class TestLogging : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void lineFormat_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("expected");
        QTest::newRow("warning") << int(QtWarningMsg) << "prog"
                                 << "[20240131 09:05:07.123]: prog|Warning: abc";
        QTest::newRow("debug") << int(QtDebugMsg) << "prog" << "[20240131 09:05:07.123]: prog|Debug: abc";
        QTest::newRow("critical") << int(QtCriticalMsg) << "prog"
                                  << "[20240131 09:05:07.123]: prog|Critical: abc";
        // A fatal message omits its type word, and an empty app name omits the "app|" part.
        QTest::newRow("fatal has no prefix") << int(QtFatalMsg) << "prog" << "[20240131 09:05:07.123]: prog|abc";
        QTest::newRow("no app name") << int(QtWarningMsg) << "" << "[20240131 09:05:07.123]: Warning: abc";
        QTest::newRow("no app name, fatal") << int(QtFatalMsg) << "" << "[20240131 09:05:07.123]: abc";
    }
    void lineFormat()
    {
        QFETCH(int, type);
        QFETCH(QString, app);
        QFETCH(QString, expected);
        QCOMPARE(formatMessageLine(QtMsgType(type), QStringLiteral("abc"), app, kExampleTime), expected);
    }

    void handlerWritesOneLineToStandardOutput()
    {
        // The handler is installed only inside the capture and the previous handler is put back,
        // so later tests log as before.
        const QByteArray out = captureStdout(m_dir.filePath(QStringLiteral("stdout.txt")), [] {
            const QtMessageHandler previous = qInstallMessageHandler(telvirMessageHandler);
            qWarning("abc");
            qInstallMessageHandler(previous);
        });
        const QRegularExpression line(QStringLiteral(
            "^\\[\\d{8} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]: tst_logging\\|Warning: abc\\n$"));
        QVERIFY2(line.match(QString::fromLocal8Bit(out)).hasMatch(), out.constData());
    }

    void loggerCreatesFolderAndAppendsToTheDayFile()
    {
        // None of these nested folders exist yet, so the logger has to create them.
        const QString folder = m_dir.filePath(QStringLiteral("append/Delvano2/Warden/logs"));
        const QString file = folder + QStringLiteral("/protocol-warden-20240131.log");
        QLogger first(folder, [] { return kExampleTime; });
        QCOMPARE(first.fileName(), file);
        first.write(QStringLiteral("первая"));

        // A second logger of the same day keeps what is already there.
        QLogger second(folder + QLatin1Char('/'), [] { return kExampleTime; });
        second.write(QStringLiteral("second"));
        // Each write appends one "\n", and the Cyrillic text is stored as UTF-8.
        QCOMPARE(QString::fromUtf8(readAll(file)), QStringLiteral("первая\nsecond\n"));
    }

    void writesAcrossMidnightGoToTwoFiles()
    {
        const QString folder = m_dir.filePath(QStringLiteral("midnight"));
        // This is one millisecond before midnight, and the next time is two milliseconds later.
        QDateTime now(QDate(2024, 1, 31), QTime(23, 59, 59, 999));
        QLogger logger(folder, [&now] { return now; });
        logger.write(QStringLiteral("before"));
        now = QDateTime(QDate(2024, 2, 1), QTime(0, 0, 0, 1));
        logger.write(QStringLiteral("after"));

        QCOMPARE(readAll(folder + QStringLiteral("/protocol-warden-20240131.log")), QByteArray("before\n"));
        QCOMPARE(readAll(folder + QStringLiteral("/protocol-warden-20240201.log")), QByteArray("after\n"));
        // fileName() follows the date of the latest write.
        QCOMPARE(logger.fileName(), folder + QStringLiteral("/protocol-warden-20240201.log"));
    }

    void fileNotOpenedAtConstructionIsRetriedByFirstWrite()
    {
        const QString folder = m_dir.filePath(QStringLiteral("retry"));
        const QString file = folder + QStringLiteral("/protocol-warden-20240131.log");
        // A folder in the file's place makes the open fail, even for root.
        QVERIFY(QDir().mkpath(file));
        QLogger logger(folder, [] { return kExampleTime; });
        QVERIFY(QDir(file).removeRecursively());
        // Same day, but the failed open left the date unset, so this reopens.
        logger.write(QStringLiteral("kept"));
        QCOMPARE(readAll(file), QByteArray("kept\n"));
    }

    void linesOfTwoThreadsLandWholeInTheFile()
    {
        QLogger logger(m_dir.filePath(QStringLiteral("threads")), [] { return kExampleTime; });
        // 2000 lines of over 200 characters per thread make overlapping writes likely.
        constexpr int perThread = 2000;
        const QByteArray out = captureStdout(m_dir.filePath(QStringLiteral("threads.txt")), [&logger] {
            const QtMessageHandler previous = qInstallMessageHandler(telvirMessageHandler);
            // With a logger set, each message goes to standard output and to the file.
            setMessageLogger(&logger);
            // Both threads wait at the gate, so their writes overlap.
            QSemaphore ready;
            QSemaphore go;
            auto emitLines = [&ready, &go](char tag) {
                ready.release();
                go.acquire();
                for (int i = 0; i < perThread; ++i)
                    qWarning("%c %04d %s", tag, i, QByteArray(200, tag).constData());
            };
            std::unique_ptr<QThread> a(QThread::create(emitLines, 'a'));
            std::unique_ptr<QThread> b(QThread::create(emitLines, 'b'));
            a->start();
            b->start();
            // Each thread releases ready and blocks on go, so once both have arrived, releasing
            // two go permits starts them together.
            ready.acquire(2);
            go.release(2);
            a->wait();
            b->wait();
            // The logger is detached before the handler is restored, so no message reaches it
            // after this point.
            setMessageLogger(nullptr);
            qInstallMessageHandler(previous);
        });

        const QStringList lines = sortedLines(readAll(logger.fileName()));
        QCOMPARE(lines.size(), 2 * perThread);
        // The back-reference \1{200} requires 200 copies of the line's own tag, so a line mixed
        // with the other thread's text fails to match.
        const QRegularExpression whole(QStringLiteral(
            "^\\[\\d{8} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]: tst_logging\\|Warning: ([ab]) (\\d{4}) \\1{200}$"));
        QStringList seen;
        for (const QString &l : lines) {
            const QRegularExpressionMatch m = whole.match(l);
            QVERIFY2(m.hasMatch(), qPrintable(l));
            seen << m.captured(1) + m.captured(2);
        }
        // Every line of each thread once: none lost, none twice.
        QStringList expected;
        // The list is built as "a0000" to "a1999", then "b0000" to "b1999", which is already in
        // sorted order.
        for (const char *tag : {"a", "b"}) {
            for (int i = 0; i < perThread; ++i)
                expected << QLatin1String(tag) + QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
        }
        seen.sort();
        QCOMPARE(seen, expected);
        // The file gets the very lines standard output gets.
        QCOMPARE(sortedLines(out), lines);
    }

    void removeOlderThan_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("kept");
        // Today is 2024-03-31; 60 days before is 2024-01-31.
        QTest::newRow("61 days old") << 60 << "protocol-warden-20240130.log" << false;
        QTest::newRow("a year old") << 60 << "protocol-warden-20230331.log" << false;
        // Exactly 60 days old is kept, so only dates before 2024-01-31 are removed.
        QTest::newRow("60 days old") << 60 << "protocol-warden-20240131.log" << true;
        QTest::newRow("yesterday") << 60 << "protocol-warden-20240330.log" << true;
        QTest::newRow("later than today") << 60 << "protocol-warden-20240401.log" << true;
        QTest::newRow("2 days old, 1 day kept") << 1 << "protocol-warden-20240329.log" << false;
        // Zero days turns removal off.
        QTest::newRow("0 days keeps all") << 0 << "protocol-warden-20200101.log" << true;
        // Only names with this program's prefix, eight digits that form a real date and a ".log"
        // ending are candidates; month 13 is not a date.
        QTest::newRow("other program") << 60 << "protocol-other-20200101.log" << true;
        QTest::newRow("other extension") << 60 << "protocol-warden-20200101.log.bak" << true;
        QTest::newRow("not a date") << 60 << "protocol-warden-20201341.log" << true;
        QTest::newRow("not eight digits") << 60 << "protocol-warden-2020010.log" << true;
        QTest::newRow("no date") << 60 << "protocol-warden-.log" << true;
    }
    void removeOlderThan()
    {
        QFETCH(int, days);
        QFETCH(QString, name);
        QFETCH(bool, kept);
        // The data tag gives each row its own folder, so one row's file does not affect another
        // row's count.
        const QString folder = m_dir.filePath(QStringLiteral("old/") + QLatin1String(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(folder));
        const QString file = folder + QLatin1Char('/') + name;
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();

        QLogger logger(folder, [] { return QDateTime(QDate(2024, 3, 31), QTime(8, 0)); });
        // The return value is the number of files removed.
        QCOMPARE(logger.removeOlderThan(days), kept ? 0 : 1);
        QCOMPARE(QFile::exists(file), kept);
        // The logger's own file for today must survive the cleanup.
        QVERIFY(QFile::exists(logger.fileName()));
    }

#ifndef Q_OS_WIN // a forked child; Windows has none
    void fatalLineIsInTheFileBeforeTheAbort()
    {
        QLogger logger(m_dir.filePath(QStringLiteral("fatal")), [] { return kExampleTime; });
        const QString capture = m_dir.filePath(QStringLiteral("fatal.txt"));
        // Flushing before fork stops buffered output from being printed by both processes.
        fflush(stdout);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The abort is expected: no core file, and QtTest's crash handler stays out.
            const rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
#ifdef Q_OS_LINUX
            prctl(PR_SET_DUMPABLE, 0);
#endif
            // Restoring the default SIGABRT action lets the abort end the child instead of
            // reaching QtTest's handler.
            std::signal(SIGABRT, SIG_DFL);
            FILE *out = fopen(QFile::encodeName(capture).constData(), "w");
            dup2(fileno(out), fileno(stdout));
            qInstallMessageHandler(telvirMessageHandler);
            setMessageLogger(&logger);
            qFatal("last words");
            // _exit skips the child's copy of QtTest cleanup if qFatal ever returns.
            _exit(0); // not reached
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        // The child must have been killed by SIGABRT, after the line was written.
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGABRT);
        const QRegularExpression line(QStringLiteral(
            "^\\[\\d{8} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]: tst_logging\\|last words\\n$"));
        const QByteArray logged = readAll(logger.fileName());
        QVERIFY2(line.match(QString::fromLocal8Bit(logged)).hasMatch(), logged.constData());
        // The captured standard output must hold exactly the line the file holds.
        QCOMPARE(readAll(capture), logged);
    }
#endif

    void writeXmlUsesWindows1251()
    {
        QLogger logger(m_dir.filePath(QStringLiteral("xml")), [] { return kExampleTime; });
        // No XML output device is set yet, so this write must be harmless.
        logger.writeXML(QStringLiteral("nothing attached")); // must not crash
        QBuffer xml;
        xml.open(QIODevice::WriteOnly);
        logger.setXmlOutput(&xml);
        logger.writeXML(QStringLiteral("<a>Тест</a>"));
        // The text is encoded as Windows-1251 with a "\n" appended.
        QCOMPARE(xml.data(), QTextCodec::codecForName("Windows-1251")->fromUnicode(QStringLiteral("<a>Тест</a>\n")));
    }
};

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
