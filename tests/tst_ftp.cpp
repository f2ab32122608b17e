#include "common/testservices.h"
#include "delivery/taskexport.h"
#include "delivery/qdownloadmanagerftp.h"
#include "core/xsettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

QUrl endpoint(int port = TestServices::ftpPort,
              const QString &password = QString::fromLatin1(TestServices::ftpPassword))
{
    QUrl url;
    url.setScheme(QStringLiteral("ftp"));
    url.setHost(QString::fromLatin1(TestServices::host));
    url.setPort(port);
    url.setUserName(QString::fromLatin1(TestServices::ftpUser));
    url.setPassword(password);
    return url;
}

// The settings dialog's FTP fields, pointing at the loopback server on port.
void ftpSettingsTo(int port)
{
    XSettings s;
    s.vFtpHost = QString::fromLatin1(TestServices::host);
    s.vFtpPort = port;
    s.vFtpUser = QString::fromLatin1(TestServices::ftpUser);
    s.vFtpPswd = QString::fromLatin1(TestServices::ftpPassword);
    s.writeSettings();
}

// Lets the OS choose a free loopback port and returns it; the probe stops listening when it goes
// out of scope, so on return the port is free again and nothing answers on it until a server binds
// it.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// An unreadable or missing file gives an empty array, so comparing against expected bytes fails
// rather than aborting the test.
QByteArray readFile(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first, so paths such as answers/get/x work; the result is true only
// if every byte was written.
bool writeFile(const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(name).absolutePath());
    QFile f(name);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A private FTP server that a test may stop and start again.
class PrivateFtpServer
{
public:
    PrivateFtpServer(int port, const QString &root) : m_port(port), m_root(root) {}
    ~PrivateFtpServer() { stop(); }

    // Prefers the project's own server script and falls back to the pyftpdlib module with
    // equivalent host, port, user, password and root, where -w allows writes.
    bool start()
    {
        const QString script = QStringLiteral(TELVIR_SOURCE_DIR "/scripts/ftpserver.py");
        QStringList args;
        if (QFile::exists(script))
            args << script << QStringLiteral("--port") << QString::number(m_port)
                 << QStringLiteral("--root") << m_root << QStringLiteral("--user")
                 << QString::fromLatin1(TestServices::ftpUser) << QStringLiteral("--password")
                 << QString::fromLatin1(TestServices::ftpPassword);
        else
            args << QStringLiteral("-m") << QStringLiteral("pyftpdlib") << QStringLiteral("-i")
                 << QString::fromLatin1(TestServices::host) << QStringLiteral("-p")
                 << QString::number(m_port) << QStringLiteral("-u")
                 << QString::fromLatin1(TestServices::ftpUser) << QStringLiteral("-P")
                 << QString::fromLatin1(TestServices::ftpPassword) << QStringLiteral("-d") << m_root
                 << QStringLiteral("-w");
        // The server's output is discarded so a chatty server cannot fill a pipe that nobody
        // reads.
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("/usr/bin/python3"), args);
        if (!m_process.waitForStarted(5000))
            return false;
        // Waits for the port to accept connections: 100 rounds of a probe of up to 100 ms plus a
        // 50 ms pause, so up to about 15 s before giving up.
        for (int i = 0; i < 100; ++i) {
            if (TestServices::reachable(m_port, 100))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    // Safe to call twice and from the destructor; kill() ends the process at once, so a client
    // that is mid-transfer sees the connection drop.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    int m_port;
    QString m_root;
    QProcess m_process;
};

// Speaks just enough FTP for a login and answers QUIT only after a pause,
// so close() waits; it records the commands it was sent.
class SlowQuitServer : public QTcpServer
{
public:
    // The upper-cased first word of each line received, in arrival order, across all connections;
    // tests count QUIT and look for MKD here.
    QList<QByteArray> commands;

    SlowQuitServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Every pending connection gets the 220 greeting right away, so the client's connect
            // step succeeds immediately.
            while (QTcpSocket *socket = nextPendingConnection()) {
                socket->write("220 ready\r\n");
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
            }
        });
    }

