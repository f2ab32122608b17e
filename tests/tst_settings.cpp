/*
 * Tests XSettings, the INI-backed settings object, along with the IniReader parser it reads with.
 * The tests cover defaults when no file exists, a full write-and-read round trip over every entry
 * of XSettings::keys(), and the exact text that a save produces. They also check that single-key
 * setters touch only their own key, and how hand-typed or QSettings-written files are read. The
 * helpers in the anonymous namespace reach the file through a bare QSettings or as raw bytes, so
 * each test can compare XSettings' output with what QSettings alone makes of the same file.
 * initTestCase moves the working directory into a QTemporaryDir before any test runs, and most
 * tests remove the file first so earlier state cannot leak in.
 */
#include "core/inireader.h"
#include "core/xsettings.h"

#include <QDateTime>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>

namespace {

// Reads one key through a bare QSettings in INI form rather than XSettings, so a test sees what is
// stored, not what XSettings made of it.
QVariant rawValue(const QString &key)
{
    return QSettings(QString::fromLatin1(XSettings::fileName), QSettings::IniFormat).value(key);
}

// Writes one key through a temporary QSettings, whose destructor syncs it to disk before this
// returns, so the next reader already sees the change.
void setRawValue(const QString &key, const QVariant &value)
{
    QSettings(QString::fromLatin1(XSettings::fileName), QSettings::IniFormat).setValue(key, value);
}

// Deletes the settings file so the next XSettings starts from defaults; the result is ignored, so
// a missing file is fine.
void removeFile()
{
    QFile::remove(QString::fromLatin1(XSettings::fileName));
}

// The whole file as bytes, or an empty array when it cannot be opened, so an absent file compares
// equal to an empty one.
QByteArray fileBytes(const QString &name = QString::fromLatin1(XSettings::fileName))
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the file with exactly these bytes, for content QSettings itself would never write;
// QVERIFY and QCOMPARE here return from this helper only, so the caller goes on after a recorded
// failure.
void writeFile(const QByteArray &bytes)
{
    QFile f(QString::fromLatin1(XSettings::fileName));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// Every stored key, as "Group/key", mapped to the value QSettings reads for it; used to compare
// the whole file before and after a write.
QMap<QString, QVariant> rawValues()
{
    QSettings s(QString::fromLatin1(XSettings::fileName), QSettings::IniFormat);
    QMap<QString, QVariant> values;
    for (const QString &key : s.allKeys())
        values.insert(key, s.value(key));
    return values;
}

// A value unlike the default for every key.
void setEveryField(XSettings &w)
{
    w.startSlipNum = 123456;
    w.srvDB = QStringLiteral("@db.example");            // a leading "@" must survive the INI escaping
    w.path = QStringLiteral("C:\\Checks, shared");      // comma and backslash
    w.pathDB = QStringLiteral("remote:/data/usdb.gdb");
    w.userId = 17;
    w.splitKassir = true;
    w.comission = 1.25;
    // Newlines, an equals sign, a semicolon and quotes: the round-trip test expects getYslovia to
    // turn this into three lines with an empty middle one.
    w.yslovia = QStringLiteral("Условия перевода\n\nстрока = 3; \"кавычки\"");
    w.nalogNum = 2;
    w.autoCheck = true;
    w.wideType = true;
    w.printComissionOnFR = false;
    w.SNO = QStringLiteral("УСН");
    w.FNS = QStringLiteral("fns.example");
    w.User = QStringLiteral("ООО \"Ромашка\"");
    w.Address = QStringLiteral("г. Тверь, ул. Мира, 1");
    w.Kassir = QStringLiteral("Иванова И.И.");
    w.INN = QStringLiteral("7701234567");
    w.SNKKT = QStringLiteral("00112233");
    w.IsAutoSlip = true;
    w.isUseFtp = true;
    w.vFtpUser = QStringLiteral("agent");
    // The '#' and ';' make the writer quote this value, as the expected text of the format test
    // shows.
    w.vFtpPswd = QStringLiteral("p#ss;word");
    w.vFtpPath = QStringLiteral("/in/box");
    w.comissionContact = 0.5;
    w.comissionContactCUR = 2.75;
    w.ysloviaContact = QStringLiteral("Контакт\nусловия");
    w.nalogNumContact = 6;
    w.printComissionOnFRContact = false;
    w.pathXmlContact = QStringLiteral("D:\\Contact\\Out");
    w.printerName = QStringLiteral("Slip Printer #2");
    w.vFtpHost = QStringLiteral("ftp.example");
    w.vFtpPort = 2121;
    w.userDB = QStringLiteral("reader");
    w.pswdDB = QStringLiteral("secret");
    w.tunnelHost = QStringLiteral("gw.example");
    w.tunnelPort = 2022;
    w.tunnelLogin = QStringLiteral("tun");
    w.tunnelPassword = QStringLiteral("tunpass");
    w.tunnelHostKey = QStringLiteral("SHA256:abc");
    w.tunnelKeyFile = QStringLiteral("C:\\keys\\tun.ppk");
    w.tunnelProgram = QStringLiteral("/usr/bin/plink");
    w.updateManifestUrl = QStringLiteral("http://127.0.0.1/manifest.json");
    w.logToFile = false;
    w.logDays = 7;
    w.lookBack = 250;
    w.answerWaitMinutes = 5;
}

using Setter = std::function<void(XSettings &, const QVariant &)>;

} // namespace

// Registers the std::function type with the meta-type system so it can be a QTest data column and
// come back out of QFETCH.
Q_DECLARE_METATYPE(Setter)

class TestSettings : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // The working directory at start, restored by cleanupTestCase so nothing keeps running inside
    // the temporary folder after it is deleted.
    QString m_oldCwd;

private slots:
    void initTestCase()
    {
        m_oldCwd = QDir::currentPath();
        QVERIFY(m_dir.isValid());
        // From here on, every file that the helpers and XSettings make or remove by a relative
        // name lives in m_dir and goes away with it.
        QDir::setCurrent(m_dir.path());
    }
    void cleanupTestCase() { QDir::setCurrent(m_oldCwd); }

