#include "core/inireader.h"

#include <QDataStream>
#include <QFile>
#include <QHash>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineBreak(char c) { return c == '\n' || c == '\r'; }
bool isSpace(char c) { return isBlank(c) || isLineBreak(c); }
bool isOctal(char c) { return c >= '0' && c <= '7'; }

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The character a one-letter escape stands for, 0 for none.
char simpleEscape(char c)
{
    switch (c) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    case '"': return '"';
    case '?': return '?';
    case '\'': return '\'';
    case '\\': return '\\';
    default: return 0;
    }
}

// One line of the file: [start, end) and where its first "=" outside quotes is.
struct Line
{
    int start = 0;
    int end = 0;
    int equals = -1;
};

// The next line from pos on, split as QSettings splits the file: leading
// blanks and empty lines are skipped, so are lines that begin with ";"; a
// line break inside quotes or after a backslash continues the line; ";"
// outside quotes ends it.
bool nextLine(const QByteArray &data, int &pos, Line &line)
{
    const int size = data.size();
    int start = pos;
    while (start < size && isSpace(data.at(start)))
        ++start;

    int i = start;
    int equals = -1;
    bool inQuotes = false;
    bool ended = false;
    while (!ended && i < size) {
        const char c = data.at(i++);
        switch (c) {
        case '=':
            if (!inQuotes && equals < 0)
                equals = i - 1;
            break;
        case '\n':
        case '\r':
            if (!inQuotes) {
                --i;
                ended = true;
            }
            break;
        case '\\':
            if (i < size) {
                const char next = data.at(i++);
                if (i < size && isLineBreak(next) && isLineBreak(data.at(i)) && data.at(i) != next)
                    ++i;
            }
            break;
        case '"':
            inQuotes = !inQuotes;
            break;
        case ';':
            if (i == start + 1) { // a comment line
                while (i < size && !isLineBreak(data.at(i)))
                    ++i;
                while (i < size && isSpace(data.at(i)))
                    ++i;
                start = i;
            } else if (!inQuotes) {
                --i;
                ended = true;
            }
            break;
        default:
            break;
        }
    }
    pos = i;
    line = {start, i, equals};
    return i > start;
}

// A key or group name: "\" stands for "/", %XX and %UXXXX for a character,
// other bytes are Latin-1 (also in a UTF-8 file, so that names are spelt as
// QSettings spells them).
QString readName(const QByteArray &data, int from, int to)
{
    QString name;
    int i = from;
    while (i < to) {
        const char c = data.at(i);
        if (c == '\\') {
            name += QLatin1Char('/');
            ++i;
            continue;
        }
        if (c == '%' && i + 1 < to) {
            const int digits = data.at(i + 1) == 'U' ? 4 : 2;
            const int first = i + 1 + (digits == 4 ? 1 : 0);
            if (first + digits <= to) {
                bool ok = false;
                const int code = data.mid(first, digits).toInt(&ok, 16);
                if (ok) {
                    name += QChar(ushort(code));
                    i = first + digits;
                    continue;
                }
            }
        }
        name += QLatin1Char(c);
        ++i;
    }
    return name;
}

// "Group/" for a [Group] line; "" for [General], as in QSettings.
QString groupPrefix(const QByteArray &data, const Line &line)
{
    int close = line.start + 1;
    while (close < line.end && data.at(close) != ']')
        ++close;
    const QByteArray name = data.mid(line.start + 1, close - line.start - 1).trimmed();
    if (name.compare("general", Qt::CaseInsensitive) == 0)
        return QString();
    if (name.compare("%general", Qt::CaseInsensitive) == 0)
        return QString::fromLatin1(name.mid(1)) + QLatin1Char('/');
    return readName(name, 0, name.size()) + QLatin1Char('/');
}

// Types read out of @Variant(...): none of them holds a count of elements
// that would be allocated before the data is there.
bool isPlainType(quint32 type, QDataStream::Version version)
{
    // Streams older than Qt 5 number the types after QPointF otherwise.
    if (version < QDataStream::Qt_5_0 && type >= 128)
        type -= 97;
    switch (type) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QChar:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
    case QMetaType::QUrl:
    case QMetaType::QRect:
    case QMetaType::QRectF:
    case QMetaType::QSize:
    case QMetaType::QSizeF:
    case QMetaType::QLine:
    case QMetaType::QLineF:
    case QMetaType::QPoint:
    case QMetaType::QPointF:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

QVariant fromStream(const QByteArray &bytes, QDataStream::Version version)
{
    QDataStream stream(bytes);
    stream.setVersion(version);
    quint32 type = 0;
    stream >> type;
    if (stream.status() != QDataStream::Ok || !isPlainType(type, version))
        return QVariant();
    stream.device()->seek(0);
    QVariant value;
    stream >> value;
    return value;
}

// The numbers of @Rect(1 2 3 4), @Size(1 2) and @Point(1 2).
QStringList geometryArgs(const QString &s, int open)
{
    QStringList args;
    QString item;
    for (int i = open + 1; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == QLatin1Char(')')) {
            args.append(item);
        } else if (c == QLatin1Char(' ')) {
            args.append(item);
            item.clear();
        } else {
            item.append(c);
        }
    }
    return args;
}

