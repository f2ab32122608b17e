/*
 * Exercises QContactProvider from end to end. It covers scanning a folder of Windows-1251 transfer
 * files into journal records, passing them to a store function between begin and commit hooks,
 * setting unusable files aside, and watching the folder. It also covers building the register task
 * text and the slip page, and writing them to the shared folder or an FTP staging folder.
 * initTestCase points the services and the working directory at a temporary home and installs
 * captureCritical, which collects log lines into the g_ lists for the tests to inspect. Before
 * each test, init empties the folders and writes fresh settings through configure; tests that
 * change settings call configure before creating their provider.
 */
#include "common/testservices.h"
#include "sources/contact/qcontactprovider.h"
#include "core/xsettings.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

using Changes = QList<QPair<QString, QString>>; // element, new text (null: remove it)
// Registers the change list as a meta-type so that rows can carry it as a column.
Q_DECLARE_METATYPE(Changes)

namespace {

// These lists are filled by captureCritical for the whole run. init clears them before each test,
// and tests read them after the code under test has logged.
QStringList g_critical;
QStringList g_debug;
QStringList g_all; // every line, of any kind
// Set when captureCritical is installed in initTestCase and put back in cleanupTestCase.
// captureCritical forwards warnings and fatal messages to it.
QtMessageHandler g_previousHandler = nullptr;

void captureCritical(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    // Debug, info and critical lines are only collected, so they do not reach the test output.
    // Warnings and fatal messages also go to the previous handler, so they still appear there.
    g_all << msg;
    if (type == QtCriticalMsg)
        g_critical << msg;
    if (type == QtDebugMsg)
        g_debug << msg;
    if (type == QtWarningMsg || type == QtFatalMsg)
        g_previousHandler(type, ctx, msg);
}

QTextCodec *cp1251()
{
    // The codec is looked up by name. Every fixture and task file written or decoded in these
    // tests passes through it.
    return QTextCodec::codecForName("Windows-1251");
}

// A store that journals nothing but the control numbers, in order; each
// record gets the next row id.
QContactProvider::StoreFunction storeInto(QStringList &stored)
{
    // The lambda captures the list by reference, so the list must outlive every scan that uses
    // this store. The row id is the list's new size: 1 for the first record, and never negative,
    // so each store counts as a success.
    return [&stored](const QVariant &v) {
        stored << v.value<QProvider::transactionInfo>().alter_control;
        return int(stored.size());
    };
}

QString fixture(const QString &name)
{
    // TELVIR_TEST_DATA is a string literal, joined to the folder name at compile time.
    QFile f(QStringLiteral(TELVIR_TEST_DATA "/contact/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    // The fixtures hold Windows-1251 bytes. Decoding them gives the text that
    // recordOfAWindows1251File expects the provider to store as command.
    return cp1251()->toUnicode(f.readAll());
}

// A fixture with some elements changed, added or removed.
QString fixtureWith(const QString &name, const Changes &changes)
{
    QDomDocument doc;
    doc.setContent(fixture(name));
    QDomElement root = doc.documentElement();
    for (const auto &c : changes) {
        // Only the first direct child of the root with that name is touched; nested elements of
        // the same name stay as they are.
        QDomElement e = root.firstChildElement(c.first);
        // A null text removes the element. An empty but non-null text keeps the element with no
        // content, which the empty sLastName row relies on.
        if (c.second.isNull()) {
            root.removeChild(e);
            continue;
        }
        if (e.isNull())
            e = root.appendChild(doc.createElement(c.first)).toElement();
        // All children are removed before the new text, so the element ends with exactly one text
        // node.
        while (e.hasChildNodes())
            e.removeChild(e.firstChild());
        e.appendChild(doc.createTextNode(c.second));
    }
    // The edited tree is serialised again. Tests that need the fixture's exact text use fixture
    // instead.
    return doc.toString();
}

void writeCp1251(const QString &path, const QString &text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Written as Windows-1251 bytes, the same encoding as the fixtures.
    f.write(cp1251()->fromUnicode(text));
}

QString readUtf8(const QString &path)
{
    QFile f(path);
    // A missing file reads as <missing>, so a comparison with the expected task fails and shows
    // that text instead of an empty string.
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(f.readAll());
}

// The task's command lines (the text block is the first).
QStringList commandLines(const QString &task)
{
    // A fiscal task has no line feed after its last command, so splitting gives one entry per
    // command and no empty tail.
    return task.split(QLatin1Char('\n'));
}

} // namespace

class TestContact : public QObject
{
    Q_OBJECT

private:
    // The whole home is removed when the test object is destroyed, including the settings file,
    // the task folders and the staging copies.
    QTemporaryDir m_home;
    QString m_in;    // the Contact folder
    QString m_tasks; // the shared task folder

    // Settings of one test case on top of the defaults.
    void configure(const std::function<void(XSettings &)> &change = {})
    {
        // The old settings file is removed first so that values changed by an earlier test do not
        // carry over. The name is relative, so the file lands in the home made current in
        // initTestCase.
        QFile::remove(QString::fromLatin1(XSettings::fileName));
        XSettings s;
        s.path = m_tasks;
        s.pathXmlContact = m_in;
        // The line break makes the conditions print as two receipt lines, as fiscalSaleTask
        // expects.
        s.ysloviaContact = QStringLiteral("Условия:\nСохраняйте чек.");
        // The agent commission is 1.5 percent for most currencies and 2.0 for RUR. On the
        // fixture's 1000 USD they give 15.00 and 20.00.
        s.comissionContact = 1.5;
        s.comissionContactCUR = 2.0;
        // This 3 appears in the tax field of every smde and tmde line.
        s.nalogNumContact = 3;
        s.printComissionOnFRContact = true;
        // The test's own changes go on top of the defaults and are written before the provider is
        // created.
        if (change)
            change(s);
        s.writeSettings();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Both the services and the current directory point at the temporary home, so settings and
        // task files stay inside it.
        TestServices::useHome(m_home.path());
        QVERIFY(QDir::setCurrent(m_home.path()));
        m_in = m_home.filePath(QStringLiteral("contact/out"));
        m_tasks = m_home.filePath(QStringLiteral("tasks"));
        // The previous handler is kept so that captureCritical can forward to it and
        // cleanupTestCase can restore it.
        g_previousHandler = qInstallMessageHandler(captureCritical);
    }

    void cleanupTestCase() { qInstallMessageHandler(g_previousHandler); }

    void init()
    {
        // Both folders are removed so each test starts with no transfer or task files. A scan
        // creates the Contact folder again.
        QDir(m_in).removeRecursively();
        QDir(m_tasks).removeRecursively();
        configure();
        g_critical.clear();
        g_debug.clear();
        g_all.clear();
    }

    void scanTakesValidFilesInNameOrderAndLeavesTheRest()
    {
        QContactProvider p;
        QStringList stored;
        p.setStoreFunction(storeInto(stored));
        QSignalSpy storedSpy(&p, &QContactProvider::sigStoreNewTransaction);
        QSignalSpy finishedSpy(&p, &QContactProvider::finished);

        // The folder does not exist yet: the scan creates it.
        p.scan();
        QVERIFY(QDir(m_in).exists());
        // finished is emitted once per scan, even when the scan found nothing.
        QCOMPARE(finishedSpy.count(), 1);
        QVERIFY(stored.isEmpty());

        QDir in(m_in);
        writeCp1251(in.filePath("b.xml"), fixtureWith("transfer.xml", {{"trnReference", "2"}}));
        writeCp1251(in.filePath("A.xml"), fixtureWith("transfer.xml", {{"trnReference", "1"}}));
        // c.xml and d.xml are not transfers, note.txt has another suffix and folder.xml is a
        // directory, so none of them gives a record.
        writeCp1251(in.filePath("c.xml"), fixture("wrong-root.xml"));
        writeCp1251(in.filePath("d.xml"), fixture("not-xml.xml"));
        writeCp1251(in.filePath("note.txt"), fixture("transfer.xml"));
        QVERIFY(in.mkdir("folder.xml"));

        // The second round shows that taken files are gone: the stored list and the signal count
        // stay at 2 while finished keeps counting.
        for (int round = 0; round < 2; ++round) {
            g_critical.clear();
        g_debug.clear();
            p.scan();
            // A.xml, reference 1, is stored before b.xml, reference 2, by name order.
            QCOMPARE(stored, QStringList({"1", "2"}));
            QCOMPARE(storedSpy.count(), 2);
            QCOMPARE(finishedSpy.count(), 2 + round);
            // The two taken files are removed; everything that gave no record stays where it was.
            QCOMPARE(in.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
                     QStringList({"c.xml", "d.xml", "folder.xml", "note.txt"}));
            // Files that stay may still be written: not a word about them
            // before they have stayed unchanged for the quiet time.
            QVERIFY2(g_critical.isEmpty(), qPrintable(g_critical.join('\n')));
        }
    }

    // A file that is no transfer is set aside once it has stayed unchanged
    // for the quiet time: into rejected/ under a free name, logged once by
    // name, the cashier told once. Its text is in no log line.
    // The same when the folder is watched: the watch's passes keep the rule.
    void unusableFileIsSetAsideOnce_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("why");
        QTest::addColumn<bool>("watched");
        const QByteArray notXml = cp1251()->fromUnicode("<RESPONSE><sName>Секретов</sName>");
        const QByteArray wrongRoot = cp1251()->fromUnicode("<REQUEST><sName>Секретов</sName></REQUEST>");
        const QByteArray tooLarge = cp1251()->fromUnicode(fixture("transfer.xml").replace(
            "</RESPONSE>", "<sName>Секретов</sName>" + QString(2 * 1024 * 1024, ' ') + "</RESPONSE>"));
        QTest::newRow("not xml") << notXml << "Не правильный форма XML" << false;
        QTest::newRow("wrong root") << wrongRoot << "Заголовок RESPONSE не найден" << false;
        QTest::newRow("over the size cap") << tooLarge << "bytes" << false;
        QTest::newRow("not xml, watched") << notXml << "Не правильный форма XML" << true;
        QTest::newRow("over the size cap, watched") << tooLarge << "bytes" << true;
    }

    void unusableFileIsSetAsideOnce()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, why);
        QFETCH(bool, watched);
        QContactProvider p;
        // With no quiet time, a file that is no transfer can be set aside by the first scan that
        // finds it unchanged.
        p.setQuietTime(0);
        QStringList stored;
        p.setStoreFunction(storeInto(stored));
        QSignalSpy tray(&p, &QContactProvider::sigShowMessageInTray);
        QDir in(m_in);
        QVERIFY(in.mkpath("rejected"));
        QFile earlier(in.filePath("rejected/junk.xml")); // the name is taken
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier");
        earlier.close();
        QFile junk(in.filePath("junk.xml"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        // The bytes are written as they are, so the over-the-cap row keeps its 2 MiB of blanks.
        junk.write(content);
        junk.close();

        if (watched) {
            p.startWatching();
            // The watch must empty the folder on its own within ten seconds, with no scan called.
            QTRY_VERIFY_WITH_TIMEOUT(in.entryList(QDir::Files).isEmpty(), 10000);
            QTest::qWait(4 * QContactProvider::settleMs); // passes that might still come
        } else {
            // Four scans in a row must still give one move, one log line and one tray message.
            for (int i = 0; i < 4; ++i)
                p.scan();
        }
        QVERIFY(stored.isEmpty());
        QVERIFY(in.entryList(QDir::Files).isEmpty());
        QDir rejected(in.filePath("rejected"));
        // rejected/junk.xml was already taken, so the moved file gets -1 before its suffix, and
        // the earlier file keeps its content.
        QCOMPARE(rejected.entryList(QDir::Files, QDir::Name), QStringList({"junk-1.xml", "junk.xml"}));
        QFile moved(rejected.filePath("junk-1.xml"));
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), content);
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        QCOMPARE(earlier.readAll(), QByteArray("earlier"));

