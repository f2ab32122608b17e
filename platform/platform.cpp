/*
 * Gathers the operating-system-specific helpers: the console codec for log lines, ending a child
 * process, and turning SIGINT and SIGTERM into a normal quit of the event loop. The signal part
 * uses a socket pair. The handler writes the signal number into one end, and a QSocketNotifier on
 * the other end reads it and calls quit() from the event loop.
 */
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QProcess>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QTextCodec>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace Platform {

QTextCodec *consoleCodecForWindowsVersion(int windowsVersion)
{
    switch (windowsVersion) {
    case 0x01: // Win32s
    case 0x02: // Windows 95
    case 0x03: // Windows 98
    case 0x10: // Windows NT
    case 0x20: // Windows 2000
    case 0x30: // Windows XP
        return QTextCodec::codecForName("CP866");
    default:
        return QTextCodec::codecForName("Windows-1251");
    }
}

QTextCodec *consoleCodec()
{
#ifdef Q_OS_WIN
    return consoleCodecForWindowsVersion(QSysInfo::WindowsVersion);
#else
    return QTextCodec::codecForLocale();
#endif
}

void endProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
#ifdef Q_OS_WIN
    QProcess taskkill;
    taskkill.start(QStringLiteral("taskkill"),
                   {QStringLiteral("/F"), QStringLiteral("/T"), QStringLiteral("/PID"),
                    QString::number(process.processId())});
    // /T ends the process's whole tree. taskkill gets up to 30 s before the process itself is
    // waited on below.
    taskkill.waitForFinished(30000);
#else
    process.terminate();
#endif
    // Up to 5 s for a clean end, then a kill and up to 5 s more.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

#ifndef Q_OS_WIN
namespace {
int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the event loop reads the byte.
void onTerminationSignal(int sig)
{
    const char byte = char(sig);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[0], &byte, 1);
}
} // namespace
#endif

void quitOnTerminationSignals(QCoreApplication *app)
{
#ifdef Q_OS_WIN
    Q_UNUSED(app)
#else
    if (signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    // A second call returns at the guard above because signalPipe[0] is already set, and a failed
    // socketpair leaves the signals untouched.
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [app] {
        char sig = 0;
        if (::read(signalPipe[1], &sig, 1) == 1)
            qWarning() << "Завершение работы по сигналу" << int(sig);
        app->quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls that the signal interrupted instead of making them fail with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

} // namespace Platform
