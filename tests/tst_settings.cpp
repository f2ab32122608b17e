#include "core/xsettings.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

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

} // namespace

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
        QVERIFY(!QFile::exists(QString::fromLatin1(XSettings::fileName)));
    }

    void saveThenReadGivesBackEveryField()
    {
        removeFile();
        {
            XSettings w;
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
            w.writeSettings();
        }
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

    void startSlipNumSetterRewritesEveryKeyWithOwnValues()
    {
        removeFile();
        XSettings worker;   // read the file while it was empty
        XSettings dialog;
        dialog.Kassir = QStringLiteral("Петрова");
        dialog.nalogNum = 1;
        dialog.writeSettings();

        worker.setStartSlipNum(42);
        QCOMPARE(rawValue(QStringLiteral("Base/startSlipNum")).toInt(), 42);
        // The setter writes the worker's stale fields over the dialog's save.
        QCOMPARE(rawValue(QStringLiteral("SlipPrint/Kassir")).toString(), QString());
        QCOMPARE(rawValue(QStringLiteral("Slip/nalogNum")).toInt(), 4);
        QCOMPARE(rawValue(QStringLiteral("Base/srvDB")).toString(), QStringLiteral("127.0.0.1"));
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
        for (const char *key : {"Base/startSlipNum", "Base/userId", "Slip/nalogNum", "Slip/nalogNumContact",
                                "Slip/comission", "Slip/comissionContact", "Slip/comissionContactCUR"})
            setRawValue(QString::fromLatin1(key), QStringLiteral("abc"));
        XSettings s;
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