        // Exactly one log line of any kind names the file, and it gives the reason. The name
        // written inside the file appears in no line.
        const QStringList told = g_all.filter("junk");
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(why), qPrintable(told.first()));
        QVERIFY(g_all.filter("Секретов").isEmpty());
        QCOMPARE(tray.count(), 1);
        // The tray signal's second argument is the message text, which must name the file.
        QVERIFY2(tray.first().at(1).toString().contains("junk.xml"), qPrintable(tray.first().at(1).toString()));
    }

    // A file still being written is left alone, without a word, until it
    // is whole; then it is taken as any other.
    void fileBeingWrittenIsLeftAlone()
    {
        QContactProvider p;
        p.setQuietTime(0);
        QStringList stored;
        p.setStoreFunction(storeInto(stored));
        QSignalSpy tray(&p, &QContactProvider::sigShowMessageInTray);
        QVERIFY(QDir().mkpath(m_in));
        const QString path = QDir(m_in).filePath("t.xml");
        const QByteArray whole = cp1251()->fromUnicode(fixtureWith("transfer.xml", {{"trnReference", "8"}}));
        // The file is rewritten with a quarter, a half, three quarters and then all of its bytes,
        // with a scan after each. Only the last scan may take it.
        for (int part = 1; part <= 4; ++part) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(whole.left(whole.size() * part / 4));
            f.close();
            p.scan();
        }
        // One record, no critical line and no tray message: the partial files were neither stored
        // nor set aside.
        QCOMPARE(stored, QStringList({"8"}));
        QVERIFY(!QFile::exists(path));
        QVERIFY(QDir(m_in).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        QVERIFY2(g_critical.isEmpty(), qPrintable(g_critical.join('\n')));
        QCOMPARE(tray.count(), 0);
    }

    // A watched folder's file is taken once it reads as a transfer, however
    // it arrives, without waiting for a scan; a file that is no transfer
    // stays, without a word, until it has been unchanged for the quiet time.
    void watchedFolderTakesFilesAsTheyArrive_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("written at once") << "whole";
        QTest::newRow("written in parts") << "parts";
        QTest::newRow("renamed into the folder") << "renamed";
    }

    void watchedFolderTakesFilesAsTheyArrive()
    {
        QFETCH(QString, how);
        QContactProvider p;
        QStringList stored;
        p.setStoreFunction(storeInto(stored));
        QSignalSpy tray(&p, &QContactProvider::sigShowMessageInTray);
        QDir in(m_in);
        QVERIFY(in.mkpath(QStringLiteral(".")));
        // A file that is no transfer, written before the watch starts. With the default quiet time
        // it must stay, and nothing may be said about it.
        writeCp1251(in.filePath("junk.xml"), "<RESPONSE>");
        p.startWatching();
        QTest::qWait(QContactProvider::settleMs); // the watch has begun, the junk file is known

        const QByteArray whole = cp1251()->fromUnicode(fixtureWith("transfer.xml", {{"trnReference", "8"}}));
        const QString path = in.filePath("t.xml");
        if (how == QLatin1String("renamed")) {
            // The renamed case writes the whole file outside the watched folder first, so it
            // appears there in one step.
            const QString outside = m_home.filePath(QStringLiteral("t.part"));
            QFile f(outside);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(whole);
            f.close();
            QVERIFY(QFile::rename(outside, path));
        } else {
            const int parts = how == QLatin1String("parts") ? 4 : 1;
            for (int part = 0; part < parts; ++part) {
                QFile f(path);
                // Later parts are appended. Each part ends where the next begins, so the pieces
                // add up to exactly the whole.
                QVERIFY(f.open(part == 0 ? QIODevice::WriteOnly : QIODevice::Append));
                const int from = whole.size() * part / parts;
                f.write(whole.mid(from, whole.size() * (part + 1) / parts - from));
                f.close();
                if (part + 1 < parts)
                    QTest::qWait(QContactProvider::settleMs / 3); // the watch looks at it meanwhile
            }
        }
        // The watch has up to five seconds to store the record, with no scan called.
        QTRY_COMPARE_WITH_TIMEOUT(stored, QStringList({"8"}), 5000);
        QTRY_VERIFY(!QFile::exists(path));
        // Waiting two more settle periods shows that no later pass stores the file a second time.
        QTest::qWait(2 * QContactProvider::settleMs);
        QCOMPARE(stored, QStringList({"8"}));
        // Only the junk file remains.
        QCOMPARE(in.entryList(QDir::Files), QStringList({"junk.xml"}));
        QVERIFY2(g_critical.isEmpty(), qPrintable(g_critical.join('\n')));
        QCOMPARE(tray.count(), 0);
    }

    // The stores of one pass are one journal transaction: the pass's files
    // go only once it is committed, and all stay when it is not. A pass
    // with nothing to store opens none; one that cannot be opened leaves
    // each store on its own.
    void passStoresInOneTransaction()
    {
        QContactProvider p;
        QStringList stored;
        p.setStoreFunction(storeInto(stored));
        int begun = 0;
        int committed = 0;
        bool open = true;
        bool keep = false;
        QStringList atCommit;
        QDir in(m_in);
        // begin counts its calls and returns open. commit records which files exist at that moment
        // and returns keep, so the test decides whether the transaction holds.
        p.setTransactionFunctions([&] { ++begun; return open; },
                                  [&] {
                                      ++committed;
                                      atCommit = in.entryList(QDir::Files, QDir::Name);
                                      return keep;
                                  });
        QSignalSpy storedSpy(&p, &QContactProvider::sigStoreNewTransaction);
        QVERIFY(in.mkpath(QStringLiteral(".")));
        writeCp1251(in.filePath("a.xml"), fixtureWith("transfer.xml", {{"trnReference", "1"}}));
        writeCp1251(in.filePath("b.xml"), fixtureWith("transfer.xml", {{"trnReference", "2"}}));
        writeCp1251(in.filePath("c.xml"), fixture("wrong-root.xml"));
        const QStringList all{"a.xml", "b.xml", "c.xml"};

        // The commit fails. Both records went to the store, yet every file stays and no stored
        // signal is emitted. The files present at commit show that nothing is removed before it,
        // and one critical line is logged.
        p.scan(); // not kept
        QCOMPARE(begun, 1);
        QCOMPARE(committed, 1);
        QCOMPARE(stored, QStringList({"1", "2"}));
        QCOMPARE(atCommit, all);
        QCOMPARE(in.entryList(QDir::Files, QDir::Name), all);
        QCOMPARE(storedSpy.count(), 0);
        QCOMPARE(g_critical.size(), 1);

        // The commit succeeds. The same two files are stored again, since this store does not look
        // for duplicates, and only they are removed after the commit.
        keep = true;
        p.scan();
        QCOMPARE(begun, 2);
        QCOMPARE(committed, 2);
        QCOMPARE(stored, QStringList({"1", "2", "1", "2"}));
        QCOMPARE(atCommit, all);
        QCOMPARE(in.entryList(QDir::Files, QDir::Name), QStringList({"c.xml"}));
        QCOMPARE(storedSpy.count(), 2);

        // Only c.xml is left and it gives no record, so no transaction is begun.
        p.scan(); // nothing to store
        QCOMPARE(begun, 2);

        // begin fails. d.xml is still stored and removed on its own, commit is not called, and the
        // signal count rises to 3.
        open = false;
        writeCp1251(in.filePath("d.xml"), fixtureWith("transfer.xml", {{"trnReference", "4"}}));
        p.scan();
        QCOMPARE(begun, 3);
        QCOMPARE(committed, 2);
        QCOMPARE(in.entryList(QDir::Files, QDir::Name), QStringList({"c.xml"}));
        QCOMPARE(storedSpy.count(), 3);
    }

    // Log lines carry the transfer's number, never its file or the names in it.
    void logsCarryNoTransferTexts()
    {
        QContactProvider p;
        QStringList stored;
        p.setStoreFunction(storeInto(stored));
        QVERIFY(QDir().mkpath(m_in));
        writeCp1251(QDir(m_in).filePath("t.xml"), fixture("transfer.xml"));
        p.scan();
        QCOMPARE(stored.size(), 1);
        const QString xml = fixture("transfer.xml");
        // Printing a sale and a slip must log something, as checked below, yet no line may hold
        // the fixture's names or purpose text.
        QCOMPARE(p.printSaleCheck(xml, true, false, "sale-1.txt").outcome, TaskExport::Outcome::Sent);
        QCOMPARE(p.printSlipSaleCheck(xml, "1", "2", "slip-1.txt").outcome, TaskExport::Outcome::Sent);
        QVERIFY(!g_all.isEmpty());
        for (const char *text : {"Иван", "Петров", "Алишер", "Каримов", "Помощь родственникам"})
            QVERIFY2(g_all.filter(text).isEmpty(), qPrintable(g_all.filter(text).join('\n')));
    }

    // A file nested tens of thousands deep would overflow the parser's
    // stack, and one of megabytes is no transfer: neither stops the scan.
    // The opening holds text the depth check's reader stops at while the
    // DOM parser goes on.
    void hostileFilesDoNotStopTheScan_data()
    {
        QTest::addColumn<QString>("opening");
        QTest::newRow("nested") << QStringLiteral("<RESPONSE>");
        QTest::newRow("XML 1.1") << QStringLiteral("<?xml version=\"1.1\"?><RESPONSE>");
        QTest::newRow("unknown encoding") << QStringLiteral("<?xml version=\"1.0\" encoding=\"win-1251\"?><RESPONSE>");
        QTest::newRow("repeated attribute") << QStringLiteral("<RESPONSE a=\"1\" a=\"2\">");
    }

    void hostileFilesDoNotStopTheScan()
    {
        QFETCH(QString, opening);
        QContactProvider p;
        QStringList stored;
        p.setStoreFunction(storeInto(stored));
        QDir in(m_in);
        QVERIFY(in.mkpath(QStringLiteral(".")));
        const int depth = 50000;
        const QString deep = opening + QStringLiteral("<a>").repeated(depth) + QStringLiteral("</a>").repeated(depth)
            + QStringLiteral("</RESPONSE>");
        writeCp1251(in.filePath("deep.xml"), deep);
        writeCp1251(in.filePath("huge.xml"), fixture("transfer.xml").replace(QStringLiteral("</RESPONSE>"),
                                                                              QString(2 * 1024 * 1024, QLatin1Char(' '))
                                                                                  + QStringLiteral("</RESPONSE>")));
        writeCp1251(in.filePath("ok.xml"), fixtureWith("transfer.xml", {{"trnReference", "7"}}));
        // One scan meets all three files: the two hostile ones stay under the default quiet time,
        // and ok.xml is stored.
        p.scan();
        QCOMPARE(stored, QStringList({"7"}));
        QCOMPARE(in.entryList(QDir::Files, QDir::Name), QStringList({"deep.xml", "huge.xml"}));
        // The stored text of such a file gives no task either.
        QCOMPARE(p.printSaleCheck(deep, true, false, QStringLiteral("sale-deep.txt")).outcome,
                 TaskExport::Outcome::Failed);
    }

    void fileStaysUntilItsRowIsStored()
    {
        QContactProvider p;
        QSignalSpy storedSpy(&p, &QContactProvider::sigStoreNewTransaction);
        QDir().mkpath(m_in);
        const QString file = QDir(m_in).filePath("t.xml");
        writeCp1251(file, fixture("transfer.xml"));

        p.scan(); // no store function: nothing can take the record
        QVERIFY(QFile::exists(file));

        int calls = 0;
        // A store that returns -1 counts as a failure: the file stays and no signal is sent.
        p.setStoreFunction([&](const QVariant &) { ++calls; return -1; });
        p.scan();
        QCOMPARE(calls, 1);
        QVERIFY(QFile::exists(file));
        QCOMPARE(storedSpy.count(), 0);

        // A non-negative row id, here 12, counts as stored: the file is removed and the signal
        // fires once.
        p.setStoreFunction([&](const QVariant &) { ++calls; return 12; });
        p.scan();
        QCOMPARE(calls, 2);
        QVERIFY(!QFile::exists(file));
        QCOMPARE(storedSpy.count(), 1);
    }

    void recordOfAWindows1251File()
    {
        QContactProvider p;
        QProvider::transactionInfo rec;
        p.setStoreFunction([&](const QVariant &v) { rec = v.value<QProvider::transactionInfo>(); return 1; });
        QDir().mkpath(m_in);
        // The raw file is copied without decoding, so the provider must read Windows-1251 itself.
        // command must then equal the decoded text.
        QFile::copy(QStringLiteral(TELVIR_TEST_DATA "/contact/transfer.xml"), QDir(m_in).filePath("t.xml"));
        p.scan();

        QCOMPARE(rec.command, fixture("transfer.xml"));
        QCOMPARE(rec.tr_id, quint64(123456789));
        QCOMPARE(rec.alter_control, QStringLiteral("123456789"));
        // 92500 is the fixture's summa. fio joins each party as first name plus the first letter
        // of the last name, with an arrow between sender and receiver.
        QCOMPARE(rec.summa, 92500.0);
        QCOMPARE(rec.fio_from_to, QStringLiteral("Иван П -> Алишер К"));
        QCOMPARE(rec.country_from_to, QStringLiteral("RU -> UZ"));
        QCOMPARE(rec.datetime, QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
        QCOMPARE(rec.provider, QStringLiteral("Contact"));
        // Only direct children of the root count, not the nested element before it.
        QCOMPARE(rec.operation, QStringLiteral("Перевод без открытия счета"));
    }

    void recordFields_data()
    {
        QTest::addColumn<Changes>("changes");
        QTest::addColumn<quint64>("trId");
        QTest::addColumn<QString>("alter");
        QTest::addColumn<double>("summa");
        QTest::addColumn<QString>("fio");
        QTest::addColumn<QDateTime>("datetime");

        const QDateTime mar5(QDate(2024, 3, 5), QTime(0, 0));
        // A non-zero trnClAmount is the summa. When it is missing or zero, the summa falls back to
        // 1000, the transfer amount.
        QTest::newRow("trnClAmount wins") << Changes{{"trnClAmount", "150.5"}} << quint64(123456789)
                                          << "123456789" << 150.5 << "Иван П -> Алишер К" << mar5;
        QTest::newRow("trnClAmount missing") << Changes{{"trnClAmount", QString()}} << quint64(123456789)
                                             << "123456789" << 1000.0 << "Иван П -> Алишер К" << mar5;
        QTest::newRow("trnClAmount zero") << Changes{{"trnClAmount", "0.00"}} << quint64(123456789)
                                          << "123456789" << 1000.0 << "Иван П -> Алишер К" << mar5;
        // An empty sLastName leaves no initial, so two blanks meet before the arrow.
        QTest::newRow("empty sLastName") << Changes{{"sLastName", ""}} << quint64(123456789) << "123456789"
                                         << 92500.0 << "Иван  -> Алишер К" << mar5;
        // A reference that is not a number gives tr_id 0 but is still kept as the control-number
        // text.
        QTest::newRow("reference not a number") << Changes{{"trnReference", "A-12"}} << quint64(0) << "A-12"
                                                << 92500.0 << "Иван П -> Алишер К" << mar5;
        // A date in another form, or one that is too short, gives an invalid QDateTime.
        QTest::newRow("bad date") << Changes{{"trnDate", "2024-03-05"}} << quint64(123456789) << "123456789"
                                  << 92500.0 << "Иван П -> Алишер К" << QDateTime();
        QTest::newRow("short date") << Changes{{"trnDate", "2024035"}} << quint64(123456789) << "123456789"
                                    << 92500.0 << "Иван П -> Алишер К" << QDateTime();
        // The journal keeps the file's own texts; only printed texts are cleaned.
        QTest::newRow("texts kept as they are") << Changes{{"trnReference", "A;1\n"}, {"sName", "\"Иван\""}}
                                                << quint64(0) << "A;1\n" << 92500.0 << "\"Иван\" П -> Алишер К"
                                                << mar5;
    }

    void recordFields()
    {
        QFETCH(Changes, changes);
        QDomDocument doc;
        QVERIFY(doc.setContent(fixtureWith("transfer.xml", changes)));
        // makeRecord takes the parsed root and the stored text separately; the text only becomes
        // command.
        const auto rec = QContactProvider::makeRecord(doc.documentElement(), QStringLiteral("text"));
        QTEST(rec.tr_id, "trId");
        QTEST(rec.alter_control, "alter");
        QTEST(rec.summa, "summa");
        QTEST(rec.fio_from_to, "fio");
        QTEST(rec.datetime, "datetime");
        QCOMPARE(rec.command, QStringLiteral("text"));
    }

    // A file picked up is read in one streaming pass; what it gives must be
    // what the tree gives, which the print path builds from the stored text.
    void pickupReadsWhatTheTreeReads_data()
    {
        QTest::addColumn<QString>("xml");
        const QString head = QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n");
        QTest::newRow("fixture") << fixture("transfer.xml");
        // Text split over nested elements and padded with whitespace must come out the same from
        // both readers.
        QTest::newRow("nested text and whitespace")
            << head + "<RESPONSE>\n  <sName>\n    <a>Ив</a>\n    <b>ан</b>\n  </sName>\n"
                      "  <trnReference> 77 </trnReference><trnAmount>10.5</trnAmount></RESPONSE>";
        // CDATA sections, entities and character references must decode the same way in the
        // streaming reader as in the tree.
        QTest::newRow("cdata and entities")
            << head + "<RESPONSE><sName><![CDATA[ ]]>&lt;Иван&amp;</sName><bName><![CDATA[<b>]]></bName>"
                      "<trnReason>a&#10;b</trnReason><trnReference>5</trnReference></RESPONSE>";
        QTest::newRow("character references")
            << head + "<RESPONSE><trnReference>1&#13;&#10;d;</trnReference><sName>&#13;</sName>"
                      "<bName>a\r\nb</bName></RESPONSE>";
        // Comments are skipped, and only the first of two equal elements counts.
        QTest::newRow("first of two, comments")
            << head + "<RESPONSE><!-- x --><trnReference>1</trnReference><trnReference>2</trnReference>"
                      "<sName/><trnAmount><!-- y -->3</trnAmount></RESPONSE>";
    }

    void pickupReadsWhatTheTreeReads()
    {
        QFETCH(QString, xml);
        QDomDocument doc;
        QVERIFY(doc.setContent(xml));
        const auto tree = QContactProvider::makeRecord(doc.documentElement(), xml);
        QString why;
        // readRecord works on the file's bytes, here Windows-1251, and reports any failure through
        // why.
        const auto read = QContactProvider::readRecord(cp1251()->fromUnicode(xml), &why);
        QVERIFY2(read.has_value(), qPrintable(why));
        QCOMPARE(read->tr_id, tree.tr_id);
        QCOMPARE(read->alter_control, tree.alter_control);
        QCOMPARE(read->operation, tree.operation);
        QCOMPARE(read->summa, tree.summa);
        QCOMPARE(read->fio_from_to, tree.fio_from_to);
        QCOMPARE(read->country_from_to, tree.country_from_to);
        QCOMPARE(read->datetime, tree.datetime);
        QCOMPARE(read->command, xml);
    }

    void missingElementReadsEmptyAndIsLogged()
    {
        QDomDocument doc;
        QVERIFY(doc.setContent(fixture("rouble.xml")));
        // The rouble fixture has no trnClAmount, so the result is an invalid QVariant, which
        // converts to 0.0.
        const QVariant v = QContactProvider::getValue(doc.documentElement(), "trnClAmount");
        QVERIFY(!v.isValid());
        QCOMPARE(v.toDouble(), 0.0);
        // Optional elements are often missing: a debug line, not a critical one.
        const QString line = QStringLiteral("Указанный key= \"trnClAmount\"  в представленном XML не найден");
        // Exactly one debug line and no critical one. The double blank is part of the message
        // text.
        QCOMPARE(g_debug.filter(line).size(), 1);
        QCOMPARE(g_critical.filter(line).size(), 0);
    }

    // Where a task goes, and the path stored for it: the shared folder, or
    // the cashier's folder on the server (staged locally under ftp/).
    void taskPlace_data()
    {
        QTest::addColumn<bool>("ftp");
        QTest::addColumn<bool>("split");
        QTest::addColumn<bool>("fiscal");
        QTest::addColumn<QString>("login"); // null: element missing
        QTest::addColumn<QString>("folder"); // empty: the shared folder itself

        QTest::newRow("shared folder") << false << true << true << "ivanov" << "";
        QTest::newRow("ftp") << true << false << true << "ivanov" << "ivanov";
        // With split on, a fiscal task goes to folder 0 and a copy goes to the cashier's folder.
        QTest::newRow("split, fiscal") << true << true << true << "ivanov" << "0";
        QTest::newRow("split, copy") << true << true << false << "ivanov" << "ivanov";
        QTest::newRow("login empty") << true << false << false << "" << "0";
        QTest::newRow("login missing") << true << false << false << QString() << "0";
        // A login that could leave the folder, name a drive or hold a control character falls back
        // to 0. A Cyrillic login with a dot is used as it is.
        QTest::newRow("login climbs up") << true << false << false << "../../etc" << "0";
        QTest::newRow("login with slash") << true << false << false << "a/b" << "0";
        QTest::newRow("login with backslash") << true << false << false << "a\\b" << "0";
        QTest::newRow("login with drive") << true << false << false << "C:x" << "0";
        QTest::newRow("login with control") << true << false << false << "a\tb" << "0";
        QTest::newRow("cyrillic login") << true << false << false << "кассир.1" << "кассир.1";
    }

    void taskPlace()
    {
        QFETCH(bool, ftp);
        QFETCH(bool, split);
        QFETCH(bool, fiscal);
        QFETCH(QString, login);
        QFETCH(QString, folder);
        configure([&](XSettings &s) {
            s.isUseFtp = ftp;
            s.splitKassir = split;
            // freePort gives a port with no listener, so the upload cannot happen and the task
            // stays staged as Waiting.
            s.vFtpPort = TestServices::freePort(); // nobody listens: the task stays staged
        });
        const QString xml = fixtureWith("transfer.xml", {{"CASHIER_LOGIN", login}});
        QContactProvider p;
        const TaskExport::Result r = p.printSaleCheck(xml, fiscal, false, QStringLiteral("sale-1.txt"));
        // Without FTP the task goes straight to the shared folder as Sent, and the folder column
        // is not used.
        if (!ftp) {
            QCOMPARE(r.outcome, TaskExport::Outcome::Sent);
            QCOMPARE(r.path, m_tasks + QStringLiteral("/sale-1.txt"));
            return;
        }
        QCOMPARE(r.outcome, TaskExport::Outcome::Waiting);
        // The stored path is relative to the FTP root: the cashier's folder, or 0. The staged copy
        // sits under the same folder name in tasks/ftp.
        QCOMPARE(r.path, QStringLiteral("/%1/sale-1.txt").arg(folder));
        QVERIFY(QFile::exists(QStringLiteral("%1/ftp/%2/sale-1.txt").arg(m_tasks, folder)));
    }

    void fiscalSaleTask()
    {
        QContactProvider p;
        // Worked numbers: 1000 USD at rate 92.5 is 92500.00, or 9250000 kopecks. The 30 USD fee
        // gives 277500 and the 15 USD agent commission (1.5 percent) gives 138750, for 1045 USD in
        // all, 9666250 kopecks (96662.50). b;0 opens a sale, and each smde line carries tax 3 from
        // the settings.
        const QString expected = QStringLiteral(
            "pm;КАССОВЫЙ ЧЕК № 123456789#kkm_br#Дата:#kkm_br# 05.03.2024#kkm_br#"
            "Сумма пополнения счета:#kkm_br# 1000.00 USD#kkm_br#Комиссия за перевод:#kkm_br# 30.00 USD#kkm_br#"
            "Комиссия агента:#kkm_br# 15.00 USD#kkm_br#ИТОГО: 1045.00 USD#kkm_br#"
            "КУРС ВАЛЮТЫ ПЛАТЕЖА: 92.5RUR#kkm_br#ИТОГО: 96662.50RUR#kkm_br#"
            "ОПЕРАЦИЯ:#kkm_br# Перевод без открытия счета#kkm_br#ПЛАТЕЖ:#kkm_br# Отделение Банка#kkm_br#"
            "НАЗНАЧЕНИЕ ПЛАТЕЖА:#kkm_br# Помощь родственникам#kkm_br#"
            "ОТПРАВИТЕЛЬ:#kkm_br# Иван Петров Сергеевич#kkm_br#СТРАНА: Россия#kkm_br#"
            "ПОЛУЧАТЕЛЬ:#kkm_br# Алишер Каримов #kkm_br#СТРАНА:#kkm_br# Узбекистан#kkm_br#"
            "#kkm_br#КОНТРОЛЬНЫЙ НОМЕР ПЕРЕВОДА:#kkm_br# 123456789#kkm_br#СООБЩИТЕ ЭТОТ НОМЕР ПОЛУЧАТЕЛЮ#kkm_br#"
            "#kkm_br#Условия:#kkm_br#Сохраняйте чек.#kkm_br#;\n"
            "b;0;;1;\n"
            "smde;Денежный перевод;9250000;1000;3;0\n"
            "smde;Комиссия системы за услугу;277500;1000;3;0\n"
            "smde;Комиссия агента;138750;1000;3;0\n"
            "tmde;9666250;0;0;0;3;0;0;0;\n"
            "cut_check;\n"
            "d;\n"
            "get_fiscal_mark;0;");
        QCOMPARE(p.saleTaskText(fixture("transfer.xml"), true, false), expected);
    }

    void saleTaskVariants_data()
    {
        QTest::addColumn<Changes>("changes");
        QTest::addColumn<bool>("fiscal");
        QTest::addColumn<bool>("isReturn");
        QTest::addColumn<QStringList>("present"); // pieces the task must contain
        QTest::addColumn<QStringList>("absent");  // and must not

        const QString rateLine = "КУРС ВАЛЮТЫ ПЛАТЕЖА:";
        // Rate 1 drops the rate line and registers the amount itself: 1000.00 is 100000 kopecks.
        QTest::newRow("rate 1") << Changes{{"trnRate", "1"}} << true << false
                                << QStringList{"smde;Денежный перевод;100000;"} << QStringList{rateLine};
        QTest::newRow("rate 1.0000") << Changes{{"trnRate", "1.0000"}} << true << false << QStringList{}
                                     << QStringList{rateLine};
        // A fiscal receipt is never made for nothing: no task at all.
        QTest::newRow("rate missing") << Changes{{"trnRate", QString()}} << true << false << QStringList{}
                                      << QStringList{"pm;"};
        // A rate written with a decimal comma gives no fiscal task either.
        QTest::newRow("rate with a comma") << Changes{{"trnRate", "92,5"}} << true << false << QStringList{}
                                           << QStringList{"pm;"};
        QTest::newRow("amount missing, return") << Changes{{"trnAmount", QString()}} << true << true
                                                << QStringList{} << QStringList{"pm;"};
        // A copy does not need the rate: it is still printed, just without the rate line.
        QTest::newRow("rate missing, copy") << Changes{{"trnRate", QString()}} << false << false
                                            << QStringList{"Комиссия за перевод:"} << QStringList{rateLine};
        // At rate 0.0125, 1000 USD is 12.50, or 1250 kopecks. The total, 1045 times 0.0125 =
        // 13.0625, prints as 13.06.
        QTest::newRow("rate 0.0125") << Changes{{"trnRate", "0.0125"}} << true << false
                                     << QStringList{"КУРС ВАЛЮТЫ ПЛАТЕЖА: 0.0125RUR", "ИТОГО: 13.06RUR",
                                                    "smde;Денежный перевод;1250;"}
                                     << QStringList{};
        // An RUR currency takes the 2.0 percent rate: 20.00 on 1000, for a total of 1000 + 30 + 20
        // = 1050.
        QTest::newRow("RUR takes comissionContactCUR")
            << Changes{{"trnCurrency", "RUR"}} << true << false
            << QStringList{"Комиссия агента:#kkm_br# 20.00 RUR", "ИТОГО: 1050.00 RUR"} << QStringList{};
        // The currency is matched as a substring and with case. xRURx takes 2.0 percent, while rur
        // keeps the default 1.5.
        QTest::newRow("RUR inside the text") << Changes{{"trnCurrency", "xRURx"}} << true << false
                                             << QStringList{" 20.00 xRURx"} << QStringList{};
        QTest::newRow("rur in lower case") << Changes{{"trnCurrency", "rur"}} << true << false
                                           << QStringList{" 15.00 rur"} << QStringList{};
        // A zero fee drops its text lines and its smde line. The total, 9388750, is 9250000 plus
        // the agent's 138750.
        QTest::newRow("fees zero") << Changes{{"trnFeesClient", "0"}} << true << false
                                   << QStringList{"tmde;9388750;0;0;0;3;"}
                                   << QStringList{"Комиссия за перевод:", "Комиссия системы за услугу"};
        // At rate 1, 42949673 roubles is 4294967300 kopecks and the fee is 2147483750. 1.5 percent
        // of the amount is 644245.095 roubles; its half kopeck is dropped, giving 64424509. The
        // sum is 6506875559, and the leading line feeds tie each piece to the start of a line.
        QTest::newRow("amounts past 32 bits")
            << Changes{{"trnAmount", "42949673"}, {"trnRate", "1"}, {"trnFeesClient", "21474837.50"}} << true << false
            << QStringList{"\nsmde;Денежный перевод;4294967300;", "\nsmde;Комиссия системы за услугу;2147483750;",
                           "\nsmde;Комиссия агента;64424509;", "\ntmde;6506875559;"}
            << QStringList{};
        // A copy has three lines: the text block, a line of blank breaks, then cut_check. It has
        // no register commands.
        QTest::newRow("copy") << Changes{} << false << false
                              << QStringList{"Комиссия за перевод:", "Комиссия агента:",
                                             "\npm; #kkm_br# #kkm_br# #kkm_br# #kkm_br# #kkm_br#;\ncut_check;"}
                              << QStringList{"smde;", "tmde;", "b;", "d;", "get_fiscal_mark", "ВОЗВРАТА"};
        // A return copy prints the return heading under the receipt number.
        QTest::newRow("return copy") << Changes{} << false << true
                                     << QStringList{"КАССОВЫЙ ЧЕК № 123456789#kkm_br#ВОЗВРАТА ПРОДАЖИ#kkm_br#Дата:"}
                                     << QStringList{"smde;", "d;"};
        // A fiscal return opens with b;1 instead of b;0 and has no feed line of blanks. Its totals
        // and closing commands are the same as for a sale.
        QTest::newRow("fiscal return") << Changes{} << true << true
                                       << QStringList{"ВОЗВРАТА ПРОДАЖИ", "\nb;1;;1;\nsmde;",
                                                      "tmde;9666250;0;0;0;3;0;0;0;\ncut_check;\nd;\nget_fiscal_mark;0;"}
                                       << QStringList{"b;0;;1;", "pm; #kkm_br#"};
        // Empty or missing point names, purpose and countries drop their whole blocks, labels
        // included.
        QTest::newRow("optional blocks empty")
            << Changes{{"trnPickupPointName", ""}, {"trnAdditionalInfo", QString()},
                       {"trnSendPointCountry", ""}, {"trnPickupPointCountry", ""}}
            << true << false << QStringList{"Сергеевич#kkm_br#ПОЛУЧАТЕЛЬ:", "Каримов #kkm_br##kkm_br#КОНТРОЛЬНЫЙ"}
            << QStringList{"ПЛАТЕЖ:", "НАЗНАЧЕНИЕ", "СТРАНА"};
        // An empty reference leaves the heading number empty and drops the control-number block.
        QTest::newRow("reference empty") << Changes{{"trnReference", ""}} << true << false
                                         << QStringList{"pm;КАССОВЫЙ ЧЕК № #kkm_br#",
                                                        "Каримов #kkm_br#СТРАНА:#kkm_br# Узбекистан#kkm_br#Условия:"}
                                         << QStringList{"КОНТРОЛЬНЫЙ", "СООБЩИТЕ"};
    }

    void saleTaskVariants()
    {
        QFETCH(Changes, changes);
        QFETCH(bool, fiscal);
        QFETCH(bool, isReturn);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        QContactProvider p;
        const QString task = p.saleTaskText(fixtureWith("transfer.xml", changes), fiscal, isReturn);
        for (const QString &s : present)
            QVERIFY2(task.contains(s), qPrintable(s + "\n--- not in ---\n" + task));
        for (const QString &s : absent)
            QVERIFY2(!task.contains(s), qPrintable(s + "\n--- found in ---\n" + task));
        // Every copy task has exactly three lines, whatever the changes.
        if (!fiscal)
            QCOMPARE(commandLines(task).size(), 3);
    }

    // Amounts the register must not take: no fiscal task, sale or return,
    // and the cashier is told why. A copy registers nothing and is printed.
    void refusedFiscalTask_data()
    {
        QTest::addColumn<Changes>("changes");
        QTest::addColumn<QString>("reason");
        // Negative amounts, amounts past ±9 999 999 999,99 and non-numbers are refused. The reason
        // names the receipt line and quotes the amount.
        QTest::newRow("negative fee") << Changes{{"trnRate", "1"}, {"trnFeesClient", "-0.50"}}
                                      << "сумма «Комиссия системы за услугу» отрицательная (-0.50)";
        QTest::newRow("negative amount") << Changes{{"trnRate", "1"}, {"trnAmount", "-1.50"}}
                                         << "сумма «Денежный перевод» отрицательная (-1.50)";
        QTest::newRow("amount beyond the register")
            << Changes{{"trnRate", "1"}, {"trnAmount", "10000000000"}}
            << "сумма «Денежный перевод» больше 9 999 999 999,99 (10000000000.00)";
        QTest::newRow("negative amount beyond the register")
            << Changes{{"trnRate", "1"}, {"trnAmount", "-10000000000"}}
            << "сумма «Денежный перевод» меньше -9 999 999 999,99 (-10000000000.00)";
        QTest::newRow("amount not a number") << Changes{{"trnAmount", "nan"}}
                                             << "сумма «Денежный перевод» не читается как число (nan)";
        // A zero amount is reported as the amount or the rate not being read.
        QTest::newRow("amount zero") << Changes{{"trnAmount", "0"}} << "сумма перевода или курс не прочитаны";
    }

    void refusedFiscalTask()
    {
        QFETCH(Changes, changes);
        QFETCH(QString, reason);
        const QString xml = fixtureWith("transfer.xml", changes);
        QContactProvider p;
        // Sale and return are refused alike, and no task file may exist. The copy registers
        // nothing, so it is still Sent with no reason. Its file is removed so that the next pass
        // starts without it.
        for (const bool isReturn : {false, true}) {
            QVERIFY(p.saleTaskText(xml, true, isReturn).isEmpty());
            const TaskExport::Result r = p.printSaleCheck(xml, true, isReturn, "sale-1.txt");
            QCOMPARE(r.outcome, TaskExport::Outcome::Failed);
            QCOMPARE(r.reason, reason);
            QVERIFY(!QFile::exists(QDir(m_tasks).filePath("sale-1.txt")));
            const TaskExport::Result copy = p.printSaleCheck(xml, false, isReturn, "copy-1.txt");
            QCOMPARE(copy.outcome, TaskExport::Outcome::Sent);
            QVERIFY(copy.reason.isEmpty());
            QVERIFY(QFile::remove(QDir(m_tasks).filePath("copy-1.txt")));
        }
    }

    // A transfer text with a line break and a command after it stays inside
    // its "pm;" field, in every kind of task.
    void textsCannotAddCommands_data()
    {
        QTest::addColumn<QString>("element");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("printed");
        // Line breaks and tabs become blanks, and semicolons and quotes vanish, so the injected
        // command ends up as printed text. For example, 1\r\nd; prints as 1  d.
        QTest::newRow("name") << "bName" << "Алишер\ncut_check;" << " Алишер cut_check Каримов";
        QTest::newRow("reference") << "trnReference" << "1\r\nd;" << "КАССОВЫЙ ЧЕК № 1  d#kkm_br#";
        QTest::newRow("currency") << "trnCurrency" << "USD\rget_fiscal_mark;0;" << " 30.00 USD get_fiscal_mark0#";
        QTest::newRow("country label") << "trnSendPointCountry" << "Россия\n\"b;0;;1;\""
                                       << "СТРАНА: Россия b01#kkm_br#";
        QTest::newRow("purpose") << "trnAdditionalInfo" << "a\tb\nopen_session;" << " a b open_session#";
    }

    void textsCannotAddCommands()
    {
        QFETCH(QString, element);
        QFETCH(QString, value);
        QFETCH(QString, printed);
        QContactProvider p;
        const QString dirtyXml = fixtureWith("transfer.xml", {{element, value}});
        for (const bool fiscal : {true, false}) {
            for (const bool isReturn : {false, true}) {
                // The clean fixture gives the expected line count. The dirty task must match it
                // and differ only in its first line.
                const QStringList clean = commandLines(p.saleTaskText(fixture("transfer.xml"), fiscal, isReturn));
                const QStringList dirty = commandLines(p.saleTaskText(dirtyXml, fiscal, isReturn));
                QCOMPARE(dirty.size(), clean.size());
                QVERIFY2(dirty.first().contains(printed), qPrintable(dirty.first()));
                QCOMPARE(dirty.first().count(';'), 2); // "pm;" and its end
                QCOMPARE(dirty.mid(1), clean.mid(1));
            }
        }
    }

    void agentCommissionOff()
    {
        // Without the agent commission the total is 1000 + 30 = 1030 USD and tmde is 9250000 +
        // 277500 = 9527500, with only two smde lines.
        configure([](XSettings &s) { s.printComissionOnFRContact = false; });
        QContactProvider p;
        const QStringList lines = commandLines(p.saleTaskText(fixture("transfer.xml"), true, false));
        QVERIFY(!lines.first().contains("Комиссия агента"));
        QVERIFY(lines.first().contains("ИТОГО: 1030.00 USD#kkm_br#"));
        QCOMPARE(lines.filter("smde;").size(), 2);
        QVERIFY(lines.contains("tmde;9527500;0;0;0;3;0;0;0;"));
    }

    void lineWidth_data()
    {
        QTest::addColumn<bool>("wide");
        QTest::addColumn<QString>("expected");
        const QString reason = QString(39, QChar(0x0416)); // " %1" makes a line of 40
        // At width 32 the 40-character line breaks after the blank and 31 letters, and the
        // remaining 8 follow on their own line.
        QTest::newRow("32") << false << "ОПЕРАЦИЯ:#kkm_br# " + reason.left(31) + "#kkm_br#" + reason.mid(31) + "#kkm_br#";
        // At width 55 the whole line fits and is followed by one break.
        QTest::newRow("55") << true << "ОПЕРАЦИЯ:#kkm_br# " + reason + "#kkm_br#";
    }

    void lineWidth()
    {
        QFETCH(bool, wide);
        QFETCH(QString, expected);
        configure([&](XSettings &s) { s.wideType = wide; });
        QContactProvider p;
        const QString task = p.saleTaskText(fixtureWith("transfer.xml", {{"trnReason", QString(39, QChar(0x0416))}}),
                                            true, false);
        QVERIFY2(task.contains(expected), qPrintable(task));
    }

    void badXmlWritesNothing_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("message");
        QTest::newRow("not xml") << fixture("not-xml.xml") << "Неправильный формат XML";
        QTest::newRow("wrong root") << fixture("wrong-root.xml") << "Заголовок RESPONSE не найден";
    }

    void badXmlWritesNothing()
    {
        QFETCH(QString, xml);
        QFETCH(QString, message);
        QContactProvider p;
        QCOMPARE(p.printSaleCheck(xml, true, false, "sale-1.txt").outcome, TaskExport::Outcome::Failed);
        QCOMPARE(p.printSlipSaleCheck(xml, "mark", "7", "slip-1.txt").outcome, TaskExport::Outcome::Failed);
        // Each failing call logs one critical line with the reason.
        QCOMPARE(g_critical.filter(message).size(), 2);
        QVERIFY(!QFile::exists(QDir(m_tasks).filePath("sale-1.txt")));
        QVERIFY(!QFile::exists(QDir(m_tasks).filePath("slip-1.txt")));
    }

    void slipPageWithFiscalData()
    {
        configure([](XSettings &s) {
            s.SNO = "ОСН";
            s.FNS = "www.nalog.gov.ru";
            s.User = "ООО Агент";
            s.Address = "г. Москва";
            s.Kassir = "Иванова";
            s.INN = "7700000000";
            s.SNKKT = "0001";
        });
        QContactProvider p;
        const QString page = p.slipPage(fixture("transfer.xml"), "123", "45");
        // Row openings reused below: body text at 10pt, fiscal rows at 8pt, and the conditions
        // centred at 8pt.
        const QString body = "<tr><td style=\"font-size:10pt;\">\n";
        const QString fiscalRow = "<tr><td style=\"font-size:8pt;\">\n";
        const QString centred8 = "<tr><td style=\"font-size:8pt;\" align=\"center\">\n";
        QVERIFY(page.startsWith(
            "<html><body margins=\"0\"  width=\"100%\" >\n<br />\n"
            "<table align=\"center\" border=\"0\" width=\"85%\" cellspacing=\"0\" cellpadding=\"3\"  >  \n"
            "<tr><td style=\"font-size:12pt;\"   align=\"center\">\n<b>КАССОВЫЙ ЧЕК № 123456789</b>\n</td></tr>\n"
            + body + "Дата:\n 05.03.2024\n</td></tr>\n"));
        for (const QString &row : QStringList{body + "ИТОГО: 1045.00 USD\n</td></tr>", body + "СТРАНА: Россия\n</td></tr>",
                                   body + "ИТОГО: 96662.50RUR\n</td></tr>",
                                   body + "ПОЛУЧАТЕЛЬ:\n Алишер Каримов \n</td></tr>",
                                   "<tr><td style=\"font-size:14pt;\" align=\"center\">\n<b>123456789</b>\n</td></tr>",
                                   centred8 + "Сохраняйте чек.\n</td></tr>"})
            QVERIFY2(page.contains(row), qPrintable(row));
        QVERIFY(!page.contains("ВОЗВРАТА"));
        // With a mark given, the page ends with the fiscal rows from the settings, then the mark
        // and number rows, each in its own 8pt row.
        QVERIFY(page.endsWith(fiscalRow + "СНО:         ОСН\n</td></tr>\n" + fiscalRow
                              + "Сайт ФНС:    www.nalog.gov.ru\n</td></tr>\n" + fiscalRow
                              + "Пользователь: ООО Агент\n</td></tr>\n" + fiscalRow + "Адрес:       г. Москва\n</td></tr>\n"
                              + fiscalRow + "Кассир:      Иванова\n</td></tr>\n" + fiscalRow
                              + "ИНН:         7700000000\n</td></tr>\n" + fiscalRow + "ЗН ККТ:      0001\n</td></tr>\n"
                              + fiscalRow + "ФПД:         123\n</td></tr>\n" + fiscalRow + "ФД №:         45\n</td></tr>\n"
                              + "</table><br /><br /></body></html>"));
    }

    void slipPageWithoutFiscalData()
    {
        configure([](XSettings &s) { s.ysloviaContact = ""; });
        QContactProvider p;
        // With no mark there are no fiscal rows, and the rouble fixture prints no fee or rate row.
        const QString page = p.slipPage(fixture("rouble.xml"), "", "45");
        QVERIFY(!page.contains("ФПД:"));
        QVERIFY(!page.contains("Комиссия за перевод:"));
        QVERIFY(!page.contains("КУРС"));
        // An empty condition text still gives one empty centred row.
        QVERIFY(page.endsWith("СООБЩИТЕ ЭТОТ НОМЕР ПОЛУЧАТЕЛЮ\n</td></tr>\n"
                              "<tr><td style=\"font-size:8pt;\" align=\"center\">\n\n</td></tr>\n"
                              "</table><br /><br /></body></html>"));
        // A mark without a number still prints the number's row, empty.
        QVERIFY(p.slipPage(fixture("rouble.xml"), "99", "").contains("ФД №:         \n</td></tr>"));
    }

    // Transfer texts and the print server's answer are text on the slip, not markup.
    void slipEscapesOutsideTexts_data()
    {
        QTest::addColumn<Changes>("changes");
        QTest::addColumn<QString>("fMark");
        QTest::addColumn<QString>("fNum");
        QTest::addColumn<QString>("escaped");
        // <, > and & in transfer texts and in the mark and number become entities.
        QTest::newRow("name") << Changes{{"bName", "<b>Алишер</b>"}} << "1" << "2"
                              << " &lt;b&gt;Алишер&lt;/b&gt; Каримов \n";
        QTest::newRow("reference") << Changes{{"trnReference", "1<br>2&3"}} << "1" << "2"
                                   << "<b>1&lt;br&gt;2&amp;3</b>";
        QTest::newRow("country label") << Changes{{"trnSendPointCountry", "<i>Россия"}} << "1" << "2"
                                       << "СТРАНА: &lt;i&gt;Россия\n";
        QTest::newRow("currency") << Changes{{"trnCurrency", "<u>USD"}} << "1" << "2"
                                  << "ИТОГО: 1045.00 &lt;u&gt;USD\n";
        QTest::newRow("fiscal answer") << Changes{} << "<s>123" << "4&5"
                                       << "ФПД:         &lt;s&gt;123\n</td></tr>\n<tr><td style=\"font-size:8pt;\">\n"
                                          "ФД №:         4&amp;5\n";
    }

    void slipEscapesOutsideTexts()
    {
        QFETCH(Changes, changes);
        QFETCH(QString, fMark);
        QFETCH(QString, fNum);
        QFETCH(QString, escaped);
        QContactProvider p;
        const QString page = p.slipPage(fixtureWith("transfer.xml", changes), fMark, fNum);
        QVERIFY2(page.contains(escaped), qPrintable(page));
        // None of the injected tags may survive as markup.
        for (const QString &tag : QStringList{"<br>", "<i>", "<s>", "<u>", "<b>Алишер"})
            QVERIFY2(!page.contains(tag), qPrintable(tag));
    }

    // Whole pages, byte for byte: the print server and stored pages rely on them.
    void slipWholePage_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("fMark");
        QTest::addColumn<QString>("fNum");
        QTest::addColumn<QString>("page");
        QTest::newRow("fiscal data") << fixture("transfer.xml") << "123" << "45" << "slip-transfer.html";
        QTest::newRow("roubles, no fiscal data") << fixture("rouble.xml") << "" << "45" << "slip-rouble.html";
        QTest::newRow("markup in texts") << fixtureWith("transfer.xml", {{"bName", "<b>Алишер</b>"},
                                                                         {"trnReference", "1<br>2&3"}})
                                         << "<s>123" << "4&5" << "slip-markup.html";
        QTest::newRow("no reference") << fixtureWith("transfer.xml", {{"trnReference", QString()}}) << "123" << ""
                                      << "slip-no-reference.html";
    }

    void slipWholePage()
    {
        QFETCH(QString, xml);
        QFETCH(QString, fMark);
        QFETCH(QString, fNum);
        QFETCH(QString, page);
        configure([](XSettings &s) {
            // User holds a double quote and an ampersand, so the stored pages also fix how such a
            // settings text appears.
            s.User = "ООО \"Агент & К\"";
            s.Kassir = "Иванова";
            s.INN = "7700000000";
            s.SNKKT = "0001";
        });
        QContactProvider p;
        const QByteArray html = p.slipPage(xml, fMark, fNum).toUtf8();
        QFile f(QStringLiteral(TELVIR_TEST_DATA "/contact/") + page);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
        // The page is compared as UTF-8 bytes with the stored page.
        QCOMPARE(html, f.readAll());
    }

    void slipTaskIsWrittenAsBase64Url()
    {
        QContactProvider p;
        const QString xml = fixture("transfer.xml");
        p.printSlipSaleCheck(xml, "123", "45", "slip-1.txt");
        const QString task = readUtf8(QDir(m_tasks).filePath("slip-1.txt"));
        QVERIFY2(task.startsWith("printSlip;") && task.endsWith(";\n"), qPrintable(task));
        // printSlip; is 10 characters and the task ends with ;\n, so what lies between them is the
        // base64 text.
        const QString b64 = task.mid(10).chopped(2);
        // URL-safe base64 without padding, so there is no +, / or =.
        QVERIFY(!b64.contains('+') && !b64.contains('/') && !b64.contains('='));
        const QByteArray html = QByteArray::fromBase64(b64.toLatin1(), QByteArray::Base64UrlEncoding);
        QCOMPARE(QString::fromUtf8(html), p.slipPage(xml, "123", "45"));
    }

    void saleTaskWrittenToSharedFolder()
    {
        // splitKassir is on, yet without FTP both tasks land in the shared folder under their own
        // names.
        configure([](XSettings &s) { s.splitKassir = true; });
        QContactProvider p;
        const QString xml = fixture("transfer.xml");
        p.printSaleCheck(xml, true, false, "sale-1.txt");
        // No cashier folder without FTP.
        QCOMPARE(readUtf8(QDir(m_tasks).filePath("sale-1.txt")), p.saleTaskText(xml, true, false));
        p.printSaleCheck(xml, false, true, "return-1.txt");
        QCOMPARE(readUtf8(QDir(m_tasks).filePath("return-1.txt")), p.saleTaskText(xml, false, true));
    }

    void tasksGoThroughFtpToTheCashiersFolder()
    {
        // This test needs the FTP server from TestServices.
        TELVIR_REQUIRE_SERVICE(TestServices::ftpPort, "FTP server");
        configure([](XSettings &s) {
            s.isUseFtp = true;
            s.splitKassir = true;
            s.vFtpHost = TestServices::host;
            s.vFtpPort = TestServices::ftpPort;
            s.vFtpUser = TestServices::ftpUser;
            s.vFtpPswd = TestServices::ftpPassword;
        });
        // The process id makes the cashier folder unique to this run.
        const QString login = QStringLiteral("contact-test-%1").arg(QCoreApplication::applicationPid());
        const QString xml = fixtureWith("transfer.xml", {{"CASHIER_LOGIN", login}});
        QDir root(TestServices::ftpRoot);
        // A leftover from an earlier run is removed so the comparison reads this run's upload.
        root.remove("0/sale-ftp-1.txt");

        QContactProvider p;
        p.printSaleCheck(xml, true, false, "sale-ftp-1.txt");  // fiscal: central folder
        p.printSlipSaleCheck(xml, "1", "2", "slip-ftp-1.txt"); // slip: the cashier's folder
        // The uploaded fiscal task must match the task text exactly.
        QCOMPARE(readUtf8(root.filePath("0/sale-ftp-1.txt")), p.saleTaskText(xml, true, false));
        QVERIFY(readUtf8(root.filePath(login + "/slip-ftp-1.txt")).startsWith("printSlip;"));
        // Staging copies are gone.
        QVERIFY(!QFile::exists(m_tasks + "/ftp/0/sale-ftp-1.txt"));
        QVERIFY(!QFile::exists(m_tasks + "/ftp/" + login + "/slip-ftp-1.txt"));
        // The uploads are removed again.
        root.remove("0/sale-ftp-1.txt");
        QDir(root.filePath(login)).removeRecursively();
    }
};

QTEST_MAIN(TestContact)
#include "tst_contact.moc"
