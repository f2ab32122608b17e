#include "platform/messagehandler.h"

#include "platform/platform.h"
#include "platform/qlogger.h"

#include <QCoreApplication>
#include <QMutex>
#include <QTextStream>

#include <cstdio>

namespace {

// Held while a line goes to the logger, so setMessageLogger() can wait for
// writes in flight before the logger goes away. A QBasicMutex needs no
// constructor to run, so messages of static initialisers are safe too.
QBasicMutex loggerMutex;
QLogger *fileLogger = nullptr;

// Set while this thread is inside the handler: a message raised by the file
// write itself goes to standard output only, instead of locking again.
thread_local bool inHandler = false;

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

void setMessageLogger(QLogger *logger)
{
    QMutexLocker lock(&loggerMutex);
    fileLogger = logger;
}

void telvirMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    const QString line = formatMessageLine(type, text, QCoreApplication::applicationName(),
                                           QDateTime::currentDateTime());
    {
        // Each call builds its own stream, so standard output needs no lock; endl flushes.
        QTextStream out(stdout);
        out.setCodec(Platform::consoleCodec());
        out << line << Qt::endl;
    }
    if (inHandler)
        return;
    inHandler = true;
    {
        QMutexLocker lock(&loggerMutex);
        // write() flushes each line, so a fatal one is in the file before Qt aborts.
        if (fileLogger)
            fileLogger->write(line);
    }
    inHandler = false;
}
