#include "core/xmlguard.h"

#include <QXmlStreamReader>

namespace XmlGuard {

bool withinDepth(const QString &xml, int depth)
{
    QXmlStreamReader reader(xml);
    int level = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++level > depth)
                return false;
            break;
        case QXmlStreamReader::EndElement:
            --level;
            break;
        default:
            break;
        }
    }
    return true;
}

} // namespace XmlGuard
