/*
 * Hands a program to the system for an elevated, detached start and returns at once, before that
 * program ends. On Windows the result comes from the shell's reply; elsewhere it comes from
 * QProcess::startDetached().
 */
#include "platform/elevatedlaunch.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <shellapi.h>
#endif

namespace Platform {

bool launchElevated(const QString &path, const QStringList &args)
{
    qDebug() << Q_FUNC_INFO << path << args;
#ifdef Q_OS_WIN
    const QString nativePath = QDir::toNativeSeparators(path);
    // The arguments become a single space-separated parameter string, which is the form
    // ShellExecuteW takes.
    const QString params = args.join(QLatin1Char(' '));
    HINSTANCE result = ShellExecuteW(nullptr, L"runas", reinterpret_cast<LPCWSTR>(nativePath.utf16()),
                                     reinterpret_cast<LPCWSTR>(params.utf16()), nullptr, SW_SHOWNORMAL);
    // The shell reports success with a value above 32.
    return reinterpret_cast<INT_PTR>(result) > 32;
#else
    // A downloaded file carries no execute bit.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ReadOwner);
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (!pkexec.isEmpty())
        return QProcess::startDetached(pkexec, QStringList{path} + args);
    return QProcess::startDetached(path, args);
#endif
}

} // namespace Platform
