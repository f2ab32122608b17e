#pragma once

#include <QString>

class QCoreApplication;
class QProcess;
class QTextCodec;

// The few places where the program depends on the operating system.
// Windows keeps its historical behaviour; elsewhere a sensible equivalent.
namespace Platform {

// Codec of log lines on standard output: CP866 on old Windows consoles,
// Windows-1251 on newer ones, the locale's codec elsewhere.
QTextCodec *consoleCodec();

// Codec Windows would use for a given QSysInfo::WindowsVersion code; kept
// apart so the choice is testable on any system.
QTextCodec *consoleCodecForWindowsVersion(int windowsVersion);

// Ends a child process that this program started (never others of the same
// name) and waits for it: taskkill by PID on Windows, where console programs
// ignore a polite close; SIGTERM elsewhere; a hard kill when it lingers.
void endProcess(QProcess &process);

// Makes Ctrl+C and a session's SIGTERM end the event loop of app, so the
// program closes as from its menu (no close question). The database client
// library catches both signals and would otherwise leave the program running.
// Nothing to do on Windows. Call once, before the first database connection.
void quitOnTerminationSignals(QCoreApplication *app);

} // namespace Platform
