#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

class QLogger;

// One diagnostic line: "[yyyyMMdd hh:mm:ss.zzz]: app|Level: text". An empty
// application name drops the "|"; a fatal message has no level prefix.
QString formatMessageLine(QtMsgType type, const QString &text, const QString &appName,
                          const QDateTime &when);

// The process-wide handler: the line above with the application name and the
// local time of now, written to standard output in the console codec and,
// when a logger is set, to the log file as well.
void telvirMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);

// The file the handler also writes to; nullptr (the default) for none. Once
// this returns, the handler no longer touches the previous logger, so it may
// be destroyed.
void setMessageLogger(QLogger *logger);
