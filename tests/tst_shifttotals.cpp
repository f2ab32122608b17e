/*
 * Tests the shift summary built from the local journal: the moment a shift starts and, from there,
 * how many transfers and kopecks each provider and kind handled and how many have a fiscal
 * receipt. Each test points HOME at a temporary folder, removes the journal database and writes
 * the shared shift fixture through LocalJournal. It then queries ShiftTotals on the journal's own
 * connection. lastStart follows the latest Z-report, startAt takes a picked moment, and compute
 * turns a start into totals plus the transfers still missing a receipt, which helpers flatten to
 * strings for whole-list comparison.
 */
#include "common/shiftfixture.h"
#include "common/testservices.h"
#include "journal/localjournal.h"
#include "journal/shifttotals.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QSqlDatabase dbOf(const LocalJournal &journal)
{
    // The journal's named connection lets raw SQL and ShiftTotals run against the same database as
    // the journal itself.
    return QSqlDatabase::database(journal.connectionName());
}

// "provider kind count/sum receipted/sum" per line, kinds as "sale"/"return".
QStringList linesOf(const ShiftTotals &t)
{
    QStringList out;
    // For example, "Unistream sale 2/30 2/30" means two rows totalling 30 kopecks, both receipted;
    // the two-string arg fills %1 and %2, and each later arg fills the lowest remaining marker.
    for (const ShiftTotals::Line &l : t.lines)
        out << QStringLiteral("%1 %2 %3/%4 %5/%6")
                   .arg(l.provider, l.kind == ShiftTotals::Return ? QStringLiteral("return") : QStringLiteral("sale"))
                   .arg(l.count)
                   .arg(l.kop)
                   .arg(l.receipted)
                   .arg(l.receiptedKop);
    return out;
}

// "row:state" of the transfers without an answered fiscal receipt.
QStringList missingOf(const ShiftTotals &t)
{
    QStringList out;
    for (const ShiftTotals::Missing &m : t.missing)
        out << QStringLiteral("%1:%2").arg(m.id).arg(m.state.isEmpty() ? QStringLiteral("none") : m.state);
    return out;
}

} // namespace

