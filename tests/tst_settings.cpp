#include "app/resources.h"
#include "settings/xsettings.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

class TestSettings : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_oldCwd;

private slots:
    void initTestCase()
    {
        telvirInitResources();
        m_oldCwd = QDir::currentPath();
        QVERIFY(m_dir.isValid());
        QDir::setCurrent(m_dir.path());
    }
    void cleanupTestCase() { QDir::setCurrent(m_oldCwd); }

    void defaultsWithoutFile()
    {
        QFile::remove(QString::fromLatin1(XSettings::fileName));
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
        QCOMPARE(s.vFtpPort, 2100);
        QCOMPARE(s.userDB, QStringLiteral("sysdba"));
        QCOMPARE(s.pswdDB, QStringLiteral("masterkey"));
        QVERIFY(!QFile::exists(QString::fromLatin1(XSettings::fileName)));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
