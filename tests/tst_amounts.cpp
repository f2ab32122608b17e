/*
 * Table-driven checks of the two text-to-kopeck conversions, the register line wrapper and the
 * clean-up of database texts. Each *_data slot fills its rows through the static helpers columns,
 * read and refused. The matching slot fetches the text, runs one conversion and passes the
 * optional result and error to compareRow, which reads the expected kopecks and error from the
 * same row. The Unistream conversion rounds on the third fraction digit while the Contact one
 * truncates, so the two tables share many row names but not all expected values.
 */
#include "core/kkmcommands.h"
#include "core/qprovider.h"

#include <QTextCodec>
#include <QtTest>

// Registers the error enum as a meta-type, which QTest::addColumn and QFETCH need before they can
// carry it in a row.
Q_DECLARE_METATYPE(Kkm::AmountError)

// Amount conversions, receipt line wrapping and database text clean-up.
class TestAmounts : public QObject
{
    Q_OBJECT

    // Conversion rows: text, kopecks, and why there are none (None: read).
    static void columns()
    {
        // Every conversion table has these three columns in this order. The newRow calls in read
        // and refused must stream the same types, with kopecks as qint64, or QFETCH fails.
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("kop");
        QTest::addColumn<Kkm::AmountError>("error");
    }
    static void read(const char *name, const char *text, qint64 kop)
    {
        // An accepted text: the row expects exactly these kopecks and no error.
        QTest::newRow(name) << QString::fromUtf8(text) << kop << Kkm::AmountError::None;
    }
    static void refused(const char *name, const char *text, Kkm::AmountError error)
    {
        // A refused text carries 0 kopecks. compareRow never reads them, because the result must
        // then be empty.
        QTest::newRow(name) << QString::fromUtf8(text) << qint64(0) << error;
    }
    // A conversion's outcome against the current row.
    static void compareRow(const std::optional<qint64> &result, Kkm::AmountError resultError)
    {
        QFETCH(qint64, kop);
        QFETCH(Kkm::AmountError, error);
        // The error is compared first, as an int so that a mismatch prints both numbers. A result
        // must then exist exactly when the expected error is None, and only then is its value
        // compared.
        QCOMPARE(int(resultError), int(error));
        QCOMPARE(result.has_value(), error == Kkm::AmountError::None);
        if (result)
            QCOMPARE(*result, kop);
    }

private slots:
    void unistreamKopecks_data()
    {
        columns();
        read("integer", "1000", 100000);
        read("comma two digits", "1000,50", 100050);
        read("point two digits", "1000.50", 100050);
        // A single fraction digit is tenths, so ",5" is 50 kopecks, not 5.
        read("one digit is tenths", "1000,5", 100050);
        // Only the third fraction digit decides rounding, half up. In 12.345 it is 5, giving 1235.
        // In 12.3449 it is 4, so the later 9 is ignored and the result is 1234.
        read("third digit rounds up", "12.345", 1235);
        read("only third digit counts", "12.3449", 1234);
        read("nine rounds up", "0.019", 2);
        read("empty fraction", "12.", 1200);
        read("fraction only", ".5", 50);
        // The comma is taken as the separator, so this reads as 1 rouble with a fraction beginning
        // 23. The third digit, 4, does not round up, giving 123.
        read("comma and point", "1,234.56", 123);
        read("blanks around", " 12.5 ", 1250);
        read("negative", "-12.5", -1250);
        read("negative below one rouble", "-0.50", -50);
        read("negative with roubles", "-1.50", -150);
        // Rounding works on the magnitude: -12.345 goes to -1235, away from zero.
        read("negative rounds away from zero", "-12.345", -1235);
        // These rows cross 2147483647 kopecks, the largest 32-bit value, and expect the exact
        // 64-bit results.
        read("32-bit largest", "21474836.47", 2147483647);
        read("past 32 bits", "21474836.48", 2147483648LL);
        read("rounding past 32 bits", "21474836.475", 2147483648LL);
        read("whole roubles past 32 bits", "21474837", 2147483700LL);
        read("4 kopecks in 32 bits", "42949673", 4294967300LL);
        read("negative in 32 bits", "30000000", 3000000000LL);
        read("0 in 32 bits", "21474837.50", 2147483750LL);
        // 999999999999 kopecks (9 999 999 999.99) is the largest accepted amount. Leading zeros do
        // not count against it, and 9999999999.985 rounds to exactly that bound.
        read("largest", "9999999999.99", 999999999999LL);
        read("leading zeros", "000000000009999999999.99", 999999999999LL);
        read("rounds to the largest", "9999999999.985", 999999999999LL);
        refused("beyond the largest", "10000000000.00", Kkm::AmountError::TooLarge);
        // .995 rounds to 1000000000000 kopecks, one past the bound, so rounding alone can make a
        // text be refused.
        refused("rounds beyond the largest", "9999999999.995", Kkm::AmountError::TooLarge);
        // The bound holds on the negative side too, and is reported as TooLarge there as well.
        refused("below the smallest", "-10000000000", Kkm::AmountError::TooLarge);
        refused("thirty digits", "123456789012345678901234567890", Kkm::AmountError::TooLarge);
        refused("not a number", "abc", Kkm::AmountError::NotANumber);
        refused("letter in fraction", "12.3x", Kkm::AmountError::NotANumber);
        refused("letter after digits", "12abc", Kkm::AmountError::NotANumber);
        refused("sign in fraction", "1.-5", Kkm::AmountError::NotANumber);
        refused("exponent", "1e+06", Kkm::AmountError::NotANumber);
        // Thirty digits alone are TooLarge, but the same digits followed by a letter are
        // NotANumber. A bad form is reported in preference to the size.
        refused("many digits then junk", "123456789012345678901234567890x", Kkm::AmountError::NotANumber);
        // A lone sign, a lone separator and an empty text are all refused as NotANumber rather
        // than read as zero.
        refused("sign alone", "-", Kkm::AmountError::NotANumber);
        refused("point alone", ".", Kkm::AmountError::NotANumber);
        refused("empty", "", Kkm::AmountError::NotANumber);
    }
    void unistreamKopecks()
    {
        QFETCH(QString, text);
        Kkm::AmountError error = Kkm::AmountError::None;
        // The error is set to None first, so the check does not depend on the conversion writing
        // it on success.
        const std::optional<qint64> kop = Kkm::convStringToKop(text, &error);
        compareRow(kop, error);
    }

