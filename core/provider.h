#pragma once

#include <QString>

// The two transfer sources. The journal keeps them as text ("Unistream",
// "Contact"); the program works with this enum, read in one place.
enum class Provider { Unknown, Unistream, Contact };

// The journal's text in any letter case; Unknown for anything else.
Provider providerFromText(const QString &text);
// "Unistream", "Contact"; empty for Unknown.
QString providerText(Provider provider);
