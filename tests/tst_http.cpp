/*
 * Tests the HTTP download manager, the update installer and the update checker against several
 * servers. These are the shared test HTTP server (a folder of this process under its root), a
 * private rate-limited nginx, and two in-process servers: MiniHttpServer, which serves one body
 * and can cut short its first GET, and RedirectServer, which chains redirects. Each test starts a
 * download, an install or a check, waits on signal spies, and then looks at the target file, its
 * ".part" file, the requests the server saw and the signals' arguments. initTestCase writes a
 * fixed 1 MiB random source file that the download tests compare against. It also moves the
 * working directory into a temporary folder, and cleanupTestCase restores it.
 */
#include "common/tcprelay.h"
#include "common/testservices.h"
#include "net/downloadmanagerhttp.h"
#include "net/updatechecker.h"
#include "net/updateinstaller.h"
#include "core/xsettings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QPointer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Returns an empty array when the file cannot be opened, so comparing it with a non-empty expected
// body fails instead of stopping the test.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when the file opened and every byte was written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// QByteArray::toHex gives lower-case hex; some tests upper-case it to check that the compare
// ignores case.
QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The generator is seeded, so a given size and seed give the same bytes on every run; the source
// uses 1024*1024 bytes from seed 42.
QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(gen.bounded(256));
    return bytes;
}

} // namespace

// A one-file HTTP server whose first GET can be cut short, so the client
// meets a stalled or vanished server at a known byte.
class MiniHttpServer : public QObject
{
    Q_OBJECT
public:
    // None sends the whole body. Stall sends the first cutAt bytes of the first GET and then
    // nothing more on that socket. Close sends them and disconnects. StallThenFinish sends the
    // rest after stallMs.
    enum class Cut { None, Stall, Close, StallThenFinish };

    QByteArray body;
    // When false, Range headers are ignored, no Accept-Ranges header is sent, and every GET gets
    // the whole body with 200.
    bool acceptRanges = true;
    Cut cut = Cut::None;
    int cutAt = 0;
    int stallMs = 0;
    // The head of every request, without its blank line, in the order received across all
    // connections.
    QList<QByteArray> requests;

