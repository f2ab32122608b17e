/*
 * Checks AnswerFile::parse, which turns the bytes of an answer file into fiscal document ids and
 * marks. Each row of parse_data builds file content with answerLine, a four-field line whose last
 * field is base64 XML. parse flattens the result into docId|mark strings with flatten and compares
 * them with the row's list. The rows pin down which lines are read, which base64 form decodes,
 * which XML element counts, and the size and nesting limits under which nothing is returned.
 */
#include "core/answerfile.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// A well-formed answer with one GetFiskalMarkById child of the root. Its attributes become the
// expected 15|3719571026.
const QString goodXml = QStringLiteral(
    "<Answer><GetFiskalMarkById fiskalDocId=\"15\" fiskalMark=\"3719571026\"/></Answer>");

// One answer line; field 4 is the XML in the given base64 flavour.
QByteArray answerLine(const QString &xml, const QByteArray &command = "get_fiscal_mark",
                      QByteArray::Base64Options b64 = QByteArray::Base64UrlEncoding
                                                      | QByteArray::OmitTrailingEquals)
{
    // The fields are the command, two numbers and the base64 of the UTF-8 XML, ended by a line
    // feed. By default the URL-safe alphabet is used without trailing '='.
    return command + ";0;1;" + xml.toUtf8().toBase64(b64) + '\n';
}

QStringList flatten(const QVector<AnswerFile::FiskalAnswer> &answers)
{
    QStringList out;
    for (const AnswerFile::FiskalAnswer &a : answers)
        out << a.docId + QLatin1Char('|') + a.mark;
    return out;
}

} // namespace

