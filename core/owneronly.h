#pragma once

#include <QString>

// Files that hold secrets (the settings file when no credential store
// answers, the tunnel's password file) are for their owner alone.
namespace OwnerOnly {

// Leaves path readable and writable by its owner only: mode 0600 on Unix;
// on Windows a DACL that grants the current user alone and inherits nothing
// from the folder. False when that could not be set.
bool restrict(const QString &path);

// Whether path is so already.
bool holds(const QString &path);

} // namespace OwnerOnly
