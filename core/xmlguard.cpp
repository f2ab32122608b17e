/*
 * Streams through the text counting open elements, so the depth is known without building a tree.
 */
#include "core/xmlguard.h"

#include <QXmlStreamReader>

namespace XmlGuard {

Depth check(const QString &xml, int depth)
{
    QXmlStreamReader reader(xml);
    int level = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // With depth 64, the 65th nested start element returns TooDeep before the rest of the
            // text is read.
            if (++level > depth)
                return Depth::TooDeep;
            break;
        case QXmlStreamReader::EndElement:
            --level;
            break;
        default:
            break;
        }
    }
    return reader.hasError() ? Depth::Unknown : Depth::Within;
}

bool withinDepth(const QString &xml, int depth)
{
    return check(xml, depth) == Depth::Within;
}

} // namespace XmlGuard