class TestAnswerFile : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("found");
        const QStringList good{"15|3719571026"};
        // Standard base64 of this document has a '+', which the URL-safe
        // decoder skips: the XML comes out corrupted.
        const QString plusXml = QStringLiteral(
            "<Answer><GetFiskalMarkById fiskalDocId=\"15\" fiskalMark=\"3719571026\" "
            "note=\"ÿ?>\"/></Answer>");

        QTest::newRow("answer") << answerLine(goodXml) << good;
        // The command name is matched without regard to case.
        QTest::newRow("command in capitals") << answerLine(goodXml, "GET_FISCAL_MARK") << good;
        // chopped(1) removes the final line feed; the last line is read anyway.
        QTest::newRow("no final line feed") << answerLine(goodXml).chopped(1) << good;
        // A four-field line with another command before the answer is passed over.
        QTest::newRow("other four-field line first")
            << "print;0;0;eA\n" + answerLine(goodXml) << good;
        // A preceding line without exactly four fields hides the answer after it, and so does an
        // empty line, in the row below.
        QTest::newRow("three fields before hide it") << "x;0;0\n" + answerLine(goodXml) << QStringList();
        QTest::newRow("five fields before hide it") << "x;0;0;0;0\n" + answerLine(goodXml)
                                                    << QStringList();
        QTest::newRow("empty line before hides it") << "\n" + answerLine(goodXml) << QStringList();
        // A carriage return before each line feed does not spoil the base64 field.
        QTest::newRow("CRLF line ends") << answerLine(goodXml).replace("\n", "\r\n") << good;
        // Trailing '=' padding in the field is accepted.
        QTest::newRow("padding skipped")
            << answerLine(goodXml, "get_fiscal_mark", QByteArray::Base64UrlEncoding) << good;
        QTest::newRow("url-safe alphabet")
            << answerLine(plusXml) << good;
        QTest::newRow("standard alphabet corrupts")
            << answerLine(plusXml, "get_fiscal_mark", QByteArray::Base64Encoding) << QStringList();
        QTest::newRow("white space simplified")
            << answerLine("\n  <?xml version=\"1.0\"?>\n<Answer>\n\t<GetFiskalMarkById "
                          "fiskalDocId=\"7\"\n fiskalMark=\"99\"/>\n</Answer>\n")
            << QStringList{"7|99"};
        QTest::newRow("no GetFiskalMarkById")
            << answerLine("<Answer><Other fiskalDocId=\"1\" fiskalMark=\"2\"/></Answer>")
            << QStringList();
        QTest::newRow("only a direct child counts")
            << answerLine("<Answer><X><GetFiskalMarkById fiskalDocId=\"1\" fiskalMark=\"2\"/></X></Answer>")
            << QStringList();
        QTest::newRow("first of two children")
            << answerLine("<A><GetFiskalMarkById fiskalDocId=\"1\" fiskalMark=\"2\"/>"
                          "<GetFiskalMarkById fiskalDocId=\"3\" fiskalMark=\"4\"/></A>")
            << QStringList{"1|2"};
        QTest::newRow("missing attributes")
            << answerLine("<A><GetFiskalMarkById fiskalMark=\"55\"/></A>")
               + answerLine("<A><GetFiskalMarkById fiskalDocId=\"8\"/></A>")
            << QStringList{"?|55", "8|?"};
        QTest::newRow("NUL ends the file")
            << answerLine(goodXml) + QByteArray(1, '\0')
                   + answerLine("<A><GetFiskalMarkById fiskalDocId=\"1\" fiskalMark=\"2\"/></A>")
            << good;
        QTest::newRow("answer after NUL ignored")
            << QByteArray("x;0;0;0\n") + QByteArray(1, '\0') + answerLine(goodXml) << QStringList();
        // An empty file gives an empty list.
        QTest::newRow("empty file") << QByteArray() << QStringList();
        // From anyone who may write to the server: nested deep enough to
        // overflow the parser's stack, or far too large to be an answer.
        const int depth = 50000;
        // 50000 nested elements must give nothing rather than bring the test down.
        QTest::newRow("document nested 50000 deep")
            << answerLine(QStringLiteral("<Answer>") + QStringLiteral("<a>").repeated(depth)
                          + QStringLiteral("</a>").repeated(depth) + QStringLiteral("</Answer>"))
            << QStringList();
        // maxSize line feeds after a good answer push the content past maxSize. The whole file is
        // refused, although its first line alone would parse.
        QTest::newRow("larger than an answer")
            << answerLine(goodXml) + QByteArray(AnswerFile::maxSize, '\n') << QStringList();
        // Answer is level 1, GetFiskalMarkById is level 2, and 62 nested a elements bring it to
        // 64, the deepest still read. The levels65 rows use 63 and reach 65.
        QTest::newRow("64 levels still read")
            << answerLine(QStringLiteral("<Answer><GetFiskalMarkById fiskalDocId=\"15\" fiskalMark=\"3719571026\">")
                          + QStringLiteral("<a>").repeated(62) + QStringLiteral("</a>").repeated(62)
                          + QStringLiteral("</GetFiskalMarkById></Answer>"))
            << good;
        // Where the depth check's reader stops early the DOM parser goes on:
        // a document it cannot read to its end is not parsed at all.
        const auto levels65 = [](const QString &opening) {
            // The opening supplies the root element and whatever text comes before it, so each row
            // varies only that text in front of the nesting.
            return answerLine(opening
                              + QStringLiteral("<GetFiskalMarkById fiskalDocId=\"15\" fiskalMark=\"3719571026\">")
                              + QStringLiteral("<a>").repeated(63) + QStringLiteral("</a>").repeated(63)
                              + QStringLiteral("</GetFiskalMarkById></Answer>"));
        };
        // The depth check's reader stops at each of these three openings. All three rows expect no
        // answer at all.
        QTest::newRow("65 levels after an XML 1.1 declaration")
            << levels65(QStringLiteral("<?xml version=\"1.1\"?><Answer>")) << QStringList();
        QTest::newRow("65 levels after an unknown encoding")
            << levels65(QStringLiteral("<?xml version=\"1.0\" encoding=\"win-1251\"?><Answer>")) << QStringList();
        QTest::newRow("65 levels under a repeated attribute")
            << levels65(QStringLiteral("<Answer a=\"1\" a=\"2\">")) << QStringList();
    }
    void parse()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, found);
        // parse takes the raw bytes, and the list comparison checks both the order and the content
        // of what was found.
        QCOMPARE(flatten(AnswerFile::parse(content)), found);
    }

    void brokenXmlIsLogged()
    {
        // The pattern is anchored at both ends, so the whole debug line must match: the function
        // label as written, then the unparsable XML in quotes. QTest fails the test if the line is
        // never emitted.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral(
            "^void QUnistreamDB::parseAnswerFile\\(QString, QString\\) Ошибка разбора XML \"<A><B\"$")));
        // Unclosed XML gives no answers, only the log line.
        QVERIFY(AnswerFile::parse(answerLine(QStringLiteral("<A><B"))).isEmpty());
    }
};

// A core application is enough; nothing here needs widgets.
QTEST_GUILESS_MAIN(TestAnswerFile)
#include "tst_answerfile.moc"
