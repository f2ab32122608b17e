#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// The register command language that Warden executes: amount conversion,
// receipt text wrapping, fixed blocks and the command sequences of sale and
// return tasks, shared by the Unistream and the Contact sources.
//
// A task text is its command lines joined by "\n" without a trailing line
// feed; the slip task line alone ends with "\n".
namespace Kkm {

// Line-break token inside a "pm;" text field.
inline const QString lineBreak = QStringLiteral("#kkm_br#");

// Item names of "smde" lines.
inline const QString itemTransfer = QStringLiteral("Денежный перевод");
inline const QString itemSystemCommission = QStringLiteral("Комиссия за денежный перевод");
inline const QString itemContactSystemCommission = QStringLiteral("Комиссия системы за услугу");
inline const QString itemAgentCommission = QStringLiteral("Комиссия агента");

// Fixed command lines.
inline const QString openSale = QStringLiteral("b;0;;1;");
inline const QString openReturnUnistream = QStringLiteral("b;1;;");
inline const QString openReturnContact = QStringLiteral("b;1;;1;");
inline const QString cutCheck = QStringLiteral("cut_check;");
inline const QString afterCut = QStringLiteral("d;");
inline const QString getFiscalMark = QStringLiteral("get_fiscal_mark;0;");
inline const QString openSession = QStringLiteral("open_session;");
inline const QString paperFeedBlock = QStringLiteral("pm; #kkm_br# #kkm_br# #kkm_br# #kkm_br# #kkm_br#;");
inline const QString shortFeedBlock = QStringLiteral("pm; #kkm_br# #kkm_br# ;");

// Truncates to 32 bits two's complement: the amount arithmetic is 32-bit.
qint32 wrap32(qint64 value);

// Decimal text to kopecks, the Unistream way: the fraction's third digit
// rounds half up, later digits are ignored; 32-bit signed arithmetic
// (overflow wraps), unparsable text gives 0.
qint32 convStringToKop(const QString &text);

// An amount in roubles as printed inside receipt text lines: up to 12
// significant digits, so kopecks of large amounts survive.
QString receiptAmount(double roubles);

// Cuts one receipt line into pieces of exactly `width` characters joined by
// "#kkm_br#"; a line shorter than `width` is returned unchanged (a line of
// exactly `width` gets a trailing token and an empty last piece).
QString wrapKkmText(const QString &line, int width);

// "pm;" + every line wrapped and followed by "#kkm_br#" + ";".
QString pmBlock(const QStringList &lines, int width);

// Outside text made safe for a command line: every '"' and ';' removed and
// every control character (CR, LF, tab, ...) turned into a blank, so no data
// ends a field or starts a command of its own.
QString cleanText(const QString &text);

// Database text (Windows-1251 bytes seen as Latin-1 characters), decoded and
// cleaned as cleanText() does.
QString cleanDbText(const QString &latin1Text);

// "printSlip;<base64url of the UTF-8 HTML, no padding>;\n"
QString slipTaskLine(const QString &html);

// Fiscal data of the receipt being copied and the register's own data
// (settings of group SlipPrint).
struct FiscalData {
    QString fNum;   // fiscal document number
    QString fMark;  // fiscal mark
    QString sno;
    QString kassir;
    QString inn;
    QString snkkt;
    QString fns;
    QString adress;
};

QString saleFiscalDataBlock(const FiscalData &d);
QString returnFiscalDataBlock(const FiscalData &d); // no closing ';', as Warden expects

// One registered item: name and price in kopecks (quantity one piece).
struct Item {
    QString name;
    qint64 priceK = 0;
};

QString smdeLine(const QString &name, qint64 priceK, int taxGroup);
QString tmdeLine(qint64 totalK, int taxGroup);

enum class Source { Unistream, Contact };

// Register line width: 34 (Unistream) or 32 (Contact) characters, 55 for
// both on wide paper (setting wideType).
int lineWidth(Source source, bool wideType);

// Everything a sale or return task is built from.
struct Receipt {
    Source source = Source::Unistream;
    QStringList lines;   // receipt text lines, NOT wrapped: the builders wrap them at `width`
    int width = 34;      // see lineWidth()
    QVector<Item> items; // fiscal items in order; the "tmde" total is their sum. Only
                         // the items to register: leave out an agent line that is off.
    int taxGroup = 4;
    FiscalData fiscal;   // Unistream copies only
};

// The four sequences. Differences between the sources:
//  - Unistream sale copy: text, sale fiscal data, paper feed, cut.
//  - Unistream return copy: text, short feed, return fiscal data, paper feed, cut, "d;".
//  - Contact copy (sale or return): text, paper feed, cut.
//  - Fiscal return: Unistream opens with "b;1;;" and feeds paper before the
//    cut; Contact opens with "b;1;;1;" and does not.
QString saleFiscalTask(const Receipt &r);
QString saleCopyTask(const Receipt &r);
QString returnFiscalTask(const Receipt &r);
QString returnCopyTask(const Receipt &r);

// Picks one of the four.
QString task(const Receipt &r, bool isFiskal, bool isReturn);

} // namespace Kkm
