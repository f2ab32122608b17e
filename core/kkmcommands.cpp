/*
 * Converts decimal amount text to kopecks, cleans and wraps receipt text, and puts together the
 * command lines of register tasks. task() picks one of four builders. Each starts with a pmBlock
 * of the receipt lines wrapped at Receipt::width, then adds its own open, item, feed, cut and
 * fiscal-mark lines. Amount text goes through convStringToKop into kopecksFromParts, and
 * amountRefusal and itemsRefusal turn failures into cashier messages.
 */
#include "core/kkmcommands.h"

#include <QTextCodec>

namespace Kkm {

namespace {

// Stores the reason only where the caller asked for one and returns no value, so each failure path
// is a single return.
std::optional<qint64> refuse(AmountError reason, AmountError *error)
{
    if (error)
        *error = reason;
    return std::nullopt;
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

std::optional<qint64> kopecksFromParts(const QString &whole, const QString &fraction, bool roundUp,
                                       AmountError *error)
{
    if (error)
        *error = AmountError::None;
    const bool negative = whole.startsWith(QLatin1Char('-'));
    // A leading '+' or '-' is skipped by the digit loop; only '-' flips the result at the end, so
    // "-0" gives 0.
    const int signSize = negative || whole.startsWith(QLatin1Char('+')) ? 1 : 0;
    // Digits past eleven significant ones are beyond maxKop; the text is read
    // to its end first, so junk after many digits is still junk.
    qint64 roubles = 0;
    // Leading zeros do not count, so "000000000001" has one significant digit; only the first
    // eleven are added in, which keeps roubles below 10^11 however long the text is.
    int significant = 0;
    for (int pos = signSize; pos < whole.size(); ++pos) {
        const QChar c = whole.at(pos);
        if (!isDigit(c))
            return refuse(AmountError::NotANumber, error);
        if (significant > 0 || c != QLatin1Char('0'))
            ++significant;
        if (significant <= 11)
            roubles = roubles * 10 + c.digitValue();
    }
    // Allows at most two fraction digits and needs at least one digit overall: ".5" is 50 kopecks,
    // while "-" or "." alone is not a number.
    if (fraction.size() > 2 || whole.size() - signSize + fraction.size() == 0)
        return refuse(AmountError::NotANumber, error);
    qint64 kop = 0;
    // Pads the fraction to two places: "5" gives 50 kopecks and "05" gives 5.
    for (int i = 0; i < 2; ++i) {
        kop *= 10;
        if (i < fraction.size()) {
            if (!isDigit(fraction.at(i)))
                return refuse(AmountError::NotANumber, error);
            kop += fraction.at(i).digitValue();
        }
    }
    // This check comes after the fraction is read, so "999999999999.x" gives NotANumber, not
    // TooLarge.
    if (significant > 11)
        return refuse(AmountError::TooLarge, error);
    // The rounding kopeck is added to the magnitude before the sign, so "-1.005" gives -101.
    // "9999999999.995" becomes 1000000000000 here and is refused.
    kop += roubles * 100 + (roundUp ? 1 : 0);
    if (kop > maxKop)
        return refuse(AmountError::TooLarge, error);
    return negative ? -kop : kop;
}

std::optional<qint64> convStringToKop(const QString &text, AmountError *error)
{
    QString normalized = text.trimmed();
    normalized.replace(QLatin1Char(','), QLatin1Char('.'));
    // "12,345" becomes "12.345" and splits into "12" and "345".
    const QStringList parts = normalized.split(QLatin1Char('.'));
    if (parts.size() == 1)
        return kopecksFromParts(normalized, QString(), false, error);

    const QString &fraction = parts.at(1);
    bool roundUp = false;
    // Only the third fraction digit decides: for "12,345" the digit '5' rounds "12" and "34" up to
    // 1235 kopecks.
    if (fraction.size() >= 3) {
        const QChar third = fraction.at(2);
        roundUp = third >= QLatin1Char('5') && third <= QLatin1Char('9');
    }
    return kopecksFromParts(parts.at(0), fraction.left(2), roundUp, error);
}

QString kopText(qint64 kop)
{
    // Writing the sign before the magnitude makes -50 read "-0.50", with no minus inside the
    // fraction.
    const qint64 magnitude = kop < 0 ? -kop : kop;
    return QStringLiteral("%1%2.%3")
        .arg(kop < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 100)
        .arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

QString amountRefusal(const QString &name, const QString &text, AmountError error)
{
    // TooLarge covers both directions, so the sign of the text picks which limit the message
    // names.
    if (error == AmountError::TooLarge) {
        return text.trimmed().startsWith(QLatin1Char('-'))
            ? QStringLiteral("сумма «%1» меньше -9 999 999 999,99 (%2)").arg(name, text)
            : QStringLiteral("сумма «%1» больше 9 999 999 999,99 (%2)").arg(name, text);
    }
    return QStringLiteral("сумма «%1» не читается как число (%2)").arg(name, text);
}

QString itemsRefusal(const QVector<Item> &items)
{
    // Returns at the first negative price; the total is compared with maxKop only after every item
    // is added.
    qint64 total = 0;
    for (const Item &item : items) {
        if (item.priceK < 0)
            return QStringLiteral("сумма «%1» отрицательная (%2)").arg(item.name, kopText(item.priceK));
        total += item.priceK;
    }
    if (total > maxKop)
        return QStringLiteral("итог чека больше 9 999 999 999,99 (%1)").arg(kopText(total));
    return QString();
}

QString receiptAmount(double roubles)
{
    // With 12 digits, 1234567890.12 prints in full, where 6 digits would give 1.23457e+09.
    return QString::number(roubles, 'g', 12);
}

QString wrapKkmText(const QString &line, int width)
{
    // With width 3, "abcdefg" gives "abc#kkm_br#def#kkm_br#g", and "abc" gives "abc#kkm_br#"
    // followed by an empty piece.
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
        // Every line, the settings' terms included: a ';' or a line break
        // in any of them would end the field or start a command.
        out += wrapKkmText(cleanText(line), width);
        out += lineBreak;
    }
    // Every line already ends with a break token; this ';' closes the pm field.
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
        // A control character becomes a blank rather than being dropped, so the line keeps its
        // length for wrapping.
        out += c.category() == QChar::Other_Control ? QLatin1Char(' ') : c;
    }
    return out;
}

QString cleanDbText(const QString &latin1Text)
{
    // The codec is looked up once. toLatin1 gives back the original bytes, since each character
    // stands for exactly one byte.
    static QTextCodec *const cp1251 = QTextCodec::codecForName("Windows-1251");
    return cleanText(cp1251->toUnicode(latin1Text.toLatin1()));
}

QString slipTaskLine(const QString &html)
{
    // The URL-safe alphabet without '=' padding keeps ';' and line breaks out of the field.
    const QByteArray b64 = html.toUtf8().toBase64(QByteArray::Base64UrlEncoding
                                                  | QByteArray::OmitTrailingEquals);
    return QStringLiteral("printSlip;") + QString::fromLatin1(b64) + QStringLiteral(";\n");
}

QString saleFiscalDataBlock(const FiscalData &d)
{
    // The "#kkm_br#" tokens split the data into four printed lines. Each value is cleaned first,
    // so none can break the ';' framing.
    return QStringLiteral("pm;ФД: %1  ФП: %2#kkm_br#РНККМ: %3  ИНН: %4#kkm_br#СНО: %5 "
                          "Кассир: %6#kkm_br#Сайт ФНС: %7#kkm_br#Адрес:%8;")
        .arg(cleanText(d.fNum), cleanText(d.fMark), cleanText(d.snkkt), cleanText(d.inn), cleanText(d.sno),
             cleanText(d.kassir), cleanText(d.fns), cleanText(d.adress));
}

QString returnFiscalDataBlock(const FiscalData &d)
{
    return QStringLiteral("pm;ФД: %1  ФП: %2#kkm_br#РНККМ: %3  ИНН: %4#kkm_br#СНО: %5   "
                          "Кассир: %6#kkm_br#Сайт ФНС: %7#kkm_br#Адрес: %8")
        .arg(cleanText(d.fNum), cleanText(d.fMark), cleanText(d.snkkt), cleanText(d.inn), cleanText(d.sno),
             cleanText(d.kassir), cleanText(d.fns), cleanText(d.adress));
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
    // Wide paper overrides the source.
    return source == Source::Unistream ? 34 : 32;
}

namespace {

// The item lines and the closing line with their total.
void appendItems(QStringList &cmds, const Receipt &r)
{
    // No limit is checked here; itemsRefusal is the function that checks the total against maxKop.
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
    // Reserves the items plus six fixed lines: pm block, open, tmde, cut, "d;" and the fiscal-mark
    // request.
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
    // Only Unistream returns feed paper before the cut, which is why seven lines are reserved.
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
    // A Contact copy carries no fiscal data block, so return and sale copies come out the same.
    if (r.source == Source::Contact)
        return saleCopyTask(r);
    QStringList cmds;
    cmds << pmBlock(r.lines, r.width) << shortFeedBlock << returnFiscalDataBlock(r.fiscal)
         << paperFeedBlock << cutCheck << afterCut;
    return cmds.join(QLatin1Char('\n'));
}

QString task(const Receipt &r, bool isFiskal, bool isReturn)
{
    // The return flag is checked first, then the fiscal flag picks the register task or the copy.
    if (isReturn)
        return isFiskal ? returnFiscalTask(r) : returnCopyTask(r);
    return isFiskal ? saleFiscalTask(r) : saleCopyTask(r);
}

} // namespace Kkm