    bool listen()
    {
        connect(&m_server, &QTcpServer::newConnection, this, &MiniHttpServer::accept);
        // Port 0 lets the system choose a free port; url reads it back from the server.
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/file.bin").arg(m_server.serverPort())); }

private:
    void accept()
    {
        // Takes every pending connection; each socket deletes itself once the client disconnects.
        while (QTcpSocket *s = m_server.nextPendingConnection()) {
            connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    }

    void read(QTcpSocket *s)
    {
        // Keeps what has arrived per socket, since a request head can come in several pieces; each
        // complete head up to the blank line is cut off and answered, so two heads in one read are
        // answered in order.
        QByteArray &buf = m_buffers[s];
        buf += s->readAll();
        int end;
        while ((end = buf.indexOf("\r\n\r\n")) >= 0) {
            const QByteArray head = buf.left(end);
            buf.remove(0, end + 4);
            respond(s, head);
        }
    }

    void respond(QTcpSocket *s, const QByteArray &head)
    {
        requests << head;
        qint64 from = 0;
        // The start offset comes from the text between "bytes=" and the dash. For "Range:
        // bytes=30000-100000" the dash is at index 18, so mid(13, 5) gives "30000". The requested
        // end is not read, so the rest of the body from the offset is always sent.
        for (const QByteArray &line : head.split('\n')) {
            if (acceptRanges && line.toLower().startsWith("range: bytes="))
                from = line.mid(13, line.indexOf('-') - 13).toLongLong();
        }
        const QByteArray part = body.mid(int(from));
        // Any non-zero offset answers 206, and an offset of 0 answers 200 with the whole body.
        QByteArray h = from > 0 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        h += "Content-Length: " + QByteArray::number(part.size()) + "\r\n";
        if (acceptRanges)
            h += "Accept-Ranges: bytes\r\n";
        if (from > 0)
            h += "Content-Range: bytes " + QByteArray::number(from) + "-" + QByteArray::number(body.size() - 1)
                 + "/" + QByteArray::number(body.size()) + "\r\n";
        h += "Content-Type: application/octet-stream\r\n\r\n";
        s->write(h);
        // A HEAD gets the same headers a GET would, including the length, but no body.
        if (head.startsWith("HEAD "))
            return;
        // m_gets counts GETs over all connections, and only the first one meets the cut: the
        // post-increment lets the first GET see 0, and every later GET, such as a resume, gets its
        // whole part.
        if (m_gets++ > 0 || cut == Cut::None) {
            s->write(part);
            return;
        }
        s->write(part.left(cutAt));
        if (cut == Cut::Close) {
            s->disconnectFromHost();
        } else if (cut == Cut::StallThenFinish) {
            const QByteArray rest = part.mid(cutAt);
            // The timer is parented to the socket, so the rest is never written to a socket that
            // has already been deleted.
            QTimer::singleShot(stallMs, s, [s, rest] { s->write(rest); });
        }
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    int m_gets = 0;
};

// Answers "/hop/N" with a redirect to "/hop/N-1", and "/hop/0" with one to
// target.
class RedirectServer : public QObject
{
    Q_OBJECT
public:
    // Where "/hop/0" sends the client; it may be any URL, including other schemes.
    QUrl target;

    bool listen()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    QUrl url(int hops, const QString &name) const
    {
        // The chain counts down to 0, and "/hop/0" itself redirects once more, so url(n, ...)
        // costs n+1 redirects before target.
        return QUrl(QStringLiteral("http://127.0.0.1:%1/hop/%2/%3").arg(m_server.serverPort()).arg(hops).arg(name));
    }

private:
    void read(QTcpSocket *s)
    {
        QByteArray &buf = m_buffers[s];
        buf += s->readAll();
        int end;
        while ((end = buf.indexOf("\r\n\r\n")) >= 0) {
            // Only the request line is split on spaces; the second word is the path, for example
            // "/hop/2/data.bin".
            const QList<QByteArray> words = buf.left(buf.indexOf("\r\n")).split(' ');
            buf.remove(0, end + 4);
            // For "/hop/2/data.bin" the parts are "", "hop", "2" and "data.bin". Two hops left
            // answer 301 to "/hop/1/data.bin", one hop left answers 302, and zero answers with
            // target, so both redirect codes are met along a chain.
            const QList<QByteArray> path = words.value(1).split('/'); // "", "hop", N, name
            const int hops = path.value(2).toInt();
            const QUrl next = hops > 0 ? url(hops - 1, QString::fromLatin1(path.value(3))) : target;
            s->write(QByteArray(hops % 2 ? "HTTP/1.1 302 Found\r\n" : "HTTP/1.1 301 Moved Permanently\r\n")
                     + "Location: " + next.toEncoded() + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            // Every connection carries exactly one redirect and is closed after it, so each hop is
            // a new connection.
            s->disconnectFromHost();
            return;
        }
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// A private nginx with a rate limit, so a pause lands in the middle of a
// transfer; one port with byte ranges, one without. Stopped by its own PID.
class SlowNginx
{
public:
    // Terminates the process, kills it if it has not ended after five seconds, then waits briefly
    // so no nginx outlives the test.
    ~SlowNginx()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.terminate();
            if (!m_proc.waitForFinished(5000))
                m_proc.kill();
            m_proc.waitForFinished(2000);
        }
    }

    bool start(const QString &root)
    {
        // Config, pid file, logs and temporary folders all live in this private directory.
        if (!m_dir.isValid())
            return false;
        rangesPort = freePort();
        noRangesPort = freePort();
#ifdef Q_OS_WIN
        const QString user;
#else
        // Running as root, nginx would otherwise switch its worker to a default unprivileged user;
        // naming root keeps the worker as root.
        const QString user = ::geteuid() == 0 ? QStringLiteral("user root root;") : QString();
#endif
        // limit_rate 1m holds each response to about a megabyte a second, so the 1 MiB source
        // takes about a second and a pause lands mid-body. The second server refuses ranges
        // through max_ranges 0. %2, the private directory, is used for every path nginx would
        // write.
        const QString conf = QStringLiteral(
            "%1\ndaemon off;\nworker_processes 1;\npid %2/nginx.pid;\nerror_log %2/error.log warn;\n"
            "events { worker_connections 32; }\n"
            "http {\n default_type application/octet-stream;\n access_log off;\n"
            " client_body_temp_path %2/client;\n proxy_temp_path %2/proxy;\n fastcgi_temp_path %2/fastcgi;\n"
            " uwsgi_temp_path %2/uwsgi;\n scgi_temp_path %2/scgi;\n limit_rate 1m;\n"
            " server { listen 127.0.0.1:%3; root %4; }\n"
            " server { listen 127.0.0.1:%5; root %4; max_ranges 0; }\n}\n")
                                 .arg(user, m_dir.path()).arg(rangesPort).arg(root).arg(noRangesPort);
        if (!writeFile(m_dir.filePath(QStringLiteral("nginx.conf")), conf.toUtf8()))
            return false;
        // The binary path is fixed; -p sets the prefix and -e the error log, so nothing is read
        // from or written to the system's default locations.
        m_proc.start(QStringLiteral("/usr/sbin/nginx"),
                     {QStringLiteral("-p"), m_dir.path(), QStringLiteral("-c"), m_dir.filePath(QStringLiteral("nginx.conf")),
                      QStringLiteral("-e"), m_dir.filePath(QStringLiteral("error.log"))});
        if (!m_proc.waitForStarted(5000))
            return false;
        // Up to 50 tries, each probing both ports for up to 200 ms and then waiting 100 ms, until
        // both servers answer.
        for (int i = 0; i < 50; ++i) {
            if (TestServices::reachable(rangesPort, 200) && TestServices::reachable(noRangesPort, 200))
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    int rangesPort = 0;
    int noRangesPort = 0;

private:
    static int freePort()
    {
        // Listening on port 0 makes the system choose the port; the probe closes when it goes out
        // of scope, leaving the port free for nginx.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    QTemporaryDir m_dir;
    QProcess m_proc;
};

class TestHttp : public QObject
{
    Q_OBJECT
    QTemporaryDir m_work;
    QString m_www; // our folder under the test HTTP server's root
    QString m_oldCwd;
    QByteArray m_source;

    QUrl wwwUrl(const QString &name, int port = TestServices::httpPort) const
    {
        // The path is the last component of m_www followed by the name, which reaches the file
        // through the shared server's root.
        return QUrl(QStringLiteral("http://127.0.0.1:%1/%2/%3")
                        .arg(port)
                        .arg(QFileInfo(m_www).fileName(), name));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        m_oldCwd = QDir::currentPath();
        QDir::setCurrent(m_work.path());

        // The folder name carries the process id, so two test runs sharing the server's root use
        // different folders.
        m_www = QStringLiteral("%1/tst_http-%2").arg(QString::fromLatin1(TestServices::httpRoot))
                    .arg(QCoreApplication::applicationPid());
        QVERIFY(QDir().mkpath(m_www));
        // Read and enter rights for group and others, so the HTTP server can reach the folder when
        // it runs as a different user.
        QFile::setPermissions(m_www, QFile::permissions(m_www) | QFile::ReadOther | QFile::ExeOther
                                          | QFile::ReadGroup | QFile::ExeGroup);
        m_source = randomBytes(1024 * 1024, 42);
        QVERIFY(writeFile(m_www + QStringLiteral("/data.bin"), m_source));
    }

    void cleanupTestCase()
    {
        QDir::setCurrent(m_oldCwd);
        if (!m_www.isEmpty())
            QDir(m_www).removeRecursively();
    }

    void headReportsRanges_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("ranges");
        QTest::newRow("ranges") << TestServices::httpPort << true;
        QTest::newRow("no ranges") << TestServices::httpNoRangesPort << false;
    }
    void headReportsRanges()
    {
        QFETCH(int, port);
        QFETCH(bool, ranges);
        // One row asks the shared server's port with ranges, the other the one without; both must
        // report the full Content-Length.
        TELVIR_REQUIRE_SERVICE(port, "HTTP server");

        // A stale part file and final file from an earlier run are not resumed.
        const QString target = m_work.filePath(QStringLiteral("head.bin"));
        // Stale leftovers: a 1000-byte part file and a final file holding "old". The checks below
        // expect the full source and no part file, so neither is resumed nor kept.
        QVERIFY(writeFile(target + QStringLiteral(".part"), QByteArray(1000, 'x')));
        QVERIFY(writeFile(target, QByteArray("old")));

        DownloadManagerHTTP dm;
        QSignalSpy lines(&dm, &DownloadManagerHTTP::addLine);
        QSignalSpy done(&dm, qOverload<QString>(&DownloadManagerHTTP::downloadComplete));
        dm.download(wwwUrl(QStringLiteral("data.bin"), port), target);
        // Each addLine argument is one header line as the manager reports it, such as
        // "Content-Length = 1048576".
        QVERIFY(done.wait(20000));

        QStringList got;
        for (const auto &args : lines)
            got << args.at(0).toString();
        QVERIFY2(got.contains(QStringLiteral("Content-Length = %1").arg(m_source.size())), qPrintable(got.join('|')));
        QCOMPARE(got.contains(QStringLiteral("Accept-Ranges = bytes")), ranges);
        QCOMPARE(dm.rangesAccepted(), ranges);
        QCOMPARE(done.at(0).at(0).toString(), target);
        QVERIFY(readFile(target) == m_source);
        QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
    }

    // Pause in the middle and resume: with ranges the rest comes from the
    // offset reached; without them the body starts over. Either way the
    // file ends equal to the source.
    void pauseAndResume_data()
    {
        QTest::addColumn<bool>("ranges");
        QTest::newRow("ranges") << true;
        QTest::newRow("no ranges") << false;
    }
    // Uses the private nginx so the 1 MiB file arrives slowly enough to be stopped partway.
    void pauseAndResume()
    {
        TELVIR_REQUIRE_LINUX_SIDE("a private HTTP server process");
        QFETCH(bool, ranges);
        SlowNginx nginx;
        QVERIFY(nginx.start(QString::fromLatin1(TestServices::httpRoot)));
        const int port = ranges ? nginx.rangesPort : nginx.noRangesPort;

        const QString target = m_work.filePath(QStringLiteral("resume.bin"));
        DownloadManagerHTTP dm;
        QSignalSpy bytes(&dm, &DownloadManagerHTTP::sigFileDownloadedProgress);
        QSignalSpy done(&dm, qOverload<QString>(&DownloadManagerHTTP::downloadComplete));
        QSignalSpy errors(&dm, qOverload<QString>(&DownloadManagerHTTP::downloadError));
        bool paused = false;
        // Pauses on the first progress that has received any bytes; paused keeps later progress
        // calls from pausing again.
        connect(&dm, &DownloadManagerHTTP::sigFileDownloadedProgress, this, [&](qlonglong received, qlonglong) {
            if (!paused && received > 0) {
                paused = true;
                dm.pause();
            }
        });
        dm.download(wwwUrl(QStringLiteral("data.bin"), port), target);
        QTRY_VERIFY_WITH_TIMEOUT(paused, 20000);
        QVERIFY(!dm.isRunning());

        // The offset reached is read from the part file's size, which must lie strictly between 0
        // and the full size.
        const qint64 offset = QFileInfo(target + QStringLiteral(".part")).size();
        QVERIFY2(offset > 0 && offset < m_source.size(), qPrintable(QString::number(offset)));
        // Waits a little while paused to show no completion arrives during the pause.
        QTest::qWait(200);
        QCOMPARE(done.count(), 0);

        const int before = bytes.count();
        dm.resume();
        QVERIFY(done.wait(20000));
        QCOMPARE(errors.count(), 0);
        QVERIFY(bytes.count() > before);
        // The reply's own total: what the server sent after the resume.
        const qlonglong resentTotal = bytes.last().at(1).toLongLong();
        // With ranges, an offset of 300000 would give a resent total of 1048576 - 300000 = 748576;
        // without ranges the whole 1048576 bytes are sent again.
        QCOMPARE(resentTotal, ranges ? m_source.size() - offset : qlonglong(m_source.size()));
        QVERIFY(readFile(target) == m_source);
    }

    // The first GET stalls after 30000 bytes, the part file is waited on until it holds exactly
    // that much, and pause then resume starts a second GET. MiniHttpServer serves that one whole
    // from the offset.
    void rangeHeaderFromOffsetReached()
    {
        MiniHttpServer server;
        server.body = randomBytes(100000, 7);
        server.cut = MiniHttpServer::Cut::Stall;
        server.cutAt = 30000;
        QVERIFY(server.listen());

        const QString target = m_work.filePath(QStringLiteral("range.bin"));
        DownloadManagerHTTP dm;
        QSignalSpy done(&dm, qOverload<QString>(&DownloadManagerHTTP::downloadComplete));
        dm.download(server.url(), target);
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(target + QStringLiteral(".part")).size(), qint64(30000), 10000);
        dm.pause();
        dm.resume();
        QVERIFY(done.wait(10000));

        // Three requests: the HEAD, the first GET and the resumed GET; the Range headers show that
        // the end sent is the body size, 100000, and the start is the offset reached.
        QCOMPARE(server.requests.size(), 3);
        QVERIFY(server.requests.at(0).startsWith("HEAD "));
        QVERIFY2(server.requests.at(2).contains("\r\nRange: bytes=30000-100000"), server.requests.at(2).constData());
        QVERIFY(server.requests.at(1).contains("\r\nRange: bytes=0-100000"));
        QVERIFY(readFile(target) == server.body);
    }

    // The server goes away mid-body: an error, no completion, no final file;
    // what arrived stays in the part file.
    void serverStopsInTheMiddle()
    {
        MiniHttpServer server;
        server.body = randomBytes(100000, 9);
        server.cut = MiniHttpServer::Cut::Close;
        server.cutAt = 40000;
        QVERIFY(server.listen());

        const QString target = m_work.filePath(QStringLiteral("cut.bin"));
        DownloadManagerHTTP dm;
        QSignalSpy done(&dm, qOverload<QString>(&DownloadManagerHTTP::downloadComplete));
        QSignalSpy failed(&dm, &DownloadManagerHTTP::downloadFailed);
        QSignalSpy errors(&dm, qOverload<QString, QString>(&DownloadManagerHTTP::downloadError));
        // The third argument is an id that comes back as the second argument of downloadFailed.
        dm.download(server.url(), target, QStringLiteral("id-1"));
        QVERIFY(failed.wait(10000));

        QCOMPARE(failed.at(0).at(0).toString(), target);
        QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("id-1"));
        QVERIFY(errors.count() >= 1);
        QCOMPARE(done.count(), 0);
        // No final file is made from a cut body; the 40000 bytes that arrived stay in the part
        // file.
        QVERIFY(!QFile::exists(target));
        QCOMPARE(QFileInfo(target + QStringLiteral(".part")).size(), qint64(40000));
    }

    // A pause shorter than the limit is waited out; a longer silence ends
    // the download as failed, keeping what arrived in the part file.
    void inactivity_data()
    {
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<bool>("completes");
        QTest::newRow("pause within the limit") << 200 << 5000 << true;
        QTest::newRow("silence beyond the limit") << 2000 << 250 << false;
    }
    void inactivity()
    {
        QFETCH(int, stallMs);
        QFETCH(int, limitMs);
        QFETCH(bool, completes);
        MiniHttpServer server;
        server.body = randomBytes(50000, 11);
        server.cut = MiniHttpServer::Cut::StallThenFinish;
        server.cutAt = 20000;
        server.stallMs = stallMs;
        QVERIFY(server.listen());

        const QString target = m_work.filePath(QStringLiteral("slow.bin"));
        DownloadManagerHTTP dm;
        dm.setInactivityTimeout(limitMs);
        QSignalSpy done(&dm, qOverload<QString>(&DownloadManagerHTTP::downloadComplete));
        QSignalSpy failed(&dm, &DownloadManagerHTTP::downloadFailed);
        QSignalSpy errors(&dm, qOverload<QString>(&DownloadManagerHTTP::downloadError));
        dm.download(server.url(), target);
        // Waits for whichever ends the download first.
        QTRY_VERIFY_WITH_TIMEOUT(done.count() + failed.count() > 0, 10000);
        // Waiting past the stall lets the server's delayed rest arrive, so a late completion or a
        // second error after a failure would be counted.
        QTest::qWait(stallMs + 100); // nothing more comes after the end

        QCOMPARE(done.count(), completes ? 1 : 0);
        QCOMPARE(failed.count(), completes ? 0 : 1);
        QCOMPARE(errors.count(), completes ? 0 : 1);
        QVERIFY(!dm.isRunning());
        if (completes) {
            QVERIFY(readFile(target) == server.body);
        } else {
            QVERIFY(!QFile::exists(target));
            QCOMPARE(QFileInfo(target + QStringLiteral(".part")).size(), qint64(20000));
        }
    }

    // An update download that stalls (no answer at all, or in the middle of
    // the body) fails, and the next attempt can start.
    void stalledUpdateFreesNextAttempt_data()
    {
        QTest::addColumn<bool>("answersNothing");
        QTest::newRow("no answer") << true;
        QTest::newRow("stalls mid-body") << false;
    }
    void stalledUpdateFreesNextAttempt()
    {
        QFETCH(bool, answersNothing);
        TELVIR_REQUIRE_SERVICE(TestServices::httpPort, "HTTP server");
        const QByteArray installer = randomBytes(100000, 6);
        QVERIFY(writeFile(m_www + QStringLiteral("/setup.exe"), installer));

        // The "no answer" row points the installer at this object's port; the other row uses a
        // MiniHttpServer that stalls after 30000 bytes.
        TcpBlackHole silent(10000);
        MiniHttpServer server;
        server.body = installer;
        server.cut = MiniHttpServer::Cut::Stall;
        server.cutAt = 30000;
        QUrl stalled;
        if (answersNothing) {
            QVERIFY(silent.start());
            stalled = QUrl(QStringLiteral("http://127.0.0.1:%1/setup.exe").arg(silent.port()));
        } else {
            QVERIFY(server.listen());
            stalled = server.url();
        }

        DownloadManagerHTTP dm;
        // A 300 ms inactivity limit makes either kind of stall fail within the ten second wait.
        dm.setInactivityTimeout(300);
        UpdateInstaller inst(&dm);
        QStringList calls;
        // Records each launch instead of starting anything; it must stay empty after the failed
        // attempt.
        inst.setLauncher([&calls](const QString &path, const QStringList &) {
            calls << path;
            return true;
        });
        QSignalSpy ok(&inst, &UpdateInstaller::launched);
        QSignalSpy bad(&inst, &UpdateInstaller::failed);
        QVERIFY(inst.start(stalled, sha256Hex(installer)));
        QVERIFY(bad.wait(10000));
        // After the failure the installer is no longer busy, so the second start on the same
        // manager can begin at once.
        QVERIFY(!inst.isBusy());
        QVERIFY(calls.isEmpty());

        // The retry uses the shared server with the same installer and checksum and is expected to
        // reach the launcher exactly once.
        QVERIFY(inst.start(wwwUrl(QStringLiteral("setup.exe")), sha256Hex(installer)));
        QVERIFY(ok.wait(20000));
        QCOMPARE(bad.count(), 1);
        QCOMPARE(calls.size(), 1);
        QVERIFY(readFile(calls.at(0)) == installer);
        QVERIFY(QFileInfo(calls.at(0)).absoluteDir().removeRecursively());
    }

    // Redirects are followed on the same scheme (or up to https), five at
    // most, and only to an address the update may come from.
    void redirects_data()
    {
        // A row's hops is the number of redirects the client meets: url(hops - 1) plus the one
        // from "/hop/0". "six" exceeds the five allowed; the last two rows end on ftp or on plain
        // http at another address.
        QTest::addColumn<int>("hops");
        QTest::addColumn<QString>("target"); // empty: the test server's file
        QTest::addColumn<bool>("followed");
        QTest::newRow("one") << 1 << QString() << true;
        QTest::newRow("five") << 5 << QString() << true;
        QTest::newRow("six") << 6 << QString() << false;
        QTest::newRow("to ftp") << 1 << "ftp://127.0.0.1:2100/data.bin" << false;
        QTest::newRow("to plain http elsewhere") << 1 << "http://192.0.2.1/data.bin" << false;
    }
    void redirects()
    {
        QFETCH(int, hops);
        QFETCH(QString, target);
        QFETCH(bool, followed);
        TELVIR_REQUIRE_SERVICE(TestServices::httpPort, "HTTP server");
        RedirectServer server;
        server.target = target.isEmpty() ? wwwUrl(QStringLiteral("data.bin")) : QUrl(target);
        QVERIFY(server.listen());

        const QString file = m_work.filePath(QStringLiteral("redirected.bin"));
        DownloadManagerHTTP dm;
        QSignalSpy done(&dm, qOverload<QString>(&DownloadManagerHTTP::downloadComplete));
        QSignalSpy failed(&dm, &DownloadManagerHTTP::downloadFailed);
        dm.download(server.url(hops - 1, QStringLiteral("data.bin")), file);
        QTRY_VERIFY_WITH_TIMEOUT(done.count() + failed.count() > 0, 15000);
        QCOMPARE(done.count(), followed ? 1 : 0);
        // A refused redirect leaves no file at all.
        if (followed)
            QVERIFY(readFile(file) == m_source);
        else
            QVERIFY(!QFile::exists(file));
    }

    void checkerFollowsRedirect_data()
    {
        QTest::addColumn<QString>("target"); // empty: the manifest on the test server
        QTest::addColumn<bool>("announced");
        QTest::newRow("to the manifest") << QString() << true;
        QTest::newRow("to plain http elsewhere") << "http://192.0.2.1/manifest.json" << false;
    }
    void checkerFollowsRedirect()
    {
        QFETCH(QString, target);
        QFETCH(bool, announced);
        TELVIR_REQUIRE_SERVICE(TestServices::httpPort, "HTTP server");
        // The manifest names the installer by a relative path, telvir-setup.exe.
        QVERIFY(writeFile(m_www + QStringLiteral("/manifest.json"),
                          "{\"version\":\"2.0\",\"url\":\"telvir-setup.exe\",\"sha256\":\"" + sha256Hex("x").toLatin1() + "\"}"));
        RedirectServer server;
        server.target = target.isEmpty() ? wwwUrl(QStringLiteral("manifest.json")) : QUrl(target);
        QVERIFY(server.listen());
        {
            XSettings s;
            // url(1, ...) gives two redirects before the manifest.
            s.updateManifestUrl = server.url(1, QStringLiteral("manifest.json")).toString();
            s.writeSettings();
        }
        // The checker reports itself as 1.0.0, so the manifest's 2.0 is newer and is announced
        // when it is reached.
        UpdateChecker checker(nullptr, QStringLiteral("1.0.0"));
        QSignalSpy need(&checker, &UpdateChecker::sigNeedUpdate);
        QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
        checker.start();
        QVERIFY(finished.wait(15000));
        QCOMPARE(need.count(), announced ? 1 : 0);
        // A relative installer address is taken from where the manifest was found.
        if (announced)
            QCOMPARE(need.at(0).at(0).toString(), wwwUrl(QStringLiteral("telvir-setup.exe")).toString());
    }

    void installer_data()
    {
        // "missing-setup.exe" is never written, so that row's download fails on the server side.
        QTest::addColumn<QString>("file");       // name requested from the server
        QTest::addColumn<bool>("rightChecksum");
        QTest::addColumn<bool>("launcherAccepts");
        QTest::addColumn<bool>("launched");
        QTest::newRow("verified and started") << "setup.exe" << true << true << true;
        QTest::newRow("checksum mismatch") << "setup.exe" << false << true << false;
        QTest::newRow("launch refused") << "setup.exe" << true << false << false;
        QTest::newRow("download fails") << "missing-setup.exe" << true << true << false;
    }
    void installer()
    {
        QFETCH(QString, file);
        QFETCH(bool, rightChecksum);
        QFETCH(bool, launcherAccepts);
        QFETCH(bool, launched);
        TELVIR_REQUIRE_SERVICE(TestServices::httpPort, "HTTP server");

        const QByteArray installer = randomBytes(200000, 5);
        QVERIFY(writeFile(m_www + QStringLiteral("/setup.exe"), installer));
        const QUrl url = wwwUrl(file);
        // The installer's file name is taken from the last path segment of the address, for both
        // names in the table.
        QCOMPARE(UpdateInstaller::fileName(url), file);

        DownloadManagerHTTP dm;
        UpdateInstaller inst(&dm);
        QStringList calls;
        // Records the path and arguments of each launch and answers with the row's
        // launcherAccepts.
        inst.setLauncher([&](const QString &path, const QStringList &args) {
            calls << path + QLatin1Char(' ') + args.join(QLatin1Char(' '));
            return launcherAccepts;
        });
        QSignalSpy ok(&inst, &UpdateInstaller::launched);
        QSignalSpy bad(&inst, &UpdateInstaller::failed);
        QSignalSpy progress(&inst, &UpdateInstaller::progress);
        QSignalSpy fetched(&dm, qOverload<QString, QString>(&DownloadManagerHTTP::downloadComplete));
        QSignalSpy notFetched(&dm, &DownloadManagerHTTP::downloadFailed);

        // The right checksum is upper-cased, so the installer has to compare hex without regard to
        // case; the wrong one is the hash of other bytes.
        const QString sha = rightChecksum ? sha256Hex(installer).toUpper() : sha256Hex("something else");
        QVERIFY(inst.start(url, sha));
        QTRY_VERIFY_WITH_TIMEOUT(ok.count() + bad.count() > 0, 20000);
        // Exactly one of the manager's completion and failure signals fires, and either one
        // carries the target path the installer chose.
        QCOMPARE(fetched.count() + notFetched.count(), 1);
        const QString target = (fetched.isEmpty() ? notFetched : fetched).at(0).at(0).toString();
        QCOMPARE(QFileInfo(target).fileName(), file);

        // Not in the shared temporary folder itself but in a folder no other
        // user may enter, so no one can swap the file once it is checked.
        const QFileInfo folder(QFileInfo(target).absolutePath());
        const QString temp = QDir(QDir::tempPath()).absolutePath();
        // The target's folder sits directly under the system temporary folder but is not that
        // folder itself; on other systems it must belong to the current user and give no rights to
        // group or others.
        QVERIFY(folder.absoluteFilePath() != temp);
        QCOMPARE(folder.absoluteDir().absolutePath(), temp);
#ifndef Q_OS_WIN // there the user's own temporary folder is private already
        QCOMPARE(folder.ownerId(), uint(getuid()));
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                          | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(int(folder.permissions() & others), 0);
#endif

        QCOMPARE(ok.count(), launched ? 1 : 0);
        QCOMPARE(bad.count(), launched ? 0 : 1);
        QVERIFY(!inst.isBusy());
        if (launched) {
            // A launch passes the two silent-install switches after the downloaded path.
            QCOMPARE(calls, QStringList{target + QStringLiteral(" /SILENT /SUPPRESSMSGBOXES")});
            QCOMPARE(ok.at(0).at(0).toString(), target);
            QVERIFY(progress.count() > 0);
            QVERIFY(readFile(target) == installer);
            // Kept for the started installer; not needed past this test.
            QVERIFY(QDir(folder.absoluteFilePath()).removeRecursively());
        } else {
            // The launcher is only reached when the file was fetched and its checksum matched,
            // which holds only for the "launch refused" row.
            QCOMPARE(calls.size(), (rightChecksum && file == QLatin1String("setup.exe")) ? 1 : 0);
            QVERIFY(!bad.at(0).at(0).toString().isEmpty());
            // On any failure neither the downloaded file nor its part file is left behind.
            QVERIFY(!QFile::exists(target));
            QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
        }
    }

    // Anything unusable is refused before a byte is fetched: a name that
    // leaves the folder, or an installer that could be changed on the way.
    void installerRejectsUnsafeAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("no file name") << "http://127.0.0.1/";
        // Names that after decoding could reach outside the download folder, an address with no
        // file name, and plain http to a host other than the local machine.
        QTest::newRow("encoded backslash") << "http://127.0.0.1/..%5C..%5Cevil.exe";
        QTest::newRow("dot dot") << "http://127.0.0.1/a/%2E%2E";
        QTest::newRow("plain http elsewhere") << "http://updates.example/setup.exe";
        QTest::newRow("plain http, loopback-like name") << "http://127.0.0.1.updates.example/setup.exe";
    }
    void installerRejectsUnsafeAddresses()
    {
        QFETCH(QString, url);
        DownloadManagerHTTP dm;
        UpdateInstaller inst(&dm);
        bool called = false;
        inst.setLauncher([&](const QString &, const QStringList &) { return called = true; });
        QSignalSpy bad(&inst, &UpdateInstaller::failed);
        // start refuses at once: the failed signal has already fired when it returns, nothing is
        // downloading, and the launcher is never called.
        QVERIFY(!inst.start(QUrl(url), sha256Hex("x")));
        QCOMPARE(bad.count(), 1);
        QVERIFY(!called);
        QVERIFY(!dm.isRunning());
    }

    void parseManifest_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("url");
        const QByteArray sha = sha256Hex("x").toLatin1();
        auto withUrl = [&](const char *url) {
            return QByteArray("{\"version\":\"1.2.0\",\"url\":\"") + url + "\",\"sha256\":\"" + sha + "\"}";
        };
        const QString https = QStringLiteral("https://m.example/upd/manifest.json");
        QTest::newRow("complete") << QByteArray("{\"version\":\"1.2.0\",\"url\":\"https://h/s.exe\",\"text\":\"t\",\"sha256\":\"" + sha + "\"}")
                                  << https << true << "https://h/s.exe";
        QTest::newRow("relative url") << QByteArray("{\"version\":\"1.2\",\"url\":\"files/s.exe\",\"sha256\":\"" + sha + "\"}")
                                      << https << true << "https://m.example/upd/files/s.exe";
        // The refused rows cover broken or non-object JSON, a version that is not numeric, a
        // missing or short checksum, a file URL, plain http to a remote host, whether written out
        // or reached by resolving against a plain-http manifest, and host names that merely begin
        // with a loopback name.
        QTest::newRow("bad json") << QByteArray("{\"version\":\"1.2.0\",") << https << false << "";
        QTest::newRow("array") << QByteArray("[1]") << https << false << "";
        QTest::newRow("bad version") << QByteArray("{\"version\":\"1.x\",\"url\":\"https://h/s.exe\",\"sha256\":\"" + sha + "\"}")
                                     << https << false << "";
        QTest::newRow("no checksum") << QByteArray("{\"version\":\"1.2.0\",\"url\":\"https://h/s.exe\"}") << https << false << "";
        QTest::newRow("short checksum") << QByteArray("{\"version\":\"1.2.0\",\"url\":\"https://h/s.exe\",\"sha256\":\"abcd\"}")
                                        << https << false << "";
        QTest::newRow("file url") << withUrl("file:///etc/s.exe") << https << false << "";
        // Whoever can change plain http on the way supplies installer and checksum alike.
        QTest::newRow("plain http elsewhere") << withUrl("http://h/s.exe") << https << false << "";
        QTest::newRow("relative to a plain http manifest")
            << withUrl("s.exe") << "http://m.example/upd/manifest.json" << false << "";
        QTest::newRow("loopback-like name") << withUrl("http://127.0.0.1.evil.example/s.exe") << https << false << "";
        QTest::newRow("localhost-like name") << withUrl("http://localhost.evil.example/s.exe") << https << false << "";
        QTest::newRow("plain http on 127.0.0.1") << withUrl("http://127.0.0.1:8089/s.exe") << https << true
                                                 << "http://127.0.0.1:8089/s.exe";
        QTest::newRow("plain http on ::1") << withUrl("http://[::1]/s.exe") << https << true << "http://[::1]/s.exe";
        QTest::newRow("plain http on localhost") << withUrl("http://LocalHost/s.exe") << https << true
                                                 << "http://localhost/s.exe";
        QTest::newRow("relative to a loopback manifest")
            << withUrl("s.exe") << "http://127.0.0.1/upd/manifest.json" << true << "http://127.0.0.1/upd/s.exe";
    }
    void parseManifest()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, base);
        QFETCH(bool, valid);
        QFETCH(QString, url);
        UpdateManifest m;
        QString why;
        const bool parsed = UpdateChecker::parseManifest(json, QUrl(base), &m, &why);
        // Every refusal must also fill the reason, which is printed when the outcome differs from
        // the row.
        QVERIFY2(parsed == valid, qPrintable(why));
        if (valid) {
            QCOMPARE(m.url.toString(), url);
            QCOMPARE(m.sha256, sha256Hex("x"));
        } else {
            QVERIFY(!why.isEmpty());
        }
    }