    void contactKopecks_data()
    {
        columns();
        read("integer", "1000", 100000);
        read("comma two digits", "1000,50", 100050);
        read("point two digits", "1000.50", 100050);
        read("one digit is tenths", "1000,5", 100050);
        // Contact's conversion truncates: 12.345 keeps 34 kopecks where the Unistream one gives
        // 35.
        read("truncates", "12.345", 1234);
        read("comma wins over point", "1,234.56", 123);
        // A rate written with four decimals reads as 100 kopecks, because digits past the second
        // are dropped.
        read("rate 1.0000", "1.0000", 100);
        read("empty fraction", "12.", 1200);
        read("negative below one rouble", "-0.50", -50);
        read("negative with roubles", "-1.50", -150);
        read("negative with a comma", "-12,5", -1250);
        // Truncation is towards zero for negative amounts as well: -12.349 gives -1234.
        read("negative truncates", "-12.349", -1234);
        read("32-bit largest", "21474836.47", 2147483647);
        read("whole roubles past 32 bits", "21474837", 2147483700LL);
        read("4 kopecks in 32 bits", "42949673.00", 4294967300LL);
        read("negative in 32 bits", "30000000.00", 3000000000LL);
        read("0 in 32 bits", "21474837.50", 2147483750LL);
        read("largest", "9999999999.99", 999999999999LL);
        // Extra digits are dropped rather than rounded, so .999 after the largest whole part stays
        // inside the bound.
        read("largest, truncated", "9999999999.999", 999999999999LL);
        refused("beyond the largest", "10000000000.00", Kkm::AmountError::TooLarge);
        // Two points are refused, unlike the comma-then-point text above, where the comma is taken
        // as the separator.
        refused("three parts", "1.2.3", Kkm::AmountError::NotANumber);
        refused("not a number", "abc", Kkm::AmountError::NotANumber);
        refused("nan", "nan", Kkm::AmountError::NotANumber);
        refused("letter in fraction", "12.3x", Kkm::AmountError::NotANumber);
        refused("empty", "", Kkm::AmountError::NotANumber);
    }
    void contactKopecks()
    {
        QFETCH(QString, text);
        Kkm::AmountError error = Kkm::AmountError::None;
        // The second argument is the error out-parameter. contactConversionLogs calls the same
        // function without it.
        const std::optional<qint64> kop = QProvider::convStringSummToMDE(text, &error);
        compareRow(kop, error);
    }

