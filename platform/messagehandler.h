#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// One diagnostic line: "[yyyyMMdd hh:mm:ss.zzz]: app|Level: text". An empty
// application name drops the "|"; a fatal message has no level prefix.
QString formatMessageLine(QtMsgType type, const QString &text, const QString &appName,
                          const QDateTime &when);

// The process-wide handler: the line above with the application name and the
// local time of now, written to standard output in the console codec.
void telvirMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);
