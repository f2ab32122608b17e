/*
 * Holds the platform-dependent choices: the console text codec, the default task, Contact and
 * tunnel program locations for Windows and other systems, and a way to stop a child process that
 * escalates from a polite stop to a kill.
 */
#include "app/platform.h"

#include <QDir>
#include <QProcess>
#include <QSysInfo>
#include <QTextCodec>

namespace Platform {

// Any version not listed, including every version after XP, falls through to Windows-1251.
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

QString defaultTaskPath()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\Velmora\\Checks");
#else
    return QDir::homePath() + QStringLiteral("/Velmora/Checks");
#endif
}

QString defaultContactPath()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\Contact\\Out");
#else
    return QDir::homePath() + QStringLiteral("/Contact/Out");
#endif
}

QString defaultTunnelProgram()
{
#ifdef Q_OS_WIN
    return QStringLiteral("plink.exe");
#else
    return QStringLiteral("plink");
#endif
}

// A process that is not running returns at once, so calling this twice is harmless.
void endProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
#ifdef Q_OS_WIN
    // Taskkill with /T ends the whole process tree, and it may take up to 30 s.
    QProcess taskkill;
    taskkill.start(QStringLiteral("taskkill"),
                   {QStringLiteral("/F"), QStringLiteral("/T"), QStringLiteral("/PID"),
                    QString::number(process.processId())});
    taskkill.waitForFinished(30000);
#else
    process.terminate();
#endif
    // Either way the process gets 5 s to exit, then a kill and up to 5 s more.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace Platform