    void contactConversionLogs()
    {
        // The conversion writes its intermediate values as debug lines. ignoreMessage hides each
        // one and fails the test if it does not appear. For 12,5 the whole part gives 1200 kopecks
        // and the single fraction digit gives 50, so the sum is 1250.
        QTest::ignoreMessage(QtDebugMsg, "str= \"12,5\"");
        QTest::ignoreMessage(QtDebugMsg, "sep= \",\"");
        QTest::ignoreMessage(QtDebugMsg, "A= 1200   B= 50");
        // value_or(0) makes a refused conversion compare as 0 instead of 1250.
        QCOMPARE(QProvider::convStringSummToMDE(QStringLiteral("12,5")).value_or(0), 1250);
    }

    void wrap_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("wrapped");
        // Most rows use width 34, so a34 and b34 each fill exactly one line.
        const QString a34(34, QLatin1Char('a')), b34(34, QLatin1Char('b'));
        const QString br = QStringLiteral("#kkm_br#");
        QTest::newRow("shorter") << "ИТОГО: 1065 RUB" << 34 << "ИТОГО: 1065 RUB";
        QTest::newRow("empty") << "" << 34 << "";
        // A line that exactly fills the width still gets a marker after it, while a shorter line
        // gets none. The marker follows each full chunk.
        QTest::newRow("exactly width") << a34 << 34 << a34 + br;
        // 70 characters at width 34 give two full chunks, each followed by the marker, then the
        // 2-character rest with no marker.
        QTest::newRow("70 at 34") << a34 + b34 + "cc" << 34 << a34 + br + b34 + br + "cc";
        QTest::newRow("twice width") << a34 + b34 << 34 << a34 + br + b34 + br;
        // Width counts characters, not encoded bytes: 40 Cyrillic letters split into 32 and 8.
        QTest::newRow("cyrillic 40 at 32")
            << QString(40, QChar(0x0416)) << 32
            << QString(32, QChar(0x0416)) + br + QString(8, QChar(0x0416));
    }
    void wrap()
    {
        QFETCH(QString, line);
        QFETCH(int, width);
        QFETCH(QString, wrapped);
        QCOMPARE(Kkm::wrapKkmText(line, width), wrapped);
    }

    void cleanDbText_data()
    {
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("clean");
        // Double quotes and semicolons are removed without leaving a blank. The semicolon is the
        // field separator of register commands.
        QTest::newRow("quotes and semicolons") << "ООО \"Ромашка\"; №5" << "ООО Ромашка №5";
        QTest::newRow("only separators") << "a;;\"\"b" << "ab";
        QTest::newRow("plain") << "Иванов Иван" << "Иванов Иван";
        // A line break would start a register command of its own.
        QTest::newRow("LF before a command") << "Иван\ncut_check;" << "Иван cut_check";
        QTest::newRow("CR") << "Иван\rd;" << "Иван d";
        // CR and LF each become a blank of their own, so CRLF leaves two.
        QTest::newRow("CRLF is two blanks") << "a\r\nb" << "a  b";
        QTest::newRow("tab") << "a\tb" << "a b";
        // The literal is split after \x01 because a hex escape would otherwise take in the
        // following b. Each of \x01, \x0c, \x1b and \x7f becomes one blank.
        QTest::newRow("other controls") << "a\x01" "b\x0c\x1b\x7f" << "a b   ";
        // Quotes and semicolons vanish while CR and LF turn into blanks, which leaves two blanks
        // between the words.
        QTest::newRow("all rules at once") << "\"ООО\";\r\n;\"Ромашка\"" << "ООО  Ромашка";
    }
    void cleanDbText()
    {
        QFETCH(QString, original);
        QFETCH(QString, clean);
        QCOMPARE(Kkm::cleanText(original), clean);
        // The database hands Windows-1251 bytes over as Latin-1 characters.
        const QByteArray bytes = QTextCodec::codecForName("Windows-1251")->fromUnicode(original);
        // Encoding to Windows-1251 and then reading those bytes as Latin-1 gives the text in the
        // form the database hands over. cleanDbText must end at the same result as cleanText on
        // the original.
        QCOMPARE(Kkm::cleanDbText(QString::fromLatin1(bytes)), clean);
    }
};

// These are plain functions, so a core application is enough to run them.
QTEST_GUILESS_MAIN(TestAmounts)
#include "tst_amounts.moc"
