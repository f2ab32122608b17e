/*
 * Checks the register command text that the Kkm functions build. task() turns a Receipt into
 * commands joined by newlines, and their shape depends on the source, on fiscal versus copy, and
 * on sale versus return. The fiscal-data blocks and pmBlock strip line breaks, ';' and quotes from
 * outside text before it reaches a "pm;" field. slipTaskLine wraps HTML in a one-line base64url
 * printSlip command. The receipt() helper builds the one receipt that every sequence row expects,
 * so its amounts, tax group and fiscal texts reappear verbatim in the expected lines.
 */
#include "core/kkmcommands.h"

#include <QtTest>

using Kkm::Source;

// Command sequences of sale and return tasks, fixed blocks, the slip line.
class TestKkmCommands : public QObject
{
    Q_OBJECT

    static Kkm::Receipt receipt(Source source, bool withAgent)
    {
        // Every sequence row relies on these values: the two text lines become the "pm;" block,
        // taxGroup 4 shows up in every smde and tmde line, and the fiscal fields fill the copy's
        // fiscal block.
        Kkm::Receipt r;
        r.source = source;
        r.lines = QStringList{QStringLiteral("ЧЕК № 7"), QStringLiteral("ИТОГО: 1065 RUB")};
        r.width = 34;
        r.taxGroup = 4;
        // The commission item kind is chosen by source, so Source::Unistream yields the "Комиссия
        // за денежный перевод" line and the other source yields "Комиссия системы за услугу", each
        // for 5000.
        r.items = {{Kkm::itemTransfer, 100000},
                   {source == Source::Unistream ? Kkm::itemSystemCommission
                                                : Kkm::itemContactSystemCommission,
                    5000}};
        // The agent item is optional, which is why each expected tmde total is either 106500
        // (100000 + 5000 + 1500) or 105000 (without the 1500).
        if (withAgent)
            r.items.append({Kkm::itemAgentCommission, 1500});
        r.fiscal = {QStringLiteral("123"), QStringLiteral("4567890"), QStringLiteral("ОСН"),
                    QStringLiteral("Петрова"), QStringLiteral("7700"), QStringLiteral("0001"),
                    QStringLiteral("nalog.ru"), QStringLiteral("Москва")};
        return r;
    }

private slots:
    // The fiscal answer comes from the print server: a line break or ';' in
    // it must not start another register command in a copy.
    void fiscalAnswerStaysText()
    {
        Kkm::FiscalData d = receipt(Source::Unistream, false).fiscal;
        // The line break becomes a space and each ';' is dropped, so "12\ncut_check;" prints as
        // "12 cut_check" and "45;67" as "4567".
        d.fNum = QStringLiteral("12\ncut_check;");
        d.fMark = QStringLiteral("45;67");
        for (const QString &block : {Kkm::saleFiscalDataBlock(d), Kkm::returnFiscalDataBlock(d)}) {
            QVERIFY(!block.contains(QLatin1Char('\n')));
            // Both the sale and the return block must start this way, so neither can leak a
            // command.
            QVERIFY2(block.startsWith(QStringLiteral("pm;ФД: 12 cut_check  ФП: 4567#kkm_br#")), qPrintable(block));
        }
    }

    // So do the settings' texts (cashier, address, ...): typed by a person,
    // they reach the register as text only.
    void settingsTextsStayText()
    {
        Kkm::FiscalData d = receipt(Source::Unistream, false).fiscal;
        // The ';' characters are dropped and the line break becomes a space, giving "Петрова z".
        d.kassir = QStringLiteral("Петрова;\nz;");
        // The quotes and ';' are dropped, giving "ул. Мира 1".
        d.adress = QStringLiteral("ул. \"Мира\"; 1");
        const QString sale = Kkm::saleFiscalDataBlock(d);
        QVERIFY(!sale.contains(QLatin1Char('\n')));
        QVERIFY2(sale.contains(QStringLiteral("Кассир: Петрова z#kkm_br#")), qPrintable(sale));
        QVERIFY2(sale.endsWith(QStringLiteral("Адрес:ул. Мира 1;")), qPrintable(sale));
        // The return block has no closing ';', so after cleaning, the one ';' left is the block's
        // own prefix.
        QCOMPARE(Kkm::returnFiscalDataBlock(d).count(QLatin1Char(';')), 1); // "pm;" alone
    }

    void sequences_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("isFiskal");
        QTest::addColumn<bool>("isReturn");
        QTest::addColumn<bool>("withAgent");
        QTest::addColumn<QStringList>("lines");

