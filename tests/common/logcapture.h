#pragma once

#include <QString>
#include <QStringList>

// The program's log messages, kept for a test from every thread while the
// handler is installed (Qt here sends them to journald unless stderr is a
// terminal, so a test that reads them needs its own handler).
namespace LogCapture {

// Keeps every message from now on; passOn also hands it to the handler
// that was there before.
void install(bool passOn = true);
// Puts the handler that was there before back.
void uninstall();
void clear();
QStringList linesWith(const QString &part);

} // namespace LogCapture