private:
    void answer(QTcpSocket *socket)
    {
        // Handles every complete line that is buffered; a partial line waits for the next
        // readyRead.
        while (socket->canReadLine()) {
            const QByteArray verb = socket->readLine().trimmed().split(' ').first().toUpper();
            commands << verb;
            // USER, PASS and PWD get the replies a login needs, and any other command gets 200.
            if (verb == "USER")
                socket->write("331 password please\r\n");
            else if (verb == "PASS")
                socket->write("230 logged in\r\n");
            else if (verb == "PWD")
                socket->write("257 \"/\"\r\n");
            else if (verb == "QUIT")
                QTimer::singleShot(500, socket, [socket] { socket->write("221 bye\r\n"); });
            else
                socket->write("200 ok\r\n");
        }
    }
};

} // namespace

class TestFtp : public QObject
{
    Q_OBJECT
    QTemporaryDir m_tmp;
    QString m_oldCwd;
    // Made from the process id and the start time in ms, so repeated or parallel runs never see
    // each other's files.
    QString m_remoteDir; // this run's own folder on the shared server

    // Maps a remote path to the same file on local disk under the server's root, so tests can
    // check uploads without going through FTP.
    QString serverFile(const QString &remote) const
    {
        return QString::fromLatin1(TestServices::ftpRoot) + remote;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_oldCwd = QDir::currentPath();
        // Local files that tests name with relative paths land in the temporary folder instead of
        // the build folder.
        QDir::setCurrent(m_tmp.path());
        m_remoteDir = QStringLiteral("/tst_ftp_%1_%2")
                          .arg(QCoreApplication::applicationPid())
                          .arg(QDateTime::currentMSecsSinceEpoch());
    }

    void cleanupTestCase()
    {
        // Deletes the run's remote folder directly on disk, and then restores the working folder
        // that was current before the tests.
        QDir(serverFile(m_remoteDir)).removeRecursively();
        QDir::setCurrent(m_oldCwd);
    }

    void uploadCreatesFolderAndKeepsBytes()
    {
        TELVIR_REQUIRE_SERVICE(TestServices::ftpPort, "FTP server");
        QDownloadManagerFTP ftp(endpoint());
        QSignalSpy ready(&ftp, &QDownloadManagerFTP::sigReadyWork);
        QSignalSpy tray(&ftp, &QDownloadManagerFTP::sigShowMessageInTray);

        // Not connected yet: the upload logs in first.
        const QString folder = m_remoteDir + QStringLiteral("/up");
        // The folder is created one level at a time, parent first.
        QVERIFY(ftp.mkPath(m_remoteDir));
        QVERIFY(ftp.mkPath(folder));
        // The first command logs in, and later commands reuse that session; one sigReadyWork means
        // one login.
        QCOMPARE(ready.count(), 1);

        // The explicit length keeps the bytes after the embedded NUL. CRLF, a bare LF and
        // multi-byte UTF-8 check that the transfer is binary and changes nothing.
        const QByteArray bytes = QByteArray("pm;Строка;\r\ncut_check;\n\0tail", 33);
        const QString local = m_tmp.filePath(QStringLiteral("task.txt"));
        QVERIFY(writeFile(local, bytes));
        QVERIFY(ftp.upload(local, folder + QStringLiteral("/task.txt")));
        QCOMPARE(readFile(serverFile(folder + QStringLiteral("/task.txt"))), bytes);
        QCOMPARE(tray.count(), 0);
        QCOMPARE(ready.count(), 1); // one session for all three commands
    }

    void mkPathOfExistingFolderStillUploads()
    {
        TELVIR_REQUIRE_SERVICE(TestServices::ftpPort, "FTP server");
        QDownloadManagerFTP ftp(endpoint());
        QSignalSpy tray(&ftp, &QDownloadManagerFTP::sigShowMessageInTray);
        // The folder may already exist from an earlier test, so the result is ignored here; the
        // call only makes sure the folder is there and the session is open.
        QVERIFY(ftp.mkPath(m_remoteDir) || true);
        tray.clear();

        // MKD of an existing folder fails and emits the folder-creation tray message, but it must
        // not break the session for the upload that follows.
        QVERIFY(!ftp.mkPath(m_remoteDir));
        QCOMPARE(tray.count(), 1);
        QCOMPARE(tray.at(0).at(0).toString(), QStringLiteral("Ошибка создания папки на FTP"));

        const QString local = m_tmp.filePath(QStringLiteral("after-mkd.txt"));
        QVERIFY(writeFile(local, "x_report;"));
        QVERIFY(ftp.upload(local, m_remoteDir + QStringLiteral("/after-mkd.txt")));
        QCOMPARE(readFile(serverFile(m_remoteDir + QStringLiteral("/after-mkd.txt"))),
                 QByteArray("x_report;"));
    }

