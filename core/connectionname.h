#pragma once

#include <QString>

// A name for a new database connection: prefix + milliseconds since the
// epoch. Two openings in the same millisecond (two threads, or a quick
// reopen) must not share a name, so no number is given twice in a process:
// it moves on by one when the clock has not.
QString freshConnectionName(const QString &prefix);
