// Checks the loopback test services that scripts/services.sh starts, and the
// helpers of tests/common, so a broken service shows up here first.
#include "common/testservices.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Sends `request` (may be empty) and reads until `done` matches or timeout.
QByteArray talk(int port, const QByteArray &request, const QRegularExpression &done, int timeoutMs = 5000)
{
    // Connects to the shared test host; `done` is tried against everything read so far, decoded as
    // Latin-1, so one pattern can span several reads.
    QTcpSocket s;
    s.connectToHost(QString::fromLatin1(TestServices::host), quint16(port));
    // A failed connect returns an empty array, which then fails the callers' prefix checks.
    if (!s.waitForConnected(timeoutMs))
        return QByteArray();
    if (!request.isEmpty())
        s.write(request);
    QByteArray got;
    QElapsedTimer t;
    t.start();
    // Polls in 200 ms steps so the timeout is checked often; stops on a match, on the timeout, or
    // when a poll brings nothing and the socket has left the connected state.
    while (t.elapsed() < timeoutMs && !done.match(QString::fromLatin1(got)).hasMatch()) {
        if (s.waitForReadyRead(200))
            got += s.readAll();
        else if (s.state() != QAbstractSocket::ConnectedState)
            break;
    }
    // Takes any bytes still buffered when the loop ends, such as those left after the peer closed.
    got += s.readAll();
    return got;
}

// Logs in with USER/PASS and returns the server's replies.
QByteArray ftpLogin(int port, const QByteArray &user, const QByteArray &password)
{
    QTcpSocket s;
    s.connectToHost(QString::fromLatin1(TestServices::host), quint16(port));
    if (!s.waitForConnected(3000))
        return QByteArray();
    QByteArray got;
    // Waits up to 5 s for a whole reply line, then returns whatever readLine gives, empty if
    // nothing came; each line read is also appended to `got`.
    auto readLine = [&]() {
        QElapsedTimer t;
        t.start();
        while (!s.canReadLine() && t.elapsed() < 5000)
            s.waitForReadyRead(200);
        QByteArray l = s.readLine();
        got += l;
        return l;
    };
    // The banner is read first so each later read lines up with the reply to the command just
    // sent; `got` ends as banner, USER reply, PASS reply, which is why callers look for "\n230"
    // and not a leading 230.
    readLine(); // banner
    s.write("USER " + user + "\r\n");
    readLine();
    s.write("PASS " + password + "\r\n");
    readLine();
    s.write("QUIT\r\n");
    // QUIT's reply is never read; waiting for the write lets the command leave before the socket
    // is destroyed at return.
    s.waitForBytesWritten(1000);
    return got;
}