class TestShiftTotals : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QByteArray m_oldHome;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // HOME is saved here and restored in cleanupTestCase.
        m_oldHome = qgetenv("HOME");
        TestServices::useHome(m_dir.path());
    }
    void cleanupTestCase() { qputenv("HOME", m_oldHome); }
    // Each test starts from an absent database file.
    void init() { QFile::remove(LocalJournal::databasePath()); }

    // Kopecks: 0.10 + 0.20 is 30, 0.70 + 1000.55 is 100125; each row rounded
    // once, summed as integers.
    void totals_data()
    {
        QTest::addColumn<QString>("from"); // "last Z", "no Z" or a picked "days hh:mm"
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<bool>("zReport");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("missing");
        // From midnight, Contact sales gain one row of 70000 kopecks (170125 - 100125), and row 2
        // joins the missing list.
        const QStringList sinceZ{"Unistream sale 2/30 2/30", "Unistream return 2/75000 2/75000",
                                 "Contact sale 2/100125 0/0", "Contact return 1/30000 0/0"};
        const QStringList sinceMidnight{"Unistream sale 2/30 2/30", "Unistream return 2/75000 2/75000",
                                        "Contact sale 3/170125 0/0", "Contact return 1/30000 0/0"};
        QTest::newRow("since the last Z-report, a staged one closed nothing")
            << "last Z" << ShiftFixture::at(0, 9) << true << sinceZ
            << QStringList{"5:waiting", "6:failed", "8:delivered"};
        // Deleting every shifts row leaves no Z-report, so the start falls back to today's
        // midnight with zReport false.
        QTest::newRow("no Z-report on record: since the start of today")
            << "no Z" << ShiftFixture::at(0, 0) << false << sinceMidnight
            << QStringList{"2:none", "5:waiting", "6:failed", "8:delivered"};
        // Picking 00:00 must give exactly the totals of the no-Z case.
        QTest::newRow("picked: today 00:00") << "0 00:00" << ShiftFixture::at(0, 0) << false << sinceMidnight
                                             << QStringList{"2:none", "5:waiting", "6:failed", "8:delivered"};
        // After today's Z; the return of 10:00 is before, the one of 10:30 after.
        QTest::newRow("picked: today 10:15")
            << "0 10:15" << ShiftFixture::at(0, 10, 15) << false
            << QStringList{"Unistream sale 2/30 2/30", "Unistream return 1/50000 1/50000",
                           "Contact sale 2/100125 0/0", "Contact return 1/30000 0/0"}
            << QStringList{"5:waiting", "6:failed", "8:delivered"};
    }

    void totals()
    {
        QFETCH(QString, from);
        QFETCH(QDateTime, start);
        QFETCH(bool, zReport);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, missing);
        LocalJournal journal;
        QVERIFY(ShiftFixture::write(journal));
        const QSqlDatabase db = dbOf(journal);
        // Only the no-Z case empties the shifts table.
        if (from == QLatin1String("no Z"))
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("DELETE FROM shifts")));

        ShiftTotals::Start s;
        if (from == QLatin1String("last Z") || from == QLatin1String("no Z")) {
            s = ShiftTotals::lastStart(db);
        } else {
            // For "0 10:15", the first section is the day offset 0 and the second is parsed as
            // 10:15, giving ShiftFixture::at(0, 10, 15).
            const QTime time = QTime::fromString(from.section(QLatin1Char(' '), 1), QStringLiteral("hh:mm"));
            s = ShiftTotals::startAt(db, ShiftFixture::at(from.section(QLatin1Char(' '), 0, 0).toInt(),
                                                          time.hour(), time.minute()));
        }
        // Start time and Z-report flag are checked before the totals are computed from them.
        QCOMPARE(s.at, start);
        QCOMPARE(s.zReport, zReport);
        const ShiftTotals t = ShiftTotals::compute(db, s);
        QVERIFY(t.ok);
        QCOMPARE(linesOf(t), lines);
        QCOMPARE(missingOf(t), missing);
        // Since the last Z there are 2+2+2+1 = 7 rows with 4 receipted, leaving 3 missing; from
        // midnight, 8 - 4 = 4.
        QCOMPARE(t.count() - t.receipted(), missing.size());
    }

    // What the list tells of a transfer without its receipt.
    void missingTransferDetails()
    {
        LocalJournal journal;
        QVERIFY(ShiftFixture::write(journal));
        const ShiftTotals t = ShiftTotals::compute(dbOf(journal), ShiftTotals::lastStart(dbOf(journal)));
        // Missing transfers follow row order (5, 6, 8), so index 1 is the failed row 6 and index 2
        // the delivered row 8.
        QCOMPARE(t.missing.size(), 3);
        const ShiftTotals::Missing &failed = t.missing.at(1);
        QCOMPARE(failed.provider, QStringLiteral("Contact"));
        QCOMPARE(failed.kind, ShiftTotals::Sale);
        QCOMPARE(failed.trId, quint64(1006));
        QCOMPARE(failed.number, QStringLiteral("N-1006"));
        QCOMPARE(failed.clients, QStringLiteral("Волков В. -> Лебедев Л."));
        // 100055 kopecks is the 1000.55 that, with 0.70, makes the Contact sale total of 100125.
        QCOMPARE(failed.kop, qint64(100055));
        QCOMPARE(failed.date, QDate::currentDate().toString(Qt::ISODate));
        QCOMPARE(failed.reason, QStringLiteral("нет данных перевода"));
        QVERIFY(failed.automatic);
        QCOMPARE(t.missing.at(2).kind, ShiftTotals::Return);
    }

    // A Z-report written to the shared folder starts the shift at once with
    // the rows stored so far; a staged one only once it reaches the server;
    // clearing the journal (ids start again) forgets them.
    void zReportStartsTheShift()
    {
        LocalJournal journal;
        QProvider::transactionInfo info;
        info.provider = QStringLiteral("Contact");
        info.summa = 10;
        info.datetime = QDateTime::currentDateTime();
        // One record is reused with only tr_id and alter_control changed, so each call adds a
        // distinct Contact row of summa 10.
        const auto store = [&](quint64 trId) {
            info.tr_id = trId;
            info.alter_control = QString::number(trId);
            return journal.storeTransaction(info);
        };
        store(1);
        store(2);
        const QDateTime before = QDateTime::currentDateTime();
        // A Z-report written to the shared folder counts at once: afterId is the last stored id 2,
        // and its time lies between before (with 1 ms slack) and now.
        QVERIFY(journal.recordZReport(QStringLiteral("/0/command-a.txt"), true));
        ShiftTotals::Start s = ShiftTotals::lastStart(dbOf(journal));
        QVERIFY(s.zReport);
        QCOMPARE(s.task, QStringLiteral("/0/command-a.txt"));
        QCOMPARE(s.afterId, 2);
        QVERIFY(s.at >= before.addMSecs(-1) && s.at <= QDateTime::currentDateTime());
        // Only rows after afterId are counted, and none have been stored since.
        QCOMPARE(ShiftTotals::compute(dbOf(journal), s).count(), 0);

        store(3);
        QVERIFY(journal.recordZReport(QStringLiteral("/0/command-b.txt"), false));
        // The staged report does not move the start yet.
        QCOMPARE(ShiftTotals::lastStart(dbOf(journal)).task, QStringLiteral("/0/command-a.txt"));
        store(4);
        journal.taskDelivered(QStringLiteral("/0/command-b.txt"));
        s = ShiftTotals::lastStart(dbOf(journal));
        QCOMPARE(s.task, QStringLiteral("/0/command-b.txt"));
        // afterId is 4, not 3, so the start takes the rows stored up to delivery, including the
        // one stored after staging.
        QCOMPARE(s.afterId, 4);

        journal.clearDB();
        // After clearing, lastStart no longer reports a Z-report.
        QVERIFY(!ShiftTotals::lastStart(dbOf(journal)).zReport);
    }
};

// No widgets here, so a core application is enough.
QTEST_GUILESS_MAIN(TestShiftTotals)
#include "tst_shifttotals.moc"
