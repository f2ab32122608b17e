#include "platform/messagehandler.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {

QString levelPrefix(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("Debug: ");
    case QtInfoMsg:
        return QStringLiteral("Info: ");
    case QtWarningMsg:
        return QStringLiteral("Warning: ");
    case QtCriticalMsg:
        return QStringLiteral("Critical: ");
    case QtFatalMsg:
        break;
    }
    return QString();
}

} // namespace

QString formatMessageLine(QtMsgType type, const QString &text, const QString &appName,
                          const QDateTime &when)
{
    QString line = appName;
    if (!line.isEmpty())
        line += QLatin1Char('|');
    line += levelPrefix(type) + text;
    return QStringLiteral("[%1]: ").arg(when.toString(QStringLiteral("yyyyMMdd hh:mm:ss.zzz"))) + line;
}

void telvirMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // Each call builds its own stream, so threads need no lock; endl flushes.
    QTextStream out(stdout);
    out.setCodec(Platform::consoleCodec());
    out << formatMessageLine(type, text, QCoreApplication::applicationName(),
                             QDateTime::currentDateTime())
        << Qt::endl;
}
