#include "platform/messagehandler.h"
#include "platform/qlogger.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs fn with standard output redirected into a file and returns what it printed.
template<typename Fn>
QByteArray captureStdout(const QString &capturePath, Fn fn)
{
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

const QDateTime kExampleTime(QDate(2024, 1, 31), QTime(9, 5, 7, 123));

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
        const QString folder = m_dir.filePath(QStringLiteral("append/Delvano2/Warden/logs"));
        const QString file = folder + QStringLiteral("/protocol-warden-20240131.log");
        QLogger first(folder, [] { return kExampleTime; });
        QCOMPARE(first.fileName(), file);
        first.write(QStringLiteral("первая"));

        // A second logger of the same day keeps what is already there.
        QLogger second(folder + QLatin1Char('/'), [] { return kExampleTime; });
        second.write(QStringLiteral("second"));
        QCOMPARE(QString::fromLocal8Bit(readAll(file)), QStringLiteral("первая\nsecond\n"));
    }

    void writesAcrossMidnightGoToTwoFiles()
    {
        const QString folder = m_dir.filePath(QStringLiteral("midnight"));
        QDateTime now(QDate(2024, 1, 31), QTime(23, 59, 59, 999));
        QLogger logger(folder, [&now] { return now; });
        logger.write(QStringLiteral("before"));
        now = QDateTime(QDate(2024, 2, 1), QTime(0, 0, 0, 1));
        logger.write(QStringLiteral("after"));

        QCOMPARE(readAll(folder + QStringLiteral("/protocol-warden-20240131.log")), QByteArray("before\n"));
        QCOMPARE(readAll(folder + QStringLiteral("/protocol-warden-20240201.log")), QByteArray("after\n"));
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

    void writeXmlUsesWindows1251()
    {
        QLogger logger(m_dir.filePath(QStringLiteral("xml")), [] { return kExampleTime; });
        logger.writeXML(QStringLiteral("nothing attached")); // must not crash
        QBuffer xml;
        xml.open(QIODevice::WriteOnly);
        logger.setXmlOutput(&xml);
        logger.writeXML(QStringLiteral("<a>Тест</a>"));
        QCOMPARE(xml.data(), QTextCodec::codecForName("Windows-1251")->fromUnicode(QStringLiteral("<a>Тест</a>\n")));
    }
};

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
