#pragma once

#include <QString>

// A DOM parse recurses once per nesting level: a document nested tens of
// thousands deep overflows the stack (1 MiB for a Windows thread) and takes
// the program down. Files from outside pass this streaming check first.
namespace XmlGuard {

constexpr int maxDepth = 64;

// Whether no element of xml nests deeper than depth. Malformed text passes:
// the DOM parser reports it without recursing further than it got.
bool withinDepth(const QString &xml, int depth = maxDepth);

} // namespace XmlGuard
