#include "core/kkmcommands.h"

#include <QTextCodec>

namespace Kkm {

qint32 wrap32(qint64 value)
{
    // Two's complement truncation, as the 32-bit arithmetic it replaces.
    return static_cast<qint32>(static_cast<quint32>(static_cast<quint64>(value)));
}

qint32 convStringToKop(const QString &text)
{
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char(',')))
        return wrap32(qint64(text.toInt()) * 100);

    QString normalized = text;
    normalized.replace(QLatin1Char(','), QLatin1Char('.'));
    const QStringList parts = normalized.split(QLatin1Char('.'));
    const QString &fraction = parts.at(1);

    // Integer part followed by exactly two fraction digits, read as one number.
    const QString digits = parts.at(0) + fraction.left(2).leftJustified(2, QLatin1Char('0'));
    int roundUp = 0;
    if (fraction.size() >= 3) {
        const QChar third = fraction.at(2);
        roundUp = (third >= QLatin1Char('5') && third <= QLatin1Char('9')) ? 1 : 0;
    }
    return wrap32(qint64(digits.toInt()) + roundUp);
}

QString receiptAmount(double roubles)
{
    return QString::number(roubles, 'g', 12);
}

QString wrapKkmText(const QString &line, int width)
{
    if (width <= 0 || line.size() < width)
        return line;
    QString out;
    out.reserve(line.size() + (line.size() / width + 1) * lineBreak.size());
    int pos = 0;
    for (; pos + width <= line.size(); pos += width) {
        out += line.midRef(pos, width);
        out += lineBreak;
    }
    out += line.midRef(pos);
    return out;
}

QString pmBlock(const QStringList &lines, int width)
{
    QString out = QStringLiteral("pm;");
    for (const QString &line : lines) {
        out += wrapKkmText(line, width);
        out += lineBreak;
    }
    out += QLatin1Char(';');
    return out;
}

QString cleanText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char(';'))
            continue;
        out += c.category() == QChar::Other_Control ? QLatin1Char(' ') : c;
    }
    return out;
}

QString cleanDbText(const QString &latin1Text)
{
    static QTextCodec *const cp1251 = QTextCodec::codecForName("Windows-1251");
    return cleanText(cp1251->toUnicode(latin1Text.toLatin1()));
}

QString slipTaskLine(const QString &html)
{
    const QByteArray b64 = html.toUtf8().toBase64(QByteArray::Base64UrlEncoding
                                                  | QByteArray::OmitTrailingEquals);
    return QStringLiteral("printSlip;") + QString::fromLatin1(b64) + QStringLiteral(";\n");
}

QString saleFiscalDataBlock(const FiscalData &d)
{
    return QStringLiteral("pm;ФД: %1  ФП: %2#kkm_br#РНККМ: %3  ИНН: %4#kkm_br#СНО: %5 "
                          "Кассир: %6#kkm_br#Сайт ФНС: %7#kkm_br#Адрес:%8;")
        .arg(cleanText(d.fNum), cleanText(d.fMark), d.snkkt, d.inn, d.sno, d.kassir, d.fns, d.adress);
}

QString returnFiscalDataBlock(const FiscalData &d)
{
    return QStringLiteral("pm;ФД: %1  ФП: %2#kkm_br#РНККМ: %3  ИНН: %4#kkm_br#СНО: %5   "
                          "Кассир: %6#kkm_br#Сайт ФНС: %7#kkm_br#Адрес: %8")
        .arg(cleanText(d.fNum), cleanText(d.fMark), d.snkkt, d.inn, d.sno, d.kassir, d.fns, d.adress);
}

QString smdeLine(const QString &name, qint64 priceK, int taxGroup)
{
    return QStringLiteral("smde;") + name + QLatin1Char(';') + QString::number(priceK)
        + QStringLiteral(";1000;") + QString::number(taxGroup) + QStringLiteral(";0");
}

QString tmdeLine(qint64 totalK, int taxGroup)
{
    return QStringLiteral("tmde;") + QString::number(totalK) + QStringLiteral(";0;0;0;")
        + QString::number(taxGroup) + QStringLiteral(";0;0;0;");
}

int lineWidth(Source source, bool wideType)
{
    if (wideType)
        return 55;
    return source == Source::Unistream ? 34 : 32;
}

namespace {

// The item lines and the closing line with their total.
void appendItems(QStringList &cmds, const Receipt &r)
{
    qint64 total = 0;
    for (const Item &item : r.items) {
        cmds << smdeLine(item.name, item.priceK, r.taxGroup);
        total += item.priceK;
    }
    cmds << tmdeLine(total, r.taxGroup);
}

} // namespace

QString saleFiscalTask(const Receipt &r)
{
    QStringList cmds;
    cmds.reserve(r.items.size() + 6);
    cmds << pmBlock(r.lines, r.width) << openSale;
    appendItems(cmds, r);
    cmds << cutCheck << afterCut << getFiscalMark;
    return cmds.join(QLatin1Char('\n'));
}

QString returnFiscalTask(const Receipt &r)
{
    const bool unistream = r.source == Source::Unistream;
    QStringList cmds;
    cmds.reserve(r.items.size() + 7);
    cmds << pmBlock(r.lines, r.width) << (unistream ? openReturnUnistream : openReturnContact);
    appendItems(cmds, r);
    if (unistream)
        cmds << paperFeedBlock;
    cmds << cutCheck << afterCut << getFiscalMark;
    return cmds.join(QLatin1Char('\n'));
}

QString saleCopyTask(const Receipt &r)
{
    QStringList cmds;
    cmds << pmBlock(r.lines, r.width);
    if (r.source == Source::Unistream)
        cmds << saleFiscalDataBlock(r.fiscal);
    cmds << paperFeedBlock << cutCheck;
    return cmds.join(QLatin1Char('\n'));
}

QString returnCopyTask(const Receipt &r)
{
    if (r.source == Source::Contact)
        return saleCopyTask(r);
    QStringList cmds;
    cmds << pmBlock(r.lines, r.width) << shortFeedBlock << returnFiscalDataBlock(r.fiscal)
         << paperFeedBlock << cutCheck << afterCut;
    return cmds.join(QLatin1Char('\n'));
}

QString task(const Receipt &r, bool isFiskal, bool isReturn)
{
    if (isReturn)
        return isFiskal ? returnFiscalTask(r) : returnCopyTask(r);
    return isFiskal ? saleFiscalTask(r) : saleCopyTask(r);
}

} // namespace Kkm
