#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// Reading of the answer files that Warden leaves beside a fiscal task.
namespace AnswerFile {

// Fiscal data of one closed receipt; "?" stands for a missing attribute.
struct FiskalAnswer {
    QString docId; // fiscal document number
    QString mark;  // fiscal mark
};

// Larger answer files are not read at all.
constexpr int maxSize = 64 * 1024;

// Parses the whole content of an answer file and returns every fiscal answer
// found, in file order. Reading stops at the first NUL byte and at the first
// line that does not have exactly four ';'-separated fields. An embedded
// document nested deeper than XmlGuard::maxDepth, or one the depth check
// cannot read to its end, is not parsed.
QVector<FiskalAnswer> parse(const QByteArray &content);

} // namespace AnswerFile