QString servicesScript()
{
    // Reads the script from the source tree; an unreadable file gives an empty string, which
    // constantsEqualTheScript rejects before any comparison.
    QFile f(QStringLiteral(TELVIR_SOURCE_DIR "/scripts/services.sh"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TestTestServices : public QObject
{
    Q_OBJECT

private slots:
    void constantsEqualTheScript()
    {
        TELVIR_REQUIRE_LINUX_SIDE("scripts/services.sh");
        const QString script = servicesScript();
        QVERIFY(!script.isEmpty());
        // Takes the text after NAME= on a line of its own, up to the first whitespace, with double
        // quotes removed: `NAME="x"` yields `x`, and a name the script lacks yields an empty
        // string.
        auto value = [&](const char *name) {
            QRegularExpression re(QStringLiteral("^%1=(\\S+)$").arg(QLatin1String(name)),
                                  QRegularExpression::MultilineOption);
            return re.match(script).captured(1).remove(QLatin1Char('"'));
        };
        using namespace TestServices;
        QCOMPARE(value("HOST"), QString::fromLatin1(host));
        QCOMPARE(value("RUN"), QString::fromLatin1(runDir));
        QCOMPARE(value("FB_PORT").toInt(), firebirdPort);
        // Only the user name is compared ignoring case.
        QCOMPARE(value("FB_USER").toLower(), QString::fromLatin1(firebirdUser).toLower());
        QCOMPARE(value("FB_PASSWORD"), QString::fromLatin1(firebirdPassword));
        // Any $RUN in the script value is replaced with runDir before it is compared with the
        // constant path.
        QCOMPARE(value("FB_DATA").replace(QStringLiteral("$RUN"), QString::fromLatin1(runDir)),
                 QString::fromLatin1(firebirdDataDir));
        QCOMPARE(value("FTP_PORT").toInt(), ftpPort);
        QCOMPARE(value("FTP_USER"), QString::fromLatin1(ftpUser));
        QCOMPARE(value("FTP_PASSWORD"), QString::fromLatin1(ftpPassword));
        QCOMPARE(value("FTP_ROOT").replace(QStringLiteral("$RUN"), QString::fromLatin1(runDir)),
                 QString::fromLatin1(ftpRoot));
        QCOMPARE(value("SSH_PORT").toInt(), sshPort);
        QCOMPARE(value("SSH_USER"), QString::fromLatin1(sshUser));
        QCOMPARE(value("SSH_PASSWORD"), QString::fromLatin1(sshPassword));
        // The host key fingerprint file sits in the SSH directory under the fixed name
        // hostkey.fingerprint.
        QCOMPARE(value("SSH_DIR").replace(QStringLiteral("$RUN"), QString::fromLatin1(runDir))
                     + QStringLiteral("/hostkey.fingerprint"),
                 QString::fromLatin1(sshHostKeyFile));
        QCOMPARE(value("HTTP_PORT").toInt(), httpPort);
        QCOMPARE(value("HTTP_NORANGES_PORT").toInt(), httpNoRangesPort);
        QCOMPARE(value("HTTP_ROOT").replace(QStringLiteral("$RUN"), QString::fromLatin1(runDir)),
                 QString::fromLatin1(httpRoot));
        QVERIFY(QFile::exists(TestServices::ftpServerScript()));
        // firebirdDatabase joins host, a colon, the data directory and the file name.
        QCOMPARE(TestServices::firebirdDatabase(QStringLiteral("x.fdb")),
                 QStringLiteral("127.0.0.1:/tmp/telvir-services/fbdata/x.fdb"));
    }

    void firebird()
    {
        TELVIR_REQUIRE_FIREBIRD();
        QVERIFY(QFileInfo(QString::fromLatin1(TestServices::firebirdDataDir)).isDir());
    }

    void ftp()
    {
        TELVIR_REQUIRE_SERVICE(TestServices::ftpPort, "FTP");
        const QByteArray got = ftpLogin(TestServices::ftpPort, TestServices::ftpUser, TestServices::ftpPassword);
        // A 230 line after the banner means the login went through; the whole exchange becomes the
        // failure message.
        QVERIFY2(got.contains("\n230"), got.constData());
        QVERIFY(QFileInfo(QString::fromLatin1(TestServices::ftpRoot)).isDir());
    }

    void ssh()
    {
        TELVIR_REQUIRE_SERVICE(TestServices::sshPort, "SSH");
        // Sends nothing and reads until the first newline, the server's identification line.
        const QByteArray banner = talk(TestServices::sshPort, QByteArray(), QRegularExpression(QStringLiteral("\n")));
        QVERIFY2(banner.startsWith("SSH-2.0-"), banner.constData());
        QVERIFY(TestServices::sshHostKeyFingerprint().startsWith(QLatin1String("SHA256:")));
    }

    void httpRanges_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("ranges");
        QTest::newRow("ranges") << TestServices::httpPort << true;
        QTest::newRow("no ranges") << TestServices::httpNoRangesPort << false;
    }
    void httpRanges()
    {
        QFETCH(int, port);
        QFETCH(bool, ranges);
        TELVIR_REQUIRE_SERVICE(port, "HTTP");
        // The port is part of the file name so the two rows use separate files in the shared root.
        const QString name = QStringLiteral("tst_testservices-%1.txt").arg(port);
        const QString path = QString::fromLatin1(TestServices::httpRoot) + QLatin1Char('/') + name;
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Ten known bytes, so the range 2-4 must come back as exactly "234".
            f.write("0123456789");
        }
        const QRegularExpression endOfHead(QStringLiteral("\r\n\r\n"));
        // HEAD is read only up to the blank line that ends the header block.
        const QByteArray head = talk(port,
                                     "HEAD /" + name.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                                     endOfHead);
        QVERIFY2(head.startsWith("HTTP/1.1 200"), head.constData());
        // Only the server on httpPort may advertise byte ranges.
        QCOMPARE(head.toLower().contains("accept-ranges: bytes"), ranges);
        // The pattern needs at least one body byte after the headers before talk stops reading.
        const QByteArray part = talk(port,
                                     "GET /" + name.toLatin1()
                                         + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=2-4\r\nConnection: close\r\n\r\n",
                                     QRegularExpression(QStringLiteral("\r\n\r\n.+")));
        // Removed before the checks so a failing row leaves no file behind.
        QFile::remove(path);
        if (ranges) {
            QVERIFY2(part.startsWith("HTTP/1.1 206"), part.constData());
            QVERIFY(part.endsWith("\r\n\r\n234"));
        } else {
            // A server without range support answers the Range request with the whole file and
            // status 200.
            QVERIFY2(part.startsWith("HTTP/1.1 200"), part.constData());
        }
    }

    void privateFtpStopAndRestart()
    {
        TELVIR_REQUIRE_LINUX_SIDE("a private FTP server process");
        // The private server runs under this interpreter; without it the test is skipped.
        if (!QFile::exists(QString::fromLatin1(TestServices::ftpPython)))
            QSKIP("no /usr/bin/python3");
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // A free port and a temporary root keep this server apart from the shared FTP service.
        const int port = TestServices::freePort();
        QVERIFY(port > 0);
        TestServices::FtpServerProcess server(port, root.path());
        if (!server.start()) {
            // In strict mode a server that does not start fails the test; otherwise it is only
            // skipped.
            if (TestServices::strict())
                QFAIL(qPrintable(server.output()));
            QSKIP(qPrintable(QStringLiteral("private FTP server did not start: ") + server.output()));
        }
        QVERIFY(ftpLogin(port, TestServices::ftpUser, TestServices::ftpPassword).contains("\n230"));
        // A wrong password must not get a 230 reply.
        QVERIFY(!ftpLogin(port, TestServices::ftpUser, "wrong").contains("\n230"));
        server.stop();
        QVERIFY(!server.running());
        // After stop the port must refuse connections within 500 ms.
        QVERIFY(!TestServices::reachable(port, 500));
        // Restarting on the same port must work and serve logins again.
        QVERIFY2(server.start(), qPrintable(server.output()));
        QVERIFY(ftpLogin(port, TestServices::ftpUser, TestServices::ftpPassword).contains("\n230"));
    }
};

QTEST_GUILESS_MAIN(TestTestServices)
#include "tst_testservices.moc"
