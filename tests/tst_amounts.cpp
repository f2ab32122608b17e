#include "core/kkmcommands.h"
#include "core/qprovider.h"

#include <QTextCodec>
#include <QtTest>

// Amount conversions, receipt line wrapping and database text clean-up.
class TestAmounts : public QObject
{
    Q_OBJECT

private slots:
    void unistreamKopecks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint32>("kop");
        QTest::newRow("integer") << "1000" << 100000;
        QTest::newRow("comma two digits") << "1000,50" << 100050;
        QTest::newRow("point two digits") << "1000.50" << 100050;
        QTest::newRow("one digit is tenths") << "1000,5" << 100050;
        QTest::newRow("third digit rounds up") << "12.345" << 1235;
        QTest::newRow("only third digit counts") << "12.3449" << 1234;
        QTest::newRow("nine rounds up") << "0.019" << 2;
        QTest::newRow("empty fraction") << "12." << 1200;
        QTest::newRow("comma and point") << "1,234.56" << 123;
        QTest::newRow("negative") << "-12.5" << -1250;
        QTest::newRow("not a number") << "abc" << 0;
        QTest::newRow("letter in fraction") << "12.3x" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("largest") << "21474836.47" << 2147483647;
        QTest::newRow("digits overflow read as 0") << "21474836.48" << 0;
        QTest::newRow("rounding wraps") << "21474836.475" << qint32(-2147483647 - 1);
        QTest::newRow("times 100 wraps") << "21474837" << qint32(-2147483596);
    }
    void unistreamKopecks()
    {
        QFETCH(QString, text);
        QFETCH(qint32, kop);
        QCOMPARE(Kkm::convStringToKop(text), kop);
    }

    void contactKopecks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint64>("kop");
        QTest::newRow("integer") << "1000" << quint64(100000);
        QTest::newRow("comma two digits") << "1000,50" << quint64(100050);
        QTest::newRow("point two digits") << "1000.50" << quint64(100050);
        QTest::newRow("one digit is tenths") << "1000,5" << quint64(100050);
        QTest::newRow("truncates") << "12.345" << quint64(1234);
        QTest::newRow("comma wins over point") << "1,234.56" << quint64(123);
        QTest::newRow("rate 1.0000") << "1.0000" << quint64(100);
        QTest::newRow("empty fraction") << "12." << quint64(1200);
        QTest::newRow("three parts") << "1.2.3" << quint64(0);
        QTest::newRow("not a number") << "abc" << quint64(0);
        QTest::newRow("empty") << "" << quint64(0);
        QTest::newRow("largest") << "21474836.47" << quint64(2147483647);
        // 32-bit wrap, then sign extension to 64 bits.
        QTest::newRow("times 100 wraps") << "21474837" << quint64(qint64(-2147483596));
    }
    void contactKopecks()
    {
        QFETCH(QString, text);
        QFETCH(quint64, kop);
        QCOMPARE(QProvider::convStringSummToMDE(text), kop);
    }

    void contactConversionLogs()
    {
        QTest::ignoreMessage(QtDebugMsg, "str= \"12,5\"");
        QTest::ignoreMessage(QtDebugMsg, "sep= \",\"");
        QTest::ignoreMessage(QtDebugMsg, "A= 1200   B= 50");
        QCOMPARE(QProvider::convStringSummToMDE(QStringLiteral("12,5")), quint64(1250));
    }

    void wrap_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("wrapped");
        const QString a34(34, QLatin1Char('a')), b34(34, QLatin1Char('b'));
        const QString br = QStringLiteral("#kkm_br#");
        QTest::newRow("shorter") << "ИТОГО: 1065 RUB" << 34 << "ИТОГО: 1065 RUB";
        QTest::newRow("empty") << "" << 34 << "";
        QTest::newRow("exactly width") << a34 << 34 << a34 + br;
        QTest::newRow("70 at 34") << a34 + b34 + "cc" << 34 << a34 + br + b34 + br + "cc";
        QTest::newRow("twice width") << a34 + b34 << 34 << a34 + br + b34 + br;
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
        QTest::newRow("quotes and semicolons") << "ООО \"Ромашка\"; №5" << "ООО Ромашка №5";
        QTest::newRow("only separators") << "a;;\"\"b" << "ab";
        QTest::newRow("plain") << "Иванов Иван" << "Иванов Иван";
        // A line break would start a register command of its own.
        QTest::newRow("LF before a command") << "Иван\ncut_check;" << "Иван cut_check";
        QTest::newRow("CR") << "Иван\rd;" << "Иван d";
        QTest::newRow("CRLF is two blanks") << "a\r\nb" << "a  b";
        QTest::newRow("tab") << "a\tb" << "a b";
        QTest::newRow("other controls") << "a\x01" "b\x0c\x1b\x7f" << "a b   ";
        QTest::newRow("all rules at once") << "\"ООО\";\r\n;\"Ромашка\"" << "ООО  Ромашка";
    }
    void cleanDbText()
    {
        QFETCH(QString, original);
        QFETCH(QString, clean);
        QCOMPARE(Kkm::cleanText(original), clean);
        // The database hands Windows-1251 bytes over as Latin-1 characters.
        const QByteArray bytes = QTextCodec::codecForName("Windows-1251")->fromUnicode(original);
        QCOMPARE(Kkm::cleanDbText(QString::fromLatin1(bytes)), clean);
    }
};

QTEST_GUILESS_MAIN(TestAmounts)
#include "tst_amounts.moc"
