#include "core/xsettings.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

QVariant rawValue(const QString &key)
{
    return QSettings(QString::fromLatin1(XSettings::fileName), QSettings::IniFormat).value(key);
}

void setRawValue(const QString &key, const QVariant &value)
{
    QSettings(QString::fromLatin1(XSettings::fileName), QSettings::IniFormat).setValue(key, value);
}

void removeFile()
{
    QFile::remove(QString::fromLatin1(XSettings::fileName));
}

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
    w.tunnelProgram = QStringLiteral("/usr/bin/plink");
    w.updateManifestUrl = QStringLiteral("http://127.0.0.1/manifest.json");
    w.logToFile = false;
    w.logDays = 7;
    w.lookBack = 250;
}

using Setter = std::function<void(XSettings &, const QVariant &)>;

} // namespace

Q_DECLARE_METATYPE(Setter)

class TestSettings : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_oldCwd;

private slots:
    void initTestCase()
    {
        m_oldCwd = QDir::currentPath();
        QVERIFY(m_dir.isValid());
        QDir::setCurrent(m_dir.path());
    }
    void cleanupTestCase() { QDir::setCurrent(m_oldCwd); }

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
        QCOMPARE(s.getYslovia(), s.defYslovia.split(QLatin1Char('\n')));
        QCOMPARE(s.tunnelProgram, XSettings::defaultTunnelProgram());
        QCOMPARE(s.vFtpPort, 2100);
        QCOMPARE(s.userDB, QStringLiteral("sysdba"));
        QCOMPARE(s.pswdDB, QStringLiteral("masterkey"));
        QVERIFY(s.logToFile);
        QCOMPARE(s.logDays, 60);
        QCOMPARE(s.lookBack, 1000);
        QVERIFY(!QFile::exists(QString::fromLatin1(XSettings::fileName)));
    }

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
        QCOMPARE(r.tunnelProgram, QStringLiteral("/usr/bin/plink"));
        QCOMPARE(r.updateManifestUrl, QStringLiteral("http://127.0.0.1/manifest.json"));
        QVERIFY(!r.logToFile);
        QCOMPARE(r.logDays, 7);
        QCOMPARE(r.lookBack, 250);

        // A key added to the table without a value above fails here.
        XSettings d;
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
        const QByteArray written = f.readAll().replace("\r\n", "\n");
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
            QStringList groups = text.split(QStringLiteral("\n\n"));
            for (QString &g : groups) {
                QStringList lines = g.trimmed().split(QLatin1Char('\n'));
                std::sort(lines.begin() + 1, lines.end());
                g = lines.join(QLatin1Char('\n'));
            }
            std::sort(groups.begin(), groups.end());
            return groups;
        };
        QCOMPARE(byGroup(QString::fromUtf8(written).remove(QLatin1Char('\r'))), byGroup(QString::fromUtf8(expected)));
#else
        QCOMPARE(written, expected);
#endif
    }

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
        QCOMPARE(tableKeys.removeDuplicates(), 0);
    }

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
        QMap<QString, QVariant> before = rawValues();

        set(worker, value);
        QMap<QString, QVariant> after = rawValues();
        QCOMPARE(after.take(key).toString(), value.toString());
        before.remove(key);
        QCOMPARE(after, before);
        QCOMPARE(rawValue(QStringLiteral("Base/srvDB")).toString(), QStringLiteral("10.1.1.1"));
        QCOMPARE(rawValue(QStringLiteral("SlipPrint/Kassir")).toString(), QStringLiteral("Петрова"));
    }

    void keysWithoutFormFieldSurviveASave()
    {
        removeFile();
        setRawValue(QStringLiteral("Ftp/vFtpPath"), QStringLiteral("/upload"));
        setRawValue(QStringLiteral("Other/printerName"), QStringLiteral("Citizen"));
        {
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

    void nonNumericTextReadsAsZero()
    {
        removeFile();
        QVector<const XSettings::Key *> numeric;
        for (const XSettings::Key &k : XSettings::keys())
            if (k.type() == QMetaType::Int || k.type() == QMetaType::Double)
                numeric << &k;
        for (const XSettings::Key *k : numeric)
            setRawValue(k->path(), QStringLiteral("abc"));
        XSettings s;
        for (const XSettings::Key *k : numeric)
            QVERIFY2(k->get(s).toDouble() == 0.0, qPrintable(k->path()));
        QCOMPARE(s.getStartSlipNum(), 0);
        QCOMPARE(s.getUserId(), 0);
        QCOMPARE(s.getNalogNum(), 0);
        QCOMPARE(s.getNalogNumContact(), 0);
        QCOMPARE(s.getComission(), 0.0);
        QCOMPARE(s.getComissionContact(), 0.0);
        QCOMPARE(s.getComissionContactCUR(), 0.0);
    }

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

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