    void wrongPasswordFailsTheUpload()
    {
        TELVIR_REQUIRE_SERVICE(TestServices::ftpPort, "FTP server");
        QDownloadManagerFTP ftp(endpoint(TestServices::ftpPort, QStringLiteral("wrong")));
        // A 500 ms login wait, shorter than the time the server takes to refuse a bad password, so
        // the attempt ends by time-out instead.
        ftp.setTimeouts(500, 10000);
        QSignalSpy ready(&ftp, &QDownloadManagerFTP::sigReadyWork);
        QSignalSpy tray(&ftp, &QDownloadManagerFTP::sigShowMessageInTray);

        QElapsedTimer timer;
        timer.start();
        QVERIFY(!ftp.connectToFtp());
        QVERIFY(timer.elapsed() < 3000); // the shortened login wait ends it
        QCOMPARE(ready.count(), 0);

        const QString local = m_tmp.filePath(QStringLiteral("denied.txt"));
        QVERIFY(writeFile(local, "z_report;"));
        // The failed connect leaves no session, so the upload tries to log in again, fails again,
        // and reports the upload error text; nothing reaches the server.
        QVERIFY(!ftp.upload(local, m_remoteDir + QStringLiteral("/denied.txt")));
        QCOMPARE(ready.count(), 0);
        QVERIFY(!tray.isEmpty());
        QCOMPARE(tray.last().at(0).toString(), QStringLiteral("Ошибка загрузки файла на FTP"));
        QVERIFY(!QFile::exists(serverFile(m_remoteDir + QStringLiteral("/denied.txt"))));

        // Given the time, the server's refusal arrives and is told as such.
        ftp.setTimeouts(QDownloadManagerFTP::defaultLoginTimeoutMs, 10000);
        tray.clear();
        QVERIFY(!ftp.connectToFtp());
        QCOMPARE(tray.count(), 1);
        QCOMPARE(tray.at(0).at(0).toString(), QStringLiteral("FTP: ошибка авторизации"));
    }