    void checker_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<bool>("announced");
        // The manifest carries the checksum upper-cased; the checker's manifest is expected to
        // hold it in lower case.
        const QByteArray sha = sha256Hex("installer").toUpper().toLatin1();
        auto json = [&](const char *version) {
            return QByteArray("{\"version\":\"") + version + "\",\"url\":\"telvir-setup.exe\",\"text\":\"Новое\",\"sha256\":\""
                   + sha + "\"}";
        };
        // Against the checker's 1.0.0: 1.0.10 is announced, while 0.9.9, 1.0.0 and 1.0 are not,
        // and neither is a manifest that does not parse.
        QTest::newRow("newer") << json("1.0.10") << true;
        QTest::newRow("older") << json("0.9.9") << false;
        QTest::newRow("equal") << json("1.0.0") << false;
        QTest::newRow("equal, shorter") << json("1.0") << false;
        QTest::newRow("bad json") << QByteArray("{\"version\": \"2.0\"") << false;
    }
    void checker()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(bool, announced);
        TELVIR_REQUIRE_SERVICE(TestServices::httpPort, "HTTP server");
        QVERIFY(writeFile(m_www + QStringLiteral("/manifest.json"), manifest));
        {
            XSettings s;
            s.updateManifestUrl = wwwUrl(QStringLiteral("manifest.json")).toString();
            s.writeSettings();
        }

        UpdateChecker checker(nullptr, QStringLiteral("1.0.0"));
        QSignalSpy need(&checker, &UpdateChecker::sigNeedUpdate);
        QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
        checker.start();
        QVERIFY(finished.wait(20000));
        QCOMPARE(need.count(), announced ? 1 : 0);
        if (announced) {
            // The relative installer name is resolved against the manifest's address on the shared
            // server.
            QCOMPARE(need.at(0).at(0).toString(), wwwUrl(QStringLiteral("telvir-setup.exe")).toString());
            QCOMPARE(need.at(0).at(1).toString(), QStringLiteral("Новое"));
            QCOMPARE(checker.manifest().sha256, sha256Hex("installer"));
            // The same version is not announced again on the next check.
            checker.checkNow();
            QVERIFY(finished.wait(20000));
            QCOMPARE(need.count(), 1);
        }
    }

    // No address, or one whose manifest could be changed on the way: no
    // request is made and nothing is ever announced.
    void checkerIgnoresAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("refused");
        // An empty address makes no request and prints nothing; the other two rows must print the
        // "not https" warning, and QTest fails the row if that message does not appear.
        QTest::newRow("none") << "" << false;
        QTest::newRow("plain http elsewhere") << "http://192.0.2.1/manifest.json" << true;
        QTest::newRow("plain ftp") << "ftp://127.0.0.1/manifest.json" << true;
    }
    void checkerIgnoresAddress()
    {
        QFETCH(QString, address);
        QFETCH(bool, refused);
        {
            XSettings s;
            s.updateManifestUrl = address;
            s.writeSettings();
        }
        if (refused)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("manifest refused, not https")));
        UpdateChecker checker(nullptr, QStringLiteral("1.0.0"));
        QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
        checker.start();
        // checkFinished must not be emitted within 300 ms, since no request was made.
        QVERIFY(!finished.wait(300));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestHttp)
#include "tst_http.moc"
