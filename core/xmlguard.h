#pragma once

#include <QString>

// A DOM parse recurses once per nesting level: a document nested tens of
// thousands deep overflows the stack (1 MiB for a Windows thread) and takes
// the program down. Files from outside pass this streaming check first.
namespace XmlGuard {

constexpr int maxDepth = 64;

// What the streaming check found.
enum class Depth {
    Within,  // read to its end, no element deeper than the limit
    TooDeep, // an element deeper than the limit
    // Not read to its end: the reader stops at text it does not take. The
    // DOM parser takes some of it (an XML 1.1 or unknown encoding
    // declaration, a repeated attribute, an entity of unbalanced markup) and
    // would go on as deep as the rest of the text nests.
    Unknown,
};

Depth check(const QString &xml, int depth = maxDepth);

// Whether xml may go to the DOM parser: check() finds it Within.
bool withinDepth(const QString &xml, int depth = maxDepth);

} // namespace XmlGuard