    void passwordIsNeverLogged()
    {
        TELVIR_REQUIRE_SERVICE(TestServices::ftpPort, "FTP server");
        // A captureless lambda is needed to convert to QtMessageHandler, so the collected lines
        // live in a static list; it is cleared in case the test runs more than once.
        static QStringList lines;
        lines.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &msg) { lines << msg; });
        {
            QDownloadManagerFTP ftp(endpoint());
            ftp.connectToFtp();
            QDownloadManagerFTP denied(endpoint(TestServices::ftpPort, QStringLiteral("s3cr3t-guess")));
            denied.setTimeouts(500, 500);
            denied.upload(m_tmp.filePath(QStringLiteral("nothing.txt")), QStringLiteral("/x.txt"));
        }
        qInstallMessageHandler(previous);
        const QString all = lines.join(QLatin1Char('\n'));
        // The log names the password field, which proves the login was logged at all, yet neither
        // the real password nor the wrong one may appear in it.
        QVERIFY(all.contains(QStringLiteral("PSWD=")));
        QVERIFY(!all.contains(QString::fromLatin1(TestServices::ftpPassword)));
        QVERIFY(!all.contains(QStringLiteral("s3cr3t-guess")));
    }

    void unreachableServerIsAConnectFailure()
    {
        // Nothing listens on a port fresh from freePort, so the connection is refused and reported
        // with the connect-failure text.
        QDownloadManagerFTP ftp(endpoint(freePort()));
        QSignalSpy tray(&ftp, &QDownloadManagerFTP::sigShowMessageInTray);
        QVERIFY(!ftp.connectToFtp());
        QCOMPARE(tray.count(), 1);
        QCOMPARE(tray.at(0).at(0).toString(), QStringLiteral("Ошибка подключения к FTP."));
    }

    void silentServerTimesOutWhileEventsRun()
    {
        // Accepts connections but never greets: only the time-out ends the wait.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QDownloadManagerFTP ftp(endpoint(silent.serverPort()));
        // A 300 ms first wait: elapsed must reach at least 250 ms, which allows some timer slack,
        // and stay well under the default waits.
        ftp.setTimeouts(300, 600);
        QSignalSpy tray(&ftp, &QDownloadManagerFTP::sigShowMessageInTray);
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(20);

        QElapsedTimer timer;
        timer.start();
        QVERIFY(!ftp.connectToFtp());
        QVERIFY(timer.elapsed() >= 250 && timer.elapsed() < 3000);
        QCOMPARE(tray.count(), 0); // a time-out alone tells nobody
        // A 20 ms ticker over at least 250 ms would fire about 12 times; five is the lower bound
        // that shows the wait spun the event loop instead of blocking.
        QVERIFY2(ticks >= 5, "the caller's thread kept handling events");
    }

    void uploadOfMissingFileFails()
    {
        TELVIR_REQUIRE_SERVICE(TestServices::ftpPort, "FTP server");
        QDownloadManagerFTP ftp(endpoint());
        QSignalSpy tray(&ftp, &QDownloadManagerFTP::sigShowMessageInTray);
        // The client logs the open failure as critical; without ignoreMessage, QtTest would fail
        // on the unexpected message.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Error open for read file")));
        QVERIFY(!ftp.upload(m_tmp.filePath(QStringLiteral("absent.txt")),
                            m_remoteDir + QStringLiteral("/absent.txt")));
        QCOMPARE(tray.count(), 0);
        QVERIFY(!QFile::exists(serverFile(m_remoteDir + QStringLiteral("/absent.txt"))));
    }

    void getReturnsTheText()
    {
        TELVIR_REQUIRE_SERVICE(TestServices::ftpPort, "FTP server");
        const QString remote = m_remoteDir + QStringLiteral("/get/sale-1.txt.answer");
        QVERIFY(writeFile(serverFile(remote), "get_fiscal_mark;0;0;PGE-;\n"));
        QDownloadManagerFTP ftp(endpoint());
        // The local path's answers/get folders do not exist yet; get must create them, write the
        // file, and also return its text.
        const QString local = m_tmp.filePath(QStringLiteral("answers/get/sale-1.txt.answer"));
        QCOMPARE(ftp.get(remote, local), QStringLiteral("get_fiscal_mark;0;0;PGE-;\n"));
        QCOMPARE(readFile(local), QByteArray("get_fiscal_mark;0;0;PGE-;\n"));
        // After the download the session stays in the remote file's folder.
        QCOMPARE(ftp.currentFolder(), m_remoteDir + QStringLiteral("/get"));
    }

    void getFailuresGiveEmptyText()
    {
        TELVIR_REQUIRE_SERVICE(TestServices::ftpPort, "FTP server");
        const QString remote = m_remoteDir + QStringLiteral("/get2/sale-2.txt.answer");
        QVERIFY(writeFile(serverFile(remote), "get_fiscal_mark;0;0;x;\n"));
        QDownloadManagerFTP ftp(endpoint());
        QSignalSpy tray(&ftp, &QDownloadManagerFTP::sigShowMessageInTray);

        // Local file under a regular file: cannot be created, no download.
        const QString blocker = m_tmp.filePath(QStringLiteral("blocker"));
        QVERIFY(writeFile(blocker, "file"));
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral("Не могу сохранить файл с FTP в .*blocker/x")));
        QCOMPARE(ftp.get(remote, blocker + QStringLiteral("/x")), QString());
        QCOMPARE(tray.count(), 0);

        // Remote file not there yet: the partial local file does not stay.
        const QString local = m_tmp.filePath(QStringLiteral("missing.answer"));
        // A missing remote file fails the transfer; the local file opened for it is removed and
        // the download-error text is shown.
        QCOMPARE(ftp.get(m_remoteDir + QStringLiteral("/get2/none.answer"), local), QString());
        QVERIFY(!QFile::exists(local));
        QCOMPARE(tray.count(), 1);
        QCOMPARE(tray.at(0).at(0).toString(), QStringLiteral("Ошибка получения файла по FTP"));

        // Remote folder missing: the download fails, nothing is written.
        QCOMPARE(ftp.get(m_remoteDir + QStringLiteral("/nofolder/a.answer"), local), QString());
        QVERIFY(!QFile::exists(local));
    }

    // On the calling thread: a listing and a run of downloads into memory on
    // one session, with no event loop of its own (a timer of the thread
    // waits until the caller returns to its loop).
    void callerThreadFetchesIntoMemoryOnOneSession()
    {
        TELVIR_REQUIRE_SERVICE(TestServices::ftpPort, "FTP server");
        const QString folder = m_remoteDir + QStringLiteral("/fetch");
        for (int i = 1; i <= 3; ++i)
            QVERIFY(writeFile(serverFile(folder + QStringLiteral("/a%1.answer").arg(i)),
                              QStringLiteral("answer %1").arg(i).toUtf8()));
        QDownloadManagerFTP ftp(endpoint());
        ftp.setMode(QDownloadManagerFTP::Mode::CallerThread);
        QSignalSpy ready(&ftp, &QDownloadManagerFTP::sigReadyWork);
        QSignalSpy tray(&ftp, &QDownloadManagerFTP::sigShowMessageInTray);
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        // A zero-interval timer fires on every pass of the event loop, so ticks stays at 0 only if
        // no call in this mode processes events.
        ticker.start(0);

        bool listed = false;
        // Listing reports success through the flag, so an empty folder and a failed listing can be
        // told apart.
        QCOMPARE(ftp.list(folder, &listed).size(), 3);
        QVERIFY(listed);
        for (int i = 1; i <= 3; ++i) {
            bool ok = false;
            QCOMPARE(ftp.fetch(folder + QStringLiteral("/a%1.answer").arg(i), &ok), QStringLiteral("answer %1").arg(i).toUtf8());
            QVERIFY(ok);
        }
        QCOMPARE(ticks, 0);
        QCOMPARE(ready.count(), 1);
        QCOMPARE(tray.count(), 0);

        // Not there: nothing, told as a failed download.
        bool ok = true;
        // The flag is set to true beforehand, so a failed fetch must actively set it to false.
        QCOMPARE(ftp.fetch(folder + QStringLiteral("/none.answer"), &ok), QByteArray());
        QVERIFY(!ok);
        QCOMPARE(tray.count(), 1);
        QCOMPARE(tray.at(0).at(0).toString(), QStringLiteral("Ошибка получения файла по FTP"));
        // Larger than asked for: its first bytes.
        QCOMPARE(ftp.fetch(folder + QStringLiteral("/a1.answer"), &ok, 3), QByteArray("ans"));
        QVERIFY(ok);
        ftp.close();
        QCOMPARE(ticks, 0);
    }

    void closeAndReconnect()
    {
        TELVIR_REQUIRE_SERVICE(TestServices::ftpPort, "FTP server");
        QDownloadManagerFTP ftp(endpoint());
        QSignalSpy ready(&ftp, &QDownloadManagerFTP::sigReadyWork);
        ftp.mkPath(m_remoteDir);
        ftp.close();
        // The spy is cleared after the session that mkPath opened, so count i means each loop
        // upload opened exactly one new session.
        ready.clear();
        const QString local = m_tmp.filePath(QStringLiteral("again.txt"));
        QVERIFY(writeFile(local, "open_session;"));
        for (int i = 1; i <= 2; ++i) {
            const QString remote = m_remoteDir + QStringLiteral("/again-%1.txt").arg(i);
            QVERIFY(ftp.upload(local, remote));
            // The upload logs in on its own after close(), and close() must leave the client
            // logged out.
            QVERIFY(ftp.isLoggedIn());
            ftp.close();
            QVERIFY(!ftp.isLoggedIn());
            QCOMPARE(ready.count(), i);
            QCOMPARE(readFile(serverFile(remote)), QByteArray("open_session;"));
        }
    }

    // close() waits for the answer to QUIT with events running: an operation
    // or a second close() started meanwhile is refused, and never touches the
    // session being ended.
    void operationDuringCloseIsRefused()
    {
        // This server answers QUIT only after 500 ms, which keeps close() waiting long enough for
        // the 100 ms timer below to fire inside it.
        SlowQuitServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QDownloadManagerFTP ftp(endpoint(server.serverPort()));
        QVERIFY(ftp.connectToFtp());
        QSignalSpy tray(&ftp, &QDownloadManagerFTP::sigShowMessageInTray);
        bool made = true;
        // Fires while close() waits for the 221: both the mkPath and the nested close must be
        // refused at once.
        QTimer::singleShot(100, &ftp, [&ftp, &made] {
            made = ftp.mkPath(QStringLiteral("/during-close"));
            ftp.close();
        });
        // The refusals are logged as warnings that mention Busy; they are expected here so that
        // QtTest does not fail on them.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("mkPath.*Busy")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("close.*Busy")));
        ftp.close();
        QVERIFY(!made);
        QCOMPARE(tray.count(), 0); // refused, not failed
        QVERIFY(!ftp.isLoggedIn());
        // A refused call sends nothing: no MKD ever reached the server, and exactly one QUIT did.
        QVERIFY(!server.commands.contains("MKD"));
        QCOMPARE(server.commands.count("QUIT"), 1);
    }

    void serverChangeInSettings_data()
    {
        QTest::addColumn<bool>("fromSettings");
        QTest::newRow("made from the settings: follows them") << true;
        QTest::newRow("given its server: keeps it") << false;
    }

    // The cashier changes the FTP server in the settings dialog: the next
    // session uploads and looks for answers on the new one.
    void serverChangeInSettings()
    {
        // The private server processes are started through TestServices::FtpServerProcess, so the
        // test is skipped where that side is not available.
        TELVIR_REQUIRE_LINUX_SIDE("a private FTP server process");
        QFETCH(bool, fromSettings);
        QTemporaryDir rootA, rootB;
        TestServices::FtpServerProcess a(TestServices::freePort(), rootA.path());
        TestServices::FtpServerProcess b(TestServices::freePort(), rootB.path());
        QVERIFY2(a.start(), qPrintable(a.output()));
        QVERIFY2(b.start(), qPrintable(b.output()));
        ftpSettingsTo(a.port());
        // The default-constructed client reads the server from the settings; the other is given
        // server a and must not follow a later settings change.
        std::unique_ptr<QDownloadManagerFTP> ftp(fromSettings ? new QDownloadManagerFTP
                                                              : new QDownloadManagerFTP(endpoint(a.port())));
        const QString local = m_tmp.filePath(QStringLiteral("moved.txt"));
        QVERIFY(writeFile(local, "x_report;"));
        QVERIFY(ftp->upload(local, QStringLiteral("/first.txt")));
        ftp->close();
        QCOMPARE(readFile(rootA.filePath(QStringLiteral("first.txt"))), QByteArray("x_report;"));

        // Re-points the settings at server b between sessions; only the client made from the
        // settings should send its second upload there.
        ftpSettingsTo(b.port());
        QVERIFY(ftp->upload(local, QStringLiteral("/second.txt")));
        bool listed = false;
        const QStringList names = ftp->list(QStringLiteral("/"), &listed);
        ftp->close();
        QVERIFY(listed);
        const QString now = (fromSettings ? rootB : rootA).filePath(QStringLiteral("second.txt"));
        const QString old = (fromSettings ? rootA : rootB).filePath(QStringLiteral("second.txt"));
        QCOMPARE(readFile(now), QByteArray("x_report;"));
        QVERIFY(!QFile::exists(old));
        // first.txt is listed only if the second session still talks to server a.
        QCOMPARE(names.contains(QStringLiteral("first.txt")), !fromSettings);
    }

    void taskWaitsWhileServerIsDown()
    {
        TELVIR_REQUIRE_LINUX_SIDE("a private FTP server process");
        const int port = freePort();
        QTemporaryDir root;
        QVERIFY(root.isValid());
        PrivateFtpServer server(port, root.path());
        QVERIFY(server.start());

        {
            XSettings s;
            // Tasks are staged under this path; a task that cannot be sent waits in its
            // ftp/<folder>/ subfolder.
            s.path = m_tmp.filePath(QStringLiteral("tasks"));
            s.isUseFtp = true;
            s.vFtpHost = QString::fromLatin1(TestServices::host);
            s.vFtpPort = port;
            s.vFtpUser = QString::fromLatin1(TestServices::ftpUser);
            s.vFtpPswd = QString::fromLatin1(TestServices::ftpPassword);
            s.writeSettings();
        }
        TaskExport exporter;
        // Short waits keep each failed send against the stopped server quick.
        exporter.ftp()->setTimeouts(1000, 3000);
        QSignalSpy notices(&exporter, &TaskExport::sigShowMessageInTray);
        const QString sig = QStringLiteral("void Test::write()");

        const TaskExport::Result r1 = exporter.writeTask(sig, QStringLiteral("0"), QStringLiteral("sale-a.txt"), "first");
        // The result path is built from the folder argument and the file name, with no connection
        // to the server's root.
        QCOMPARE(r1.path, QStringLiteral("/0/sale-a.txt"));
        QCOMPARE(r1.outcome, TaskExport::Outcome::Sent);

        // With the server killed, the next task cannot be sent: it is staged locally and reported
        // as waiting, and the tray notice names its remote path.
        server.stop();
        const QString staged = m_tmp.filePath(QStringLiteral("tasks/ftp/0/sale-b.txt"));
        const TaskExport::Result r2 = exporter.writeTask(sig, QStringLiteral("0"), QStringLiteral("sale-b.txt"), "second");
        QCOMPARE(r2.path, QStringLiteral("/0/sale-b.txt"));
        QCOMPARE(r2.outcome, TaskExport::Outcome::Waiting);
        QVERIFY(QFile::exists(staged));
        QVERIFY(notices.last().at(1).toString().contains(QStringLiteral("/0/sale-b.txt")));
        // Still down: both wait, in order.
        const TaskExport::Result r3 = exporter.writeTask(sig, QStringLiteral("7"), QStringLiteral("sale-c.txt"), "third");
        QCOMPARE(r3.path, QStringLiteral("/7/sale-c.txt"));
        QCOMPARE(r3.outcome, TaskExport::Outcome::Waiting);
        // While the server is down nothing can be delivered, so 0 is returned and the staged file
        // stays.
        QCOMPARE(exporter.deliverPending(), 0);
        QVERIFY(QFile::exists(staged));

        QVERIFY(server.start());
        notices.clear();
        // After the restart both waiting tasks go out in the order they were written, with one
        // notice each, and the staged copy is removed.
        QCOMPARE(exporter.deliverPending(), 2);
        QCOMPARE(notices.count(), 2);
        QVERIFY(notices.at(0).at(1).toString().endsWith(QStringLiteral("/0/sale-b.txt")));
        QVERIFY(notices.at(1).at(1).toString().endsWith(QStringLiteral("/7/sale-c.txt")));
        QCOMPARE(readFile(root.filePath(QStringLiteral("0/sale-b.txt"))), QByteArray("second"));
        QCOMPARE(readFile(root.filePath(QStringLiteral("7/sale-c.txt"))), QByteArray("third"));
        QVERIFY(!QFile::exists(staged));

        // Exactly once: nothing is left to deliver, and the next task goes straight on.
        QCOMPARE(exporter.deliverPending(), 0);
        const TaskExport::Result r4 = exporter.writeTask(sig, QStringLiteral("0"), QStringLiteral("sale-d.txt"), "fourth");
        QCOMPARE(r4.outcome, TaskExport::Outcome::Sent);
        QCOMPARE(QDir(root.filePath(QStringLiteral("0"))).entryList(QDir::Files),
                 QStringList({"sale-a.txt", "sale-b.txt", "sale-d.txt"}));
        QCOMPARE(QDir(m_tmp.filePath(QStringLiteral("tasks/ftp/0"))).entryList(QDir::Files), QStringList());
    }
};

// Runs the test object under a QCoreApplication with no GUI, which is enough for the sockets,
// timers and processes used here.
QTEST_GUILESS_MAIN(TestFtp)
#include "tst_ftp.moc"
