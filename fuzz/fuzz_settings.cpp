// The settings file: IniReader::read on any bytes, and XSettings reading
// them from its file (in a folder of this process's own).

#include "fuzz/fuzzsupport.h"

#include "core/xsettings.h"

#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
XSettings *g_settings = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::init();
    const FuzzSupport::InWorkDir inWorkDir;
    g_settings = new XSettings;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    // As the program reads it: from the file, through IniReader::readFile
    // and IniReader::read, every key of the table taking its value.
    const FuzzSupport::InWorkDir inWorkDir;
    QFile file(QString::fromLatin1(XSettings::fileName));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
    file.close();
    g_settings->readSettings();
    return 0;
}
