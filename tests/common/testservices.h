#pragma once

#include <QString>

// Loopback services that scripts/test starts for the integration tests.
// The same values stand in scripts/services.sh.
namespace TestServices {

constexpr const char *host = "127.0.0.1";

constexpr int ftpPort = 2100;
constexpr const char *ftpUser = "telvir";
constexpr const char *ftpPassword = "telvir-test";
// The FTP server's root on disk, so tests and the stand-in print server
// can see what was uploaded.
constexpr const char *ftpRoot = "/tmp/telvir-services/ftproot";

constexpr int firebirdPort = 3050;
constexpr const char *firebirdUser = "sysdba";
constexpr const char *firebirdPassword = "masterkey";
// Folder where tests may create Firebird databases (writable by the server).
constexpr const char *firebirdDataDir = "/tmp/telvir-services/fbdata";

constexpr int sshPort = 2222;
constexpr const char *sshUser = "telvirtun";
constexpr const char *sshPassword = "tunnel-test";
// SHA256 fingerprint of the test sshd's host key, written by scripts/services.sh.
constexpr const char *sshHostKeyFile = "/tmp/telvir-services/ssh/hostkey.fingerprint";

constexpr int httpPort = 8089;
// Folder the test HTTP server serves as its root.
constexpr const char *httpRoot = "/tmp/telvir-services/www";

// True when the run must treat a missing service as a failure (CI=true).
bool strict();

// Whether something accepts TCP connections on 127.0.0.1:port.
bool reachable(int port, int timeoutMs = 1000);

} // namespace TestServices

// In a test function: fail in CI, skip elsewhere, when the service is down.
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
