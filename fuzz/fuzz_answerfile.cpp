// The answer file the print server leaves beside a fiscal task:
// AnswerFile::parse on any bytes.

#include "fuzz/fuzzsupport.h"

#include "core/answerfile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One past the largest answer read, so that the size check is passed too.
    if (size > size_t(AnswerFile::maxSize) + 1)
        return 0;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const QVector<AnswerFile::FiskalAnswer> answers = AnswerFile::parse(bytes);
    // At most one answer per line.
    FuzzSupport::check(answers.size() <= bytes.count('\n') + 1, "one answer per line");
    return 0;
}
