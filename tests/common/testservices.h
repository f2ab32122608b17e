#pragma once

#include <QString>
#include <QStringList>

class QProcess;

// Loopback services that scripts/test starts for the integration tests.
// The same values stand in scripts/services.sh.
namespace TestServices {

// The services' files are on the Linux side; a Windows test program under
// Wine sees that file system as drive Z:.
#ifdef Q_OS_WIN
#define TELVIR_SERVICES_DIR "Z:/tmp/telvir-services"
#else
#define TELVIR_SERVICES_DIR "/tmp/telvir-services"
#endif

constexpr const char *host = "127.0.0.1";

constexpr int ftpPort = 2100;
constexpr const char *ftpUser = "telvir";
constexpr const char *ftpPassword = "telvir-test";
// The FTP server's root on disk, so tests and the stand-in print server
// can see what was uploaded.
constexpr const char *ftpRoot = TELVIR_SERVICES_DIR "/ftproot";

constexpr int firebirdPort = 3050;
constexpr const char *firebirdUser = "sysdba";
constexpr const char *firebirdPassword = "masterkey";
// Folder where tests may create Firebird databases (writable by the server).
constexpr const char *firebirdDataDir = "/tmp/telvir-services/fbdata";

constexpr int sshPort = 2222;
constexpr const char *sshUser = "telvirtun";
constexpr const char *sshPassword = "tunnel-test";
// SHA256 fingerprint of the test sshd's host key, written by scripts/services.sh.
constexpr const char *sshHostKeyFile = TELVIR_SERVICES_DIR "/ssh/hostkey.fingerprint";

constexpr int httpPort = 8089;
// The same root served without byte ranges: no "Accept-Ranges", a Range
// request gets the whole file (200).
constexpr int httpNoRangesPort = 8090;
// Folder the test HTTP servers serve as their root.
constexpr const char *httpRoot = TELVIR_SERVICES_DIR "/www";

// The private D-Bus session bus on which scripts/services.sh runs a Secret
// Service (gnome-keyring, its login keyring unlocked), and its socket.
constexpr const char *secretsBus = "unix:path=/tmp/telvir-services/secrets/bus";
constexpr const char *secretsBusSocket = "/tmp/telvir-services/secrets/bus";

// Folder of every file scripts/services.sh writes (PID files, logs, roots).
constexpr const char *runDir = TELVIR_SERVICES_DIR;

// The interpreter that has Debian's python3-pyftpdlib (not a pyenv one).
constexpr const char *ftpPython = "/usr/bin/python3";

// scripts/ftpserver.py in the source tree.
QString ftpServerScript();

// "127.0.0.1:/tmp/telvir-services/fbdata/<fileName>", for CREATE DATABASE
// or a connection over TCP.
QString firebirdDatabase(const QString &fileName);

// The test sshd's host key fingerprint ("SHA256:..."), empty when missing.
QString sshHostKeyFingerprint();

// A TCP port on 127.0.0.1 that nothing listens on right now.
int freePort();

// Gives the program under test a home folder of its own (the journal lives
// there). On Windows the home folder is the user's profile, which no
// environment variable moves: the journal folder there is emptied instead.
void useHome(const QString &dir);
// Puts a plain file where the journal folder goes, so the journal cannot be
// opened; useHome() undoes it.
void blockJournalFolder();

// A private FTP server (scripts/ftpserver.py) that a test starts, stops and
// restarts itself, on its own port and root.
class FtpServerProcess
{
public:
    FtpServerProcess(int port, const QString &root, const QString &user = QString::fromLatin1(ftpUser),
                     const QString &password = QString::fromLatin1(ftpPassword));
    ~FtpServerProcess();
    FtpServerProcess(const FtpServerProcess &) = delete;
    FtpServerProcess &operator=(const FtpServerProcess &) = delete;

    // Further switches of ftpserver.py for the next start(), e.g.
    // {"--swallow", "STOR"}.
    void setExtraArguments(const QStringList &args) { m_extra = args; }
    // Starts it and waits until the port answers; false on failure.
    bool start(int timeoutMs = 10000);
    // Stops it (SIGTERM, then SIGKILL) and waits until it is gone.
    void stop();
    bool running() const;
    int port() const { return m_port; }
    QString root() const { return m_root; }
    // What the server printed (for a failure message).
    QString output() const;

private:
    int m_port;
    QString m_root, m_user, m_password;
    QStringList m_extra;
    QProcess *m_proc = nullptr;
    mutable QString m_output;
};

// True when the run must treat a missing service as a failure (CI=true).
bool strict();

// Whether something accepts TCP connections on 127.0.0.1:port.
bool reachable(int port, int timeoutMs = 1000);

} // namespace TestServices

// In a test function: fail in CI, skip elsewhere, when the service is down.
// A test that starts a Linux program of its own (a private FTP or HTTP
// server) or reads the Linux side's scripts: a Windows program under Wine
// cannot, and says so.
#ifdef Q_OS_WIN
#define TELVIR_REQUIRE_LINUX_SIDE(what) QSKIP("needs " what " on the Linux side, out of reach of a Windows program")
#else
#define TELVIR_REQUIRE_LINUX_SIDE(what) \
    do {                                \
    } while (0)
#endif

#define TELVIR_REQUIRE_SERVICE(port, what)                                          \
    do {                                                                            \
        if (!TestServices::reachable(port)) {                                       \
            if (TestServices::strict())                                             \
                QFAIL(qPrintable(QStringLiteral("%1 is not running on port %2")     \
                                     .arg(QStringLiteral(what)).arg(port)));        \
            QSKIP(qPrintable(QStringLiteral("%1 is not running on port %2")         \
                                 .arg(QStringLiteral(what)).arg(port)));            \
        }                                                                           \
    } while (0)

// The bank database: the Firebird server on the Linux side, and on Windows a
// Firebird client (fbclient.dll), which only a site's Firebird installation
// brings.
#ifdef Q_OS_WIN
#define TELVIR_REQUIRE_FIREBIRD() QSKIP("needs the Firebird client fbclient.dll, which no build here provides")
#else
#define TELVIR_REQUIRE_FIREBIRD() TELVIR_REQUIRE_SERVICE(TestServices::firebirdPort, "Firebird server")
#endif