// What QSettings makes of a stored text that begins with "@".
QVariant fromText(const QString &s)
{
    if (!s.startsWith(QLatin1Char('@')))
        return s;
    if (s.endsWith(QLatin1Char(')'))) {
        if (s.startsWith(QLatin1String("@ByteArray(")))
            return s.midRef(11, s.size() - 12).toLatin1();
        if (s.startsWith(QLatin1String("@String(")))
            return s.mid(8, s.size() - 9);
        if (s.startsWith(QLatin1String("@Variant(")))
            return fromStream(s.midRef(9).toLatin1(), QDataStream::Qt_4_0);
        if (s.startsWith(QLatin1String("@DateTime(")))
            return fromStream(s.midRef(10).toLatin1(), QDataStream::Qt_5_6);
        if (s.startsWith(QLatin1String("@Rect("))) {
            const QStringList a = geometryArgs(s, 5);
            if (a.size() == 4)
                return QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
        } else if (s.startsWith(QLatin1String("@Size("))) {
            const QStringList a = geometryArgs(s, 5);
            if (a.size() == 2)
                return QSize(a[0].toInt(), a[1].toInt());
        } else if (s.startsWith(QLatin1String("@Point("))) {
            const QStringList a = geometryArgs(s, 6);
            if (a.size() == 2)
                return QPoint(a[0].toInt(), a[1].toInt());
        } else if (s == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    if (s.startsWith(QLatin1String("@@")))
        return s.mid(1);
    return s;
}

// The value in [from, to), after "=".
QVariant readValue(const QByteArray &data, int from, int to, bool utf8)
{
    const auto text = [&](int b, int e) {
        return utf8 ? QString::fromUtf8(data.constData() + b, e - b)
                    : QString::fromLatin1(data.constData() + b, e - b);
    };

    int i = from;
    while (i < to && isBlank(data.at(i)))
        ++i;
    const int first = i;

    QString value;
    bool inQuotes = false;
    bool quoted = false; // a value with quotes keeps its trailing blanks
    int keep = 0;        // blanks before this length are never dropped
    bool cut = false;    // it ends inside an escape: nothing is dropped then
    while (i < to && !cut) {
        const char c = data.at(i);
        if (c == '\\') {
            if (i + 1 >= to) {
                cut = true;
                break;
            }
            const char e = data.at(i + 1);
            i += 2;
            if (const char plain = simpleEscape(e)) {
                value += QLatin1Char(plain);
            } else if (e == 'x' || isOctal(e)) {
                const int base = e == 'x' ? 16 : 8;
                if (e == 'x' && (i >= to || hexValue(data.at(i)) < 0)) {
                    cut = i >= to; // a bare "\x" stands for nothing
                } else {
                    // Digits run on as long as there are any; the code wraps at 16 bits.
                    char16_t code = e == 'x' ? 0 : char16_t(e - '0');
                    for (; i < to; ++i) {
                        const int d = hexValue(data.at(i));
                        if (d < 0 || d >= base)
                            break;
                        code = char16_t(code * base + d);
                    }
                    value += QChar(code);
                }
            } else if (isLineBreak(e)) {
                if (i < to && isLineBreak(data.at(i)) && data.at(i) != e)
                    ++i;
            } else {
                // No escape: a backslash typed by hand, as in "C:\Checks".
                // QSettings drops both characters; Qt itself never writes one.
                value += QLatin1Char('\\');
                i -= 1;
            }
            keep = value.size();
        } else if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                while (i < to && isBlank(data.at(i)))
                    ++i;
                keep = value.size();
            }
        } else if (c == ',' && !inQuotes) {
            // Typed by hand: QSettings would read a list. The text as it stands.
            int end = to;
            while (end > first && isBlank(data.at(end - 1)))
                --end;
            return text(first, end);
        } else {
            int j = i + 1;
            while (j < to && data.at(j) != '\\' && data.at(j) != '"' && data.at(j) != ',')
                ++j;
            value += text(i, j);
            i = j;
        }
    }
    if (!quoted && !cut) {
        int n = value.size();
        while (n > keep && (value.at(n - 1) == QLatin1Char(' ') || value.at(n - 1) == QLatin1Char('\t')))
            --n;
        value.truncate(n);
    }
    return fromText(value);
}

bool isUtf8(const QByteArray &data, int from)
{
    const QByteArray bytes = QByteArray::fromRawData(data.constData() + from, data.size() - from);
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

} // namespace

namespace IniReader {

QVariantMap read(const QByteArray &data)
{
    const bool bom = data.startsWith("\xEF\xBB\xBF");
    int pos = bom ? 3 : 0;
    // A byte order mark makes QSettings read UTF-8 too, valid or not.
    const bool utf8 = bom || isUtf8(data, pos);

    QVariantMap values;
#ifdef Q_OS_WIN
    QHash<QString, QString> spelling; // lower case -> the first spelling met
#endif
    QString group;
    Line line;
    while (nextLine(data, pos, line)) {
        if (data.at(line.start) == '[') {
            group = groupPrefix(data, line);
            continue;
        }
        if (line.equals < 0)
            continue;
        int keyEnd = line.equals;
        while (keyEnd > line.start && isBlank(data.at(keyEnd - 1)))
            --keyEnd;
        QString key = group + readName(data, line.start, keyEnd);
        const QVariant value = readValue(data, line.equals + 1, line.end, utf8);
#ifdef Q_OS_WIN
        // Windows' INI keys ignore case: a later line sets the key met first.
        key = *spelling.insert(key.toLower(), spelling.value(key.toLower(), key));
#endif
        values.insert(key, value); // a later line wins
    }
    return values;
}

QVariantMap readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QVariantMap();
    return read(f.readAll());
}

QVariant value(const QVariantMap &values, const QString &key, const QVariant &def)
{
    const auto it = values.constFind(key);
    if (it != values.constEnd())
        return *it;
#ifdef Q_OS_WIN
    const QString lower = key.toLower();
    for (auto i = values.constBegin(); i != values.constEnd(); ++i)
        if (i.key().toLower() == lower)
            return *i;
#endif
    return def;
}

} // namespace IniReader
