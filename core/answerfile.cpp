#include "core/answerfile.h"

#include "core/logsignatures.h"
#include "core/xmlguard.h"

#include <QDebug>
#include <QDomDocument>
#include <QStringList>

namespace AnswerFile {

namespace {

const char *const signature = LogSig::parseAnswerFile;

QByteArray upToNul(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return nul < 0 ? bytes : bytes.left(nul);
}

// Field 4 of an answer line: URL-safe base64 of an XML document whose first
// "GetFiskalMarkById" child carries the fiscal data. Characters outside the
// URL-safe alphabet ('+', '/', '=' included) are skipped by the decoder.
bool readAnswerDocument(const QString &field, FiskalAnswer *answer)
{
    const QByteArray xml = QByteArray::fromBase64(field.toUtf8(), QByteArray::Base64UrlEncoding);
    const QString text = QString::fromUtf8(upToNul(xml)).simplified();
    switch (XmlGuard::check(text)) {
    case XmlGuard::Depth::Within:
        break;
    case XmlGuard::Depth::TooDeep:
        qWarning() << signature << "answer document nested too deep, ignored";
        return false;
    case XmlGuard::Depth::Unknown: // not for the DOM parser either
        qDebug() << signature << "Ошибка разбора XML" << text;
        return false;
    }

    QDomDocument doc;
    if (!doc.setContent(text))
        qDebug() << signature << "Ошибка разбора XML" << text;

    const QDomElement item = doc.documentElement().firstChildElement(QStringLiteral("GetFiskalMarkById"));
    if (item.isNull())
        return false;
    answer->docId = item.attribute(QStringLiteral("fiskalDocId"), QStringLiteral("?"));
    answer->mark = item.attribute(QStringLiteral("fiskalMark"), QStringLiteral("?"));
    return true;
}

} // namespace

QVector<FiskalAnswer> parse(const QByteArray &content)
{
    QVector<FiskalAnswer> found;
    // An answer holds a few lines; anything larger is not one.
    if (content.size() > maxSize) {
        qWarning() << signature << "answer of" << content.size() << "bytes ignored, more than" << maxSize;
        return found;
    }
    const QStringList lines = QString::fromUtf8(upToNul(content)).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        qDebug() << "Analyze:" << line;
        const QStringList fields = line.split(QLatin1Char(';'));
        if (fields.size() != 4) {
            qDebug() << line;
            break;
        }
        FiskalAnswer answer;
        if (fields.at(0).compare(QLatin1String("get_fiscal_mark"), Qt::CaseInsensitive) == 0
            && readAnswerDocument(fields.at(3), &answer))
            found.append(answer);
    }
    return found;
}

} // namespace AnswerFile
