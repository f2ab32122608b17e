#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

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

// The largest amount a task may carry, in kopecks: 9 999 999 999,99 roubles.
constexpr qint64 maxKop = 999999999999;

// Why a text gave no kopecks.
enum class AmountError { None, NotANumber, TooLarge };

// Kopecks of a decimal cut into its parts: whole roubles (an optional sign,
// then digits, none when the fraction has some), the fraction digits that
// count (at most two, tenths first) and one kopeck more when the dropped
// rest rounds up. The sign applies to the whole amount. Nothing, with error
// set, for anything but digits there or a size beyond maxKop; the shared core
// of both conversions below.
std::optional<qint64> kopecksFromParts(const QString &whole, const QString &fraction, bool roundUp,
                                       AmountError *error = nullptr);

// Decimal text to kopecks, the Unistream way: '.' or ',' separates, the
// fraction's third digit rounds half up (away from zero), anything after it
// is ignored. Nothing for text that does not read as a number or is beyond
// maxKop; error tells which.
std::optional<qint64> convStringToKop(const QString &text, AmountError *error = nullptr);

// Kopecks as roubles with two fraction digits ("-0.50"), for messages.
QString kopText(qint64 kop);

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

// The cashier's reason why an amount of item `name` cannot be registered:
// "сумма «<name>» не читается как число (<text>)", "... больше 9 999 999 999,99
// (<text>)" or, below the negative limit, "... меньше -9 999 999 999,99 (<text>)".
QString amountRefusal(const QString &name, const QString &text, AmountError error);

// Why the register must not take these items, for the cashier; empty when it
// may: the first item with a negative price, or a total beyond maxKop.
QString itemsRefusal(const QVector<Item> &items);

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