    // Without a file, each getter falls back to its default, and merely constructing and reading
    // must not create the file, which the last check proves.
    void defaultsWithoutFile()
    {
        removeFile();
        XSettings s;
        QCOMPARE(s.getSrvDB(), QStringLiteral("127.0.0.1"));
        QCOMPARE(s.getUserId(), -1);
        QCOMPARE(s.getNalogNum(), 4);
        QCOMPARE(s.getNalogNumContact(), 4);
        QVERIFY(s.printComissionOnFR);
        QVERIFY(s.printComissionOnFRContact);
        QVERIFY(!s.getAutoCheck());
        QVERIFY(!s.getWideType());
        QVERIFY(!s.getSplitKassir());
        QVERIFY(!s.isUseFtp);
        QVERIFY(!s.IsAutoSlip);
        QVERIFY(!s.yslovia.isEmpty());
        QCOMPARE(s.yslovia, s.defYslovia);
        QCOMPARE(s.ysloviaContact, s.defYsloviaContact);
        QCOMPARE(s.getStartSlipNum(), 0);
        QCOMPARE(s.getPath(), XSettings::defaultTaskPath());
        QCOMPARE(s.getPathXmlContact(), XSettings::defaultContactPath());
        QCOMPARE(s.getPathDB(), QStringLiteral("C:\\ProgramData\\Unistream\\Bank\\Data\\usdb.gdb"));
        QCOMPARE(s.getComission(), 0.0);
        QCOMPARE(s.getComissionContact(), 0.0);
        QCOMPARE(s.getComissionContactCUR(), 0.0);
        QCOMPARE(s.SNO, QStringLiteral("ЕСН"));
        QVERIFY(!s.FNS.isEmpty());
        QVERIFY(s.getPrinterName().isEmpty());
        QVERIFY(s.vFtpPath.isEmpty());
        // getYslovia returns the conditions text split at each '\n', one string per line.
        QCOMPARE(s.getYslovia(), s.defYslovia.split(QLatin1Char('\n')));
        QCOMPARE(s.tunnelProgram, XSettings::defaultTunnelProgram());
        QCOMPARE(s.vFtpPort, 2100);
        QCOMPARE(s.userDB, QStringLiteral("sysdba"));
        QCOMPARE(s.pswdDB, QStringLiteral("masterkey"));
        QVERIFY(s.logToFile);
        QCOMPARE(s.logDays, 60);
        QCOMPARE(s.answerWaitMinutes, 3);
        QCOMPARE(s.lookBack, 1000);
        QVERIFY(!QFile::exists(QString::fromLatin1(XSettings::fileName)));
    }

