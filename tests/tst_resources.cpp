
/*
 * Checks that the files built into the Qt resource system are there: each listed icon under
 * :/icons/ must decode as an image, and each text or SQL file must open with some content.
 */
#include <QFile>
#include <QImage>
#include <QtTest>

class TestResources : public QObject
{
    Q_OBJECT
private slots:

    void iconsLoad_data()
    {
        QTest::addColumn<QString>("path");
        for (const char *name : {"application-icon.png", "settings.png", "money-307192_960_720.png",
                                 "close_session_2.png", "update.png", "auto.png", "copy.png",
                                 "48px-Document-print-2.svg.png", "return.png", "1_icon-icons.com_73872.png",
                                 "Terminal2.png"})
            QTest::newRow(name) << QStringLiteral(":/icons/") + QLatin1String(name);
    }
    void iconsLoad()
    {
        QFETCH(QString, path);
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        // Every icon is expected at 48×48; an icon of any other size fails here.
        QCOMPARE(image.size(), QSize(48, 48));
    }

    void textsPresent()
    {
        for (const char *name : {":/yslovia.txt", ":/ysloviaContact.txt", ":/sql_request_1.sql"}) {
            QFile f(QString::fromLatin1(name));
            // An empty file fails as well as a missing one.
            QVERIFY2(f.open(QIODevice::ReadOnly) && f.size() > 0, name);
        }
    }
};

QTEST_GUILESS_MAIN(TestResources)
#include "tst_resources.moc"