        // Each receipt line is followed by a "#kkm_br#" separator, and the block closes with ';'.
        const QString text = QStringLiteral("pm;ЧЕК № 7#kkm_br#ИТОГО: 1065 RUB#kkm_br#;");
        const QString feed = QStringLiteral("pm; #kkm_br# #kkm_br# #kkm_br# #kkm_br# #kkm_br#;");
        const QString transfer = QStringLiteral("smde;Денежный перевод;100000;1000;4;0");
        const QString uniFee = QStringLiteral("smde;Комиссия за денежный перевод;5000;1000;4;0");
        const QString conFee = QStringLiteral("smde;Комиссия системы за услугу;5000;1000;4;0");
        const QString agent = QStringLiteral("smde;Комиссия агента;1500;1000;4;0");
        const QString total = QStringLiteral("tmde;106500;0;0;0;4;0;0;0;");
        const QString totalNoAgent = QStringLiteral("tmde;105000;0;0;0;4;0;0;0;");
        const QStringList fiscalEnd{"cut_check;", "d;", "get_fiscal_mark;0;"};
        const int uni = int(Source::Unistream), con = int(Source::Contact);

        // A fiscal sale opens with "b;0;;1;" and ends with cut, "d;" and the fiscal-mark request.
        QTest::newRow("unistream sale fiscal, agent")
            << uni << true << false << true
            << QStringList{text, "b;0;;1;", transfer, uniFee, agent, total} + fiscalEnd;
        QTest::newRow("unistream sale fiscal, no agent")
            << uni << true << false << false
            << QStringList{text, "b;0;;1;", transfer, uniFee, totalNoAgent} + fiscalEnd;
        // A fiscal return for Source::Unistream opens with "b;1;;" and adds the blank feed block
        // after the total.
        QTest::newRow("unistream return fiscal, agent")
            << uni << true << true << true
            << QStringList{text, "b;1;;", transfer, uniFee, agent, total, feed} + fiscalEnd;
        QTest::newRow("unistream return fiscal, no agent")
            << uni << true << true << false
            << QStringList{text, "b;1;;", transfer, uniFee, totalNoAgent, feed} + fiscalEnd;
        // A copy sends no items, only the text, a fiscal block built from the receipt's fiscal
        // fields, the feed and the cut.
        QTest::newRow("unistream sale copy")
            << uni << false << false << true
            << QStringList{text,
                           "pm;ФД: 123  ФП: 4567890#kkm_br#РНККМ: 0001  ИНН: 7700#kkm_br#"
                           "СНО: ОСН Кассир: Петрова#kkm_br#Сайт ФНС: nalog.ru#kkm_br#Адрес:Москва;",
                           feed, "cut_check;"};
        // The return copy adds a short blank block, spaces its fiscal block differently with no
        // closing ';', and ends with "d;".
        QTest::newRow("unistream return copy")
            << uni << false << true << true
            << QStringList{text, "pm; #kkm_br# #kkm_br# ;",
                           "pm;ФД: 123  ФП: 4567890#kkm_br#РНККМ: 0001  ИНН: 7700#kkm_br#"
                           "СНО: ОСН   Кассир: Петрова#kkm_br#Сайт ФНС: nalog.ru#kkm_br#Адрес: Москва",
                           feed, "cut_check;", "d;"};
        QTest::newRow("contact sale fiscal, agent")
            << con << true << false << true
            << QStringList{text, "b;0;;1;", transfer, conFee, agent, total} + fiscalEnd;
        // A Contact return opens with "b;1;;1;" and has no feed before the fiscal end.
        QTest::newRow("contact return fiscal, no feed")
            << con << true << true << false
            << QStringList{text, "b;1;;1;", transfer, conFee, totalNoAgent} + fiscalEnd;
        // Contact copies carry no fiscal block at all.
        QTest::newRow("contact sale copy")
            << con << false << false << true << QStringList{text, feed, "cut_check;"};
        QTest::newRow("contact return copy")
            << con << false << true << true << QStringList{text, feed, "cut_check;"};
    }
    void sequences()
    {
        QFETCH(int, source);
        QFETCH(bool, isFiskal);
        QFETCH(bool, isReturn);
        QFETCH(bool, withAgent);
        QFETCH(QStringList, lines);
        const Kkm::Receipt r = receipt(Source(source), withAgent);
        // Comparing the split lists first makes a failure show which command differs.
        QCOMPARE(Kkm::task(r, isFiskal, isReturn).split(QLatin1Char('\n')), lines);
        // Lines joined by "\n", no trailing line feed.
        QCOMPARE(Kkm::task(r, isFiskal, isReturn), lines.join(QLatin1Char('\n')));
    }

    void textBlock_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("block");
        // An empty list still gives the "pm;" prefix and the closing ';'.
        QTest::newRow("no text") << QStringList() << 34 << "pm;;";
        QTest::newRow("empty line kept") << QStringList{"A", "", "B"} << 34
                                         << "pm;A#kkm_br##kkm_br#B#kkm_br#;";
        // A 36-character line at width 34 splits into 34 characters and a 2-character remainder,
        // each ending in "#kkm_br#".
        QTest::newRow("long line wrapped")
            << QStringList{QString(36, QLatin1Char('x')), "Y"} << 34
            << "pm;" + QString(34, QLatin1Char('x')) + "#kkm_br#xx#kkm_br#Y#kkm_br#;";
        // Terms come from the settings: no line may end the field.
        QTest::newRow("terms cleaned") << QStringList{"Условия; z;", "\"Кавычки\"\tи таб"} << 34
                                       << "pm;Условия z#kkm_br#Кавычки и таб#kkm_br#;";
    }
    void textBlock()
    {
        QFETCH(QStringList, lines);
        QFETCH(int, width);
        QFETCH(QString, block);
        QCOMPARE(Kkm::pmBlock(lines, width), block);
    }

    void lineWidth()
    {
        // With false, the width depends on the source (34 or 32); with true, both sources give 55.
        QCOMPARE(Kkm::lineWidth(Source::Unistream, false), 34);
        QCOMPARE(Kkm::lineWidth(Source::Contact, false), 32);
        QCOMPARE(Kkm::lineWidth(Source::Unistream, true), 55);
        QCOMPARE(Kkm::lineWidth(Source::Contact, true), 55);
    }

    void slipLine_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("line");
        // Standard Base64 of these has '+', '/' and '=' padding.
        QTest::newRow("url alphabet") << "<b>ÿ?></b>" << "printSlip;PGI-w78_PjwvYj4;\n";
        QTest::newRow("utf-8 text") << "<p>Чек №1 ÿ></p>"
                                    << "printSlip;PHA-0KfQtdC6IOKEljEgw78-PC9wPg;\n";
    }
    void slipLine()
    {
        QFETCH(QString, html);
        QFETCH(QString, line);
        QCOMPARE(Kkm::slipTaskLine(html), line);
    }

    void slipLineHasOneLineFeed()
    {
        // The HTML's own newlines and 300 copies of U+0416 make a long input, so a line-wrapping
        // encoder would add extra line feeds.
        const QString html = QStringLiteral("<html>\n<body>%1</body>\n</html>\n")
                                 .arg(QString(300, QChar(0x0416)));
        const QString line = Kkm::slipTaskLine(html);
        QCOMPARE(line.count(QLatin1Char('\n')), 1);
        QVERIFY(line.endsWith(QLatin1String(";\n")));
        // 10 is the length of "printSlip;" and 12 adds the closing ";\n", so this slice is exactly
        // the encoded text.
        const QByteArray b64 = line.mid(10, line.size() - 12).toLatin1();
        QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(b64, QByteArray::Base64UrlEncoding)), html);
    }

    void receiptAmount_data()
    {
        QTest::addColumn<double>("roubles");
        QTest::addColumn<QString>("text");
        // Two decimals are kept even past six integer digits.
        QTest::newRow("kopecks of large amounts kept") << 123456.78 << "123456.78";
        QTest::newRow("five digits") << 12345.67 << "12345.67";
        // Whole amounts carry no decimal point, and zero prints as "0".
        QTest::newRow("whole") << 1065.0 << "1065";
        QTest::newRow("zero") << 0.0 << "0";
        // 0.1 + 0.2 is not exactly 0.3 as a double, yet the text must come out as "0.3".
        QTest::newRow("sum of doubles") << (0.1 + 0.2) << "0.3";
        QTest::newRow("large transfer") << 2500000.05 << "2500000.05";
    }
    void receiptAmount()
    {
        QFETCH(double, roubles);
        QFETCH(QString, text);
        QCOMPARE(Kkm::receiptAmount(roubles), text);
    }
};

QTEST_GUILESS_MAIN(TestKkmCommands)
#include "tst_kkmcommands.moc"