    // Writes a non-default value into every field and checks that a fresh XSettings reads each one
    // back, then repeats the check generically through the key table.
    void saveThenReadGivesBackEveryField()
    {
        removeFile();
        XSettings w;
        setEveryField(w);
        w.writeSettings();

        XSettings r;
        QCOMPARE(r.getStartSlipNum(), 123456);
        QCOMPARE(r.getSrvDB(), QStringLiteral("@db.example"));
        QCOMPARE(r.getPath(), QStringLiteral("C:\\Checks, shared"));
        QCOMPARE(r.getPathDB(), QStringLiteral("remote:/data/usdb.gdb"));
        QCOMPARE(r.getUserId(), 17);
        QVERIFY(r.getSplitKassir());
        QCOMPARE(r.getComission(), 1.25);
        QCOMPARE(r.getYslovia(), QStringList({QStringLiteral("Условия перевода"), QString(),
                                              QStringLiteral("строка = 3; \"кавычки\"")}));
        QCOMPARE(r.getNalogNum(), 2);
        QVERIFY(r.getAutoCheck());
        QVERIFY(r.getWideType());
        QVERIFY(!r.printComissionOnFR);
        QCOMPARE(r.SNO, QStringLiteral("УСН"));
        QCOMPARE(r.FNS, QStringLiteral("fns.example"));
        QCOMPARE(r.User, QStringLiteral("ООО \"Ромашка\""));
        QCOMPARE(r.Address, QStringLiteral("г. Тверь, ул. Мира, 1"));
        // The member is Address, but its stored key is spelt "SlipPrint/Adress"; reading it raw
        // pins that spelling.
        QCOMPARE(rawValue(QStringLiteral("SlipPrint/Adress")).toString(), r.Address);
        QCOMPARE(r.Kassir, QStringLiteral("Иванова И.И."));
        QCOMPARE(r.INN, QStringLiteral("7701234567"));
        QCOMPARE(r.SNKKT, QStringLiteral("00112233"));
        QVERIFY(r.IsAutoSlip);
        QVERIFY(r.isUseFtp);
        QCOMPARE(r.vFtpUser, QStringLiteral("agent"));
        QCOMPARE(r.vFtpPswd, QStringLiteral("p#ss;word"));
        QCOMPARE(r.vFtpPath, QStringLiteral("/in/box"));
        QCOMPARE(r.getComissionContact(), 0.5);
        QCOMPARE(r.getComissionContactCUR(), 2.75);
        QCOMPARE(r.getYsloviaContact(), QStringList({QStringLiteral("Контакт"), QStringLiteral("условия")}));
        QCOMPARE(r.getNalogNumContact(), 6);
        QVERIFY(!r.printComissionOnFRContact);
        QCOMPARE(r.getPathXmlContact(), QStringLiteral("D:\\Contact\\Out"));
        QCOMPARE(r.getPrinterName(), QStringLiteral("Slip Printer #2"));
        QCOMPARE(r.vFtpHost, QStringLiteral("ftp.example"));
        QCOMPARE(r.vFtpPort, 2121);
        QCOMPARE(r.userDB, QStringLiteral("reader"));
        QCOMPARE(r.pswdDB, QStringLiteral("secret"));
        QCOMPARE(r.tunnelHost, QStringLiteral("gw.example"));
        QCOMPARE(r.tunnelPort, 2022);
        QCOMPARE(r.tunnelLogin, QStringLiteral("tun"));
        QCOMPARE(r.tunnelPassword, QStringLiteral("tunpass"));
        QCOMPARE(r.tunnelHostKey, QStringLiteral("SHA256:abc"));
        QCOMPARE(r.tunnelKeyFile, QStringLiteral("C:\\keys\\tun.ppk"));
        QCOMPARE(r.tunnelProgram, QStringLiteral("/usr/bin/plink"));
        QCOMPARE(r.updateManifestUrl, QStringLiteral("http://127.0.0.1/manifest.json"));
        QVERIFY(!r.logToFile);
        QCOMPARE(r.logDays, 7);
        QCOMPARE(r.lookBack, 250);

        // A key added to the table without a value above fails here.
        XSettings d;
        // For each table key, d is given the key's default explicitly. w must differ from it,
        // which proves setEveryField covers the key, and r must equal w. Comparing QVariants works
        // the same for every type.
        for (const XSettings::Key &k : XSettings::keys()) {
            k.set(d, k.defaultValue(d));
            QVERIFY2(k.get(w) != k.get(d), qPrintable(k.path()));
            QCOMPARE(k.get(r), k.get(w));
        }
    }

