#pragma once

#include <QString>
#include <QStringList>

namespace Platform {

// Starts a program with administrator rights and does not wait for it.
// Windows asks through the shell's "runas" verb; elsewhere pkexec is used
// when installed, else the program is started directly. Returns whether
// the start was accepted.
bool launchElevated(const QString &path, const QStringList &args);

} // namespace Platform