    // Stored files depend on this text: groups, key names, how values are spelt.
    void writtenFileKeepsItsFormat()
    {
        removeFile();
        XSettings w;
        setEveryField(w);
        w.writeSettings();
        QFile f(QString::fromLatin1(XSettings::fileName));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Turns CRLF into LF so the byte comparison holds on platforms where QSettings writes CRLF
        // line ends.
        const QByteArray written = f.readAll().replace("\r\n", "\n");
        // Groups and keys come out sorted. Non-ASCII characters are written as \x escapes and a
        // leading "@" is doubled. Values holding a comma, ';' or '#' are put in quotes, and
        // backslashes and inner quotes are escaped.
        const QByteArray expected = R"([Base]
lookBack=250
path="C:\\Checks, shared"
pathDB=remote:/data/usdb.gdb
pathXmlContact=D:\\Contact\\Out
pswdDB=secret
splitKassir=true
srvDB=@@db.example
startSlipNum=123456
userDB=reader
userId=17

[Ftp]
isUseFtp=true
vFtpHost=ftp.example
vFtpPath=/in/box
vFtpPort=2121
vFtpPswd="p#ss;word"
vFtpUser=agent

[Other]
answerWaitMinutes=5
logDays=7
logToFile=false
printerName=Slip Printer #2

[Slip]
autoCheck=true
comission=1.25
comissionContact=0.5
comissionContactCUR=2.75
nalogNum=2
nalogNumContact=6
printComissionOnFR=false
printComissionOnFRContact=false
wideType=true
yslovia="\x423\x441\x43b\x43e\x432\x438\x44f \x43f\x435\x440\x435\x432\x43e\x434\x430\n\n\x441\x442\x440\x43e\x43a\x430 = 3; \"\x43a\x430\x432\x44b\x447\x43a\x438\""
ysloviaContact=\x41a\x43e\x43d\x442\x430\x43a\x442\n\x443\x441\x43b\x43e\x432\x438\x44f

[SlipPrint]
Adress="\x433. \x422\x432\x435\x440\x44c, \x443\x43b. \x41c\x438\x440\x430, 1"
FNS=fns.example
INN=7701234567
IsAutoSlip=true
Kassir=\x418\x432\x430\x43d\x43e\x432\x430 \x418.\x418.
SNKKT=00112233
SNO=\x423\x421\x41d
User=\x41e\x41e\x41e \"\x420\x43e\x43c\x430\x448\x43a\x430\"

[Tunnel]
host=gw.example
hostKey=SHA256:abc
keyFile=C:\\keys\\tun.ppk
login=tun
password=tunpass
port=2022
program=/usr/bin/plink

[Update]
manifestUrl=http://127.0.0.1/manifest.json
)";
#ifdef Q_OS_WIN
        // Windows' INI keys ignore letter case, and Qt then keeps them in the
        // order they were written instead of sorting them: the same lines,
        // group by group, in another order.
        const auto byGroup = [](const QString &text) {
            // Groups are separated by one blank line, so splitting at "\n\n" gives one chunk per
            // group.
            QStringList groups = text.split(QStringLiteral("\n\n"));
            for (QString &g : groups) {
                QStringList lines = g.trimmed().split(QLatin1Char('\n'));
                // Sorts only the key lines; the first line of each chunk is its [Group] header and
                // stays on top.
                std::sort(lines.begin() + 1, lines.end());
                g = lines.join(QLatin1Char('\n'));
            }
            // Sorts the groups as well, so neither key order nor group order affects the
            // comparison.
            std::sort(groups.begin(), groups.end());
            return groups;
        };
        // Both sides go through byGroup, so only the set of lines in each group is compared.
        QCOMPARE(byGroup(QString::fromUtf8(written).remove(QLatin1Char('\r'))), byGroup(QString::fromUtf8(expected)));
#else
        QCOMPARE(written, expected);
#endif
    }

    // A default XSettings saves every key in the table and nothing else, and no two table entries
    // share a path.
    void writtenFileHoldsExactlyTheTableKeys()
    {
        removeFile();
        XSettings().writeSettings();
        QStringList tableKeys;
        for (const XSettings::Key &k : XSettings::keys())
            tableKeys << k.path();
        QStringList fileKeys = rawValues().keys();
        tableKeys.sort();
        fileKeys.sort();
        QCOMPARE(fileKeys, tableKeys);
        // removeDuplicates returns how many entries it dropped, so zero means every path in the
        // table is unique.
        QCOMPARE(tableKeys.removeDuplicates(), 0);
    }

    // Getters are expected to read the file on each call, not keep what was read at construction:
    // reader existed before writer saved, and it still sees both writer's value and a value set
    // through QSettings directly.
    void gettersSeeChangesMadeByOthers()
    {
        removeFile();
        XSettings reader;
        XSettings writer;
        writer.userId = 5;
        writer.writeSettings();
        QCOMPARE(reader.getUserId(), 5);
        setRawValue(QStringLiteral("Base/srvDB"), QStringLiteral("10.1.1.1")); // edited by hand
        QCOMPARE(reader.getSrvDB(), QStringLiteral("10.1.1.1"));
    }

    // Each row pairs a single-key setter with the key it must write and a value, so one test body
    // covers every setter.
    void singleKeySetterWritesOnlyItsKey_data()
    {
        QTest::addColumn<Setter>("set");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("setStartSlipNum")
            << Setter([](XSettings &s, const QVariant &v) { s.setStartSlipNum(v.toInt()); })
            << QStringLiteral("Base/startSlipNum") << QVariant(42);
        QTest::newRow("setPrinterName")
            << Setter([](XSettings &s, const QVariant &v) { s.setPrinterName(v.toString()); })
            << QStringLiteral("Other/printerName") << QVariant(QStringLiteral("POS-80"));
    }

    // The worker sets startSlipNum from its own thread while the dialog or a
    // hand edit changes other keys; its stale fields must not come back.
    void singleKeySetterWritesOnlyItsKey()
    {
        QFETCH(Setter, set);
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        removeFile();
        XSettings worker;   // read the file while it was empty
        XSettings dialog;
        dialog.Kassir = QStringLiteral("Петрова");
        dialog.nalogNum = 1;
        dialog.writeSettings();
        setRawValue(QStringLiteral("Base/srvDB"), QStringLiteral("10.1.1.1")); // edited by hand
        // Snapshot of every stored value, taken after the dialog's save and the hand edit but
        // before the setter runs.
        QMap<QString, QVariant> before = rawValues();
        // Byte for byte what QSettings alone makes of the file.
        const QString expectedFile = QStringLiteral("expected-%1.ini").arg(QLatin1String(QTest::currentDataTag()));
        // Copies the file and changes the same key on the copy with QSettings alone, giving the
        // exact bytes the setter must produce. The data tag in the name keeps rows from sharing a
        // copy.
        QVERIFY(QFile::copy(QString::fromLatin1(XSettings::fileName), expectedFile));
        QSettings(expectedFile, QSettings::IniFormat).setValue(key, value);

        set(worker, value);
        // Byte equality with the QSettings-only copy means the setter wrote its key and nothing
        // else. Stale values that worker read while the file was empty must not overwrite the
        // dialog's or the hand edit's.
        QCOMPARE(fileBytes(), fileBytes(expectedFile));
        QMap<QString, QVariant> after = rawValues();
        // take() removes the key from after, so what remains must equal before minus the same key.
        // Both sides are compared as text because INI values read back as strings.
        QCOMPARE(after.take(key).toString(), value.toString());
        before.remove(key);
        QCOMPARE(after, before);
        QCOMPARE(rawValue(QStringLiteral("Base/srvDB")).toString(), QStringLiteral("10.1.1.1"));
        QCOMPARE(rawValue(QStringLiteral("SlipPrint/Kassir")).toString(), QStringLiteral("Петрова"));
    }

    // Only User changes in memory; printerName and vFtpPath, set in the file beforehand, must
    // still be there after writeSettings and must read back through XSettings.
    void keysWithoutFormFieldSurviveASave()
    {
        removeFile();
        setRawValue(QStringLiteral("Ftp/vFtpPath"), QStringLiteral("/upload"));
        setRawValue(QStringLiteral("Other/printerName"), QStringLiteral("Citizen"));
        {
            // Scoped so s is gone before the file is checked.
            XSettings s;
            s.User = QStringLiteral("ИП Сидоров"); // what the dialog would change
            s.writeSettings();
        }
        QCOMPARE(rawValue(QStringLiteral("Ftp/vFtpPath")).toString(), QStringLiteral("/upload"));
        QCOMPARE(rawValue(QStringLiteral("Other/printerName")).toString(), QStringLiteral("Citizen"));
        XSettings check;
        QCOMPARE(check.User, QStringLiteral("ИП Сидоров"));
        QCOMPARE(check.getPrinterName(), QStringLiteral("Citizen"));
    }

    // Each row holds raw file text, the key to read, and the value XSettings must give, covering
    // both hand-typed text and QSettings' own encodings.
    void handTypedValueReads_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected");
        // Adds one named row, so a failure report says which spelling broke.
        const auto row = [](const char *name, const char *text, const char *key, const QVariant &expected) {
            QTest::newRow(name) << QByteArray(text) << QString::fromLatin1(key) << expected;
        };
        const QString address = QStringLiteral("г. Тверь, ул. Мира, 1");
        row("comma in a path", "[Base]\npath=C:\\Checks, new\n", "Base/path", QStringLiteral("C:\\Checks, new"));
        row("comma in a password", "[Ftp]\nvFtpPswd=pa,ss\n", "Ftp/vFtpPswd", QStringLiteral("pa,ss"));
        // A backslash before a letter that is no escape, typed in a Windows path.
        row("backslashes in a path", "[Base]\npathXmlContact=D:\\Contact\\Out\n", "Base/pathXmlContact",
            QStringLiteral("D:\\Contact\\Out"));
        // CRLF line ends; blanks around '=' and at both ends of the value are dropped, but " , "
        // inside the value stays.
        row("blanks kept inside, dropped at the ends", "[Tunnel]\r\npassword =  a , b \t\r\n", "Tunnel/password",
            QStringLiteral("a , b"));
        // A comma works as the decimal separator for double keys: "1,5" reads as 1.5.
        row("decimal comma", "[Slip]\ncomission=1,5\n", "Slip/comission", 1.5);
        row("decimal comma in quotes", "[Slip]\ncomissionContact=\"2,75\"\n", "Slip/comissionContact", 2.75);
        // Like any text that is no whole number.
        row("decimal comma in a whole number", "[Slip]\nnalogNum=1,5\n", "Slip/nalogNum", 0);
        row("UTF-8", "[SlipPrint]\nKassir=Иванова И.И.\n", "SlipPrint/Kassir", QStringLiteral("Иванова И.И."));
        row("UTF-8 with commas", "[SlipPrint]\nAdress=г. Тверь, ул. Мира, 1\n", "SlipPrint/Adress", address);
        row("UTF-8 with a byte order mark", "\xEF\xBB\xBF[SlipPrint]\r\nAdress=г. Тверь, ул. Мира, 1\r\n",
            "SlipPrint/Adress", address);
        // Bytes that do not form valid UTF-8 are taken as Latin-1, one character per byte.
        row("bytes that are no UTF-8 stay Latin-1", "[SlipPrint]\nKassir=\xC8\xE2\xE0\xED\n", "SlipPrint/Kassir",
            QString::fromLatin1("\xC8\xE2\xE0\xED"));
        // As QSettings writes them.
        row("escapes", "[SlipPrint]\nKassir=\\x418\\x432\\x430\\x43d\\x43e\\x432\\x430 \\x418.\\x418.\n",
            "SlipPrint/Kassir", QStringLiteral("Иванова И.И."));
        row("quotes", "[SlipPrint]\nAdress=\"\\x433. \\x422\\x432\\x435\\x440\\x44c, \\x443\\x43b. "
                      "\\x41c\\x438\\x440\\x430, 1\"\n", "SlipPrint/Adress", address);
        // A leading "@@" stands for one literal "@", the reverse of the doubling the format test
        // expects on write.
        row("@@", "[Base]\nsrvDB=@@db.example\n", "Base/srvDB", QStringLiteral("@db.example"));
        // For @ByteArray(...), the text between the parentheses is the value.
        row("@ByteArray", "[SlipPrint]\nKassir=@ByteArray(Kassa 1)\n", "SlipPrint/Kassir", QStringLiteral("Kassa 1"));
        // @Variant(...) holds a QDataStream-serialised QVariant; this one must read as 2.5.
        row("@Variant", "[Slip]\ncomission=@Variant(\\0\\0\\0\\x87@ \\0\\0)\n", "Slip/comission", 2.5);
        // A list that says it holds two billion values: nothing is allocated for them.
        row("@Variant with a list", "[Ftp]\nvFtpUser=@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)\n", "Ftp/vFtpUser",
            QString());
    }

    // Writes the row's text as the whole file, constructs an XSettings, and reads the key through
    // its table entry; findKey gives null for an unknown path, so the QVERIFY guards the
    // dereference.
    void handTypedValueReads()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        writeFile(text);
        const XSettings s;
        const XSettings::Key *k = XSettings::findKey(key);
        QVERIFY(k);
        QCOMPARE(k->get(s), expected);
    }

    // Each row has a prefix for the file (nothing, or a UTF-8 byte order mark) and an action that
    // writes one key; the last row saves through writeSettings, as the dialog does.
    void handTypedFileSurvivesAWrite_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<Setter>("set");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        const Setter slip = [](XSettings &s, const QVariant &v) { s.setStartSlipNum(v.toInt()); };
        QTest::newRow("setStartSlipNum") << QByteArray() << slip << QStringLiteral("Base/startSlipNum")
                                         << QVariant(42);
        QTest::newRow("setStartSlipNum, byte order mark")
            << QByteArray("\xEF\xBB\xBF") << slip << QStringLiteral("Base/startSlipNum") << QVariant(42);
        QTest::newRow("setPrinterName")
            << QByteArray() << Setter([](XSettings &s, const QVariant &v) { s.setPrinterName(v.toString()); })
            << QStringLiteral("Other/printerName") << QVariant(QStringLiteral("POS-80"));
        QTest::newRow("writeSettings") // the dialog's save
            << QByteArray() << Setter([](XSettings &s, const QVariant &v) { s.userId = v.toInt(); s.writeSettings(); })
            << QStringLiteral("Base/userId") << QVariant(5);
    }

    // Every write rewrites the whole file: what a person typed in Notepad
    // must mean the same afterwards, to this program and to older ones.
    void handTypedFileSurvivesAWrite()
    {
        QFETCH(QByteArray, start);
        QFETCH(Setter, set);
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        // A file as typed by hand: CRLF, unquoted commas, raw UTF-8, a decimal comma and a group
        // that no table key names.
        writeFile(start + "[Base]\r\npath=C:\\Checks, new\r\nsrvDB=10.1.1.1\r\nstartSlipNum=100\r\n"
                          "[Slip]\r\ncomission=1,5\r\n"
                          "[SlipPrint]\r\nAdress=г. Тверь, ул. Мира, 1\r\nKassir=Иванова И.И.\r\n"
                          "[Ftp]\r\nvFtpPswd=pa,ss\r\n"
                          "[Extra]\r\nnote=не из таблицы, с запятой\r\n");
        // What each typed key must still read as after the write; all other table keys must keep
        // whatever before read for them.
        const QMap<QString, QVariant> typed = {
            {QStringLiteral("Base/path"), QStringLiteral("C:\\Checks, new")},
            {QStringLiteral("Base/srvDB"), QStringLiteral("10.1.1.1")},
            {QStringLiteral("Base/startSlipNum"), 100},
            {QStringLiteral("Slip/comission"), 1.5},
            {QStringLiteral("SlipPrint/Adress"), QStringLiteral("г. Тверь, ул. Мира, 1")},
            {QStringLiteral("SlipPrint/Kassir"), QStringLiteral("Иванова И.И.")},
            {QStringLiteral("Ftp/vFtpPswd"), QStringLiteral("pa,ss")},
        };
        // before reads the typed file, w performs the write, and after reads the result.
        const XSettings before;
        XSettings w;
        set(w, value);
        const XSettings after;
        for (const XSettings::Key &k : XSettings::keys()) {
            // The written key expects the row's value, a typed key its typed value, and every
            // other key the value before saw.
            const QVariant expected = k.path() == key ? value : typed.value(k.path(), k.get(before));
            QVERIFY2(k.get(after) == expected, qPrintable(k.path()));
        }
        const QString note = QStringLiteral("не из таблицы, с запятой");
        // The key outside the table is read with IniReader directly, because XSettings has no
        // entry for it.
        QCOMPARE(IniReader::value(IniReader::readFile(QString::fromLatin1(XSettings::fileName)),
                                  QStringLiteral("Extra/note")), QVariant(note));
        // Older versions read the file with QSettings alone, without a codec:
        // every other character must stand as an escape.
        const QByteArray bytes = fileBytes();
        // Every byte below 0x80 means the rewritten file is pure ASCII, so the byte order mark and
        // the raw UTF-8 from the input must be gone.
        QVERIFY(std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) < 0x80; }));
        // A bare QSettings, with no codec set, decodes the escapes back to the same text.
        QCOMPARE(rawValue(QStringLiteral("SlipPrint/Adress")).toString(), QStringLiteral("г. Тверь, ул. Мира, 1"));
        QCOMPARE(rawValue(QStringLiteral("Extra/note")).toString(), note);
    }

    // What QSettings wrote reads as QSettings reads it.
    void readsWhatQSettingsWrote()
    {
        // QSettings writes odd keys, control characters, empty and invalid values and non-string
        // types. IniReader::readFile must then find the same set of keys and equal values for
        // each.
        removeFile();
        const QVariantMap written = {
            {QStringLiteral("top"), QStringLiteral("outside a group")},
            {QStringLiteral("General/general"), QStringLiteral("in a group named General")},
            {QStringLiteral("a b/c%d"), QStringLiteral("odd key")},
            {QStringLiteral("Группа/ключ"), QStringLiteral("non-ASCII key")},
            {QStringLiteral("a/b/c"), QStringLiteral("nested")},
            {QStringLiteral("s/empty"), QString()},
            {QStringLiteral("s/blanks"), QStringLiteral("  lead and trail\t ")},
            {QStringLiteral("s/special"), QStringLiteral("q\"b\\;s=e#h,c ")},
            {QStringLiteral("s/at"), QStringLiteral("@at")},
            {QStringLiteral("s/atat"), QStringLiteral("@@at")},
            {QStringLiteral("s/nul"), QString::fromLatin1("a\0b", 3)},
            {QStringLiteral("s/controls"), QString::fromLatin1("\n\r\t\a\b\f\v\x01\x1f\x7f")},
            {QStringLiteral("s/hexAfterEscape"), QStringLiteral("Ж1aF")},
            {QStringLiteral("s/latin1"), QStringLiteral("é")},
            {QStringLiteral("s/wide"), QStringLiteral("中文 😀")},
            {QStringLiteral("v/bytes"), QByteArray("\0\xff(b)", 5)},
            {QStringLiteral("v/float"), QVariant(2.5f)},
            {QStringLiteral("v/short"), QVariant::fromValue<short>(-7)},
            {QStringLiteral("v/dateTime"), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))},
            {QStringLiteral("v/rect"), QRect(1, 2, 3, 4)},
            {QStringLiteral("v/size"), QSize(5, 6)},
            {QStringLiteral("v/point"), QPoint(7, 8)},
            {QStringLiteral("v/invalid"), QVariant()},
            {QStringLiteral("v/number"), 1.25},
        };
        {
            // The scope ends before reading, so QSettings has synced everything to disk.
            QSettings s(QString::fromLatin1(XSettings::fileName), QSettings::IniFormat);
            for (auto it = written.cbegin(); it != written.cend(); ++it)
                s.setValue(it.key(), it.value());
        }
        const QVariantMap read = IniReader::readFile(QString::fromLatin1(XSettings::fileName));
        QSettings s(QString::fromLatin1(XSettings::fileName), QSettings::IniFormat);
        QStringList keys = read.keys();
        QStringList qtKeys = s.allKeys();
        keys.sort();
        qtKeys.sort();
        QCOMPARE(keys, qtKeys);
        for (const QString &key : qtKeys)
            QVERIFY2(read.value(key) == s.value(key), qPrintable(key));
    }

    // The text "abc" in every int or double key must read as 0, not as the key's default.
    void nonNumericTextReadsAsZero()
    {
        removeFile();
        // Picks the numeric keys out of the table by their declared meta-type, so a new int or
        // double key is covered without editing this test.
        QVector<const XSettings::Key *> numeric;
        for (const XSettings::Key &k : XSettings::keys())
            if (k.type() == QMetaType::Int || k.type() == QMetaType::Double)
                numeric << &k;
        for (const XSettings::Key *k : numeric)
            setRawValue(k->path(), QStringLiteral("abc"));
        XSettings s;
        for (const XSettings::Key *k : numeric)
            QVERIFY2(k->get(s).toDouble() == 0.0, qPrintable(k->path()));
        // Spot checks through the named getters, which must agree with the table-driven loop
        // above.
        QCOMPARE(s.getStartSlipNum(), 0);
        QCOMPARE(s.getUserId(), 0);
        QCOMPARE(s.getNalogNum(), 0);
        QCOMPARE(s.getNalogNumContact(), 0);
        QCOMPARE(s.getComission(), 0.0);
        QCOMPARE(s.getComissionContact(), 0.0);
        QCOMPARE(s.getComissionContactCUR(), 0.0);
    }

    // On Windows the defaults are fixed drive paths and a program name; elsewhere only their shape
    // is checked.
    void defaultFolders()
    {
#ifdef Q_OS_WIN
        QCOMPARE(XSettings::defaultTaskPath(), QStringLiteral("C:\\Velmora\\Checks"));
        QCOMPARE(XSettings::defaultContactPath(), QStringLiteral("C:\\Contact\\Out"));
        QCOMPARE(XSettings::defaultTunnelProgram(), QStringLiteral("plink.exe"));
#else
        // Elsewhere the folders live in the user's home, never in a drive path.
        for (const QString &path : {XSettings::defaultTaskPath(), XSettings::defaultContactPath()}) {
            QVERIFY2(QDir::isAbsolutePath(path), qPrintable(path));
            QVERIFY2(path.startsWith(QDir::homePath() + QLatin1Char('/')), qPrintable(path));
        }
        QVERIFY(XSettings::defaultTaskPath() != XSettings::defaultContactPath());
        QVERIFY(!XSettings::defaultTunnelProgram().isEmpty());
#endif
    }
};

// Runs the tests with a QCoreApplication, since nothing here needs widgets.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
