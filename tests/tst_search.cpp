// The search over the whole journal (JournalSearch) against a small journal
// written through LocalJournal as the program writes it.
#include "common/testservices.h"
#include "journal/journalsearch.h"
#include "journal/localjournal.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using State = LocalJournal::ReceiptState;

// One transfer of the fixture; writeFixture copies its fields into a transactionInfo and stores
// it.
struct Transfer {
    quint64 trId;
    const char *control;
    const char *names;
    double summa;
    QDate date; // null: unknown
    // The fiscal receipts asked for it, oldest first (their last state each).
    QList<State> fiscal;
    // Begun after every fiscal receipt and finished as Delivered.
    bool copy; // a copy receipt, newest of all
};

// Rows 1..8 in this order.
const QList<Transfer> &fixture()
{
    // Built once and kept; its order is the storage order, and the tests rely on row ids 1..8
    // matching it, e.g. id 5 is transfer 105.
    static const QList<Transfer> rows = {
        {101, "CN-101", "Иванов Иван -> Петров Пётр", 1500.25, QDate(2024, 5, 1), {State::Answered}, false},
        {102, "5550001", "ИВАНОВА Анна -> Сидоров С", 200.0, QDate(2024, 5, 3), {State::Failed, State::Waiting},
         false},
        {103, "CN-103", "Смирнов С -> Ёлкин Семён", 1500.25, QDate(2024, 5, 10), {}, false},
        {104, "50%_off", "O'Brien \"Jim\" 50%_x -> Петров", 99.99, QDate(2024, 6, 1), {State::Overdue}, true},
        {105, "CN-105", "Петров Пётр -> Иванов Иван", 1500.25, QDate(), {State::Answered}, false},
        {106, "101", "Xy_z -> Qq", 1500.0, QDate(2024, 6, 2), {}, true},
        {107, "CN-107", "Xyaz -> Qq", 1500.01, QDate(2024, 6, 3), {State::Failed}, false},
        {108, "CN-108", "Кузнецова -> Зайцев", 10.0, QDate(2024, 6, 3), {State::Cancelled}, false},
    };
    return rows;
}

void writeFixture()
{
    LocalJournal journal;
    for (const Transfer &t : fixture()) {
        QProvider::transactionInfo info;
        info.tr_id = t.trId;
        info.alter_control = QString::fromUtf8(t.control);
        info.fio_from_to = QString::fromUtf8(t.names);
        info.summa = t.summa;
        // A valid day is stored at noon; a null date gives an invalid QDateTime, which no date
        // range may match.
        info.datetime = t.date.isValid() ? QDateTime(t.date, QTime(12, 0)) : QDateTime();
        info.provider = QStringLiteral("Contact");
        info.command = QStringLiteral("<RESPONSE/>");
        const int id = journal.storeTransaction(info);
        QVERIFY(id > 0);
        for (State s : t.fiscal) {
            // Each receipt's file name carries the row id, so names differ between rows.
            const int r = journal.beginReceipt(id, QStringLiteral("sale"), QStringLiteral("/0/sale-%1.txt").arg(id), false);
            QVERIFY(r > 0);
            QVERIFY(journal.setReceiptState(r, s));
        }
        if (t.copy) {
            const int r = journal.beginReceipt(id, QStringLiteral("copy"), QStringLiteral("/0/copy-%1.txt").arg(id), false);
            // A copy ends Delivered, a state no fiscal receipt in the fixture has, so a
            // "delivered" search shows whether copies count.
            QVERIFY(journal.finishReceipt(r, State::Delivered, QString()));
        }
    }
}

// Transfer numbers of the rows found, in the order found, or the error.
QString found(const JournalSearch::Filter &filter, int limit = JournalSearch::defaultLimit)
{
    LocalJournal journal;
    // Fills in the search names for rows that lack them; olderJournalGetsItsNames shows a row
    // found only after this step.
    journal.catchUpNames(); // as the search's thread does first
    const QSqlDatabase db = QSqlDatabase::database(journal.connectionName());
    QList<int> ids;
    // "error" tells a failed search apart from an empty result, which joins to "".
    if (!JournalSearch::findIds(db, filter, &ids, limit))
        return QStringLiteral("error");
    QStringList numbers;
    for (int id : ids) {
        QSqlQuery q(db);
        // Maps each row id back to its transfer number; a row that cannot be read shows as "?".
        q.prepare(QStringLiteral("SELECT tr_id FROM transactions WHERE id=?"));
        q.addBindValue(id);
        numbers << (q.exec() && q.next() ? q.value(0).toString() : QStringLiteral("?"));
    }
    return numbers.join(QLatin1Char(' '));
}

} // namespace

class TestSearch : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;
    // HOME as it was before the test case; cleanupTestCase puts it back.
    QByteArray m_oldHome;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        m_oldHome = qgetenv("HOME");
        // Points the journal into the fresh temporary directory before the fixture is written, so
        // the ids start from an empty journal.
        TestServices::useHome(m_home.path());
        writeFixture();
    }
    void cleanupTestCase() { qputenv("HOME", m_oldHome); }

    void search_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("amount"); // empty: any
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("expected"); // transfer numbers, newest first
        // A null date leaves that end of the range open.
        const QDate none;
        // Numbers: the transfer's own or its control number, whole.
        QTest::newRow("transfer number") << "103" << "" << "" << none << none << "" << "103";
        QTest::newRow("control number") << "5550001" << "" << "" << none << none << "" << "102";
        // "101" is transfer 101's own number and the control number of 106; both match, newest
        // first.
        QTest::newRow("number of one, control of another") << "101" << "" << "" << none << none << "" << "106 101";
        // Every transfer number starts with "10", yet nothing matches: a number counts only whole.
        QTest::newRow("part of a number") << "10" << "" << "" << none << none << "" << "";
        QTest::newRow("control number with % and _") << "50%_off" << "" << "" << none << none << "" << "104";
        // "%" is no wildcard here, so "50%" is not the whole of "50%_off".
        QTest::newRow("wildcards are no number") << "50%" << "" << "" << none << none << "" << "";
        // The quote must reach the search as text: it gives no rows and no error.
        QTest::newRow("number with a quote") << "10' OR '1'='1" << "" << "" << none << none << "" << "";
        // Names: any part, any case, Cyrillic included; "ё" as "е".
        QTest::newRow("name, lower case") << "" << "иванов" << "" << none << none << "" << "105 102 101";
        QTest::newRow("name, upper case") << "" << "ИВАНОВА" << "" << none << none << "" << "102";
        QTest::newRow("name, mixed case across the arrow") << "" << "иВаН -> пЕтРоВ" << "" << none << none << ""
                                                           << "101";
        // "Ёлкин" is found by "елкин" because "ё" is compared as "е".
        QTest::newRow("name with ё typed as е") << "" << "елкин" << "" << none << none << "" << "103";
        QTest::newRow("name with Ё") << "" << "ЁЛКИН СЕМЁН" << "" << none << none << "" << "103";
        QTest::newRow("name, two letters") << "" << "ёл" << "" << none << none << "" << "103";
        // "Qq" appears in the names of 106 and 107 only.
        QTest::newRow("name, one letter") << "" << "Q" << "" << none << none << "" << "107 106";
        // If "_" stood for any one letter, 107's "Xyaz" would match too; only 106's "Xy_z" does.
        QTest::newRow("name with _ taken literally") << "" << "y_z" << "" << none << none << "" << "106";
        QTest::newRow("name with % taken literally") << "" << "50%" << "" << none << none << "" << "104";
        QTest::newRow("name with quotes") << "" << "o'brien \"jim\"" << "" << none << none << "" << "104";
        QTest::newRow("name, lone double quote") << "" << "\"" << "" << none << none << "" << "104";
        // 102 holds "Сидоров", but the query is longer than it, so nothing matches.
        QTest::newRow("name nowhere") << "" << "сидорова" << "" << none << none << "" << "";
        // Amount, to the kopeck.
        QTest::newRow("amount") << "" << "" << "1500.25" << none << none << "" << "105 103 101";
        // Only 106 has exactly 1500.00; 1500.01 and 1500.25 do not match.
        QTest::newRow("amount, whole") << "" << "" << "1500" << none << none << "" << "106";
        QTest::newRow("amount, nothing") << "" << "" << "1500.26" << none << none << "" << "";
        // Dates, both days included; an unknown date is in no range.
        QTest::newRow("dates") << "" << "" << "" << QDate(2024, 5, 1) << QDate(2024, 5, 3) << "" << "102 101";
        QTest::newRow("one day") << "" << "" << "" << QDate(2024, 6, 3) << QDate(2024, 6, 3) << ""
                                 << "108 107";
        QTest::newRow("from a day on") << "" << "" << "" << QDate(2024, 6, 2) << none << "" << "108 107 106";
        // 105 has no date, so it stays out even with no lower bound.
        QTest::newRow("up to a day") << "" << "" << "" << none << QDate(2024, 5, 3) << "" << "102 101";
        // State: of the newest fiscal receipt, as the view shows it.
        QTest::newRow("answered") << "" << "" << "" << none << none << "answered" << "105 101";
        // 102 failed first and then waits; only its newest fiscal receipt counts.
        QTest::newRow("waiting after a failure") << "" << "" << "" << none << none << "waiting" << "102";
        QTest::newRow("failed: only the newest counts") << "" << "" << "" << none << none << "failed" << "107";
        // 104's delivered copy is newer than its overdue receipt but does not change its state.
        QTest::newRow("overdue, a copy after it") << "" << "" << "" << none << none << "overdue" << "104";
        QTest::newRow("delivered: copies are no fiscal receipt") << "" << "" << "" << none << none << "delivered"
                                                                 << "";
        QTest::newRow("cancelled") << "" << "" << "" << none << none << "cancelled" << "108";
        // Together: every part must match.
        QTest::newRow("number and name") << "101" << "xy" << "" << none << none << "" << "106";
        QTest::newRow("name and amount") << "" << "иванов" << "1500.25" << none << none << "" << "105 101";
        // 105 also answered but has no date, so May alone leaves 101.
        QTest::newRow("name, dates and state") << "" << "иванов" << "" << QDate(2024, 5, 1) << QDate(2024, 5, 31)
                                               << "answered" << "101";
        QTest::newRow("short name and state") << "" << "xy" << "" << none << none << "failed" << "107";
        // From May 2 drops 101 (May 1) and 105 (no date), leaving 103 (May 10).
        QTest::newRow("amount and dates") << "" << "" << "1500.25" << QDate(2024, 5, 2) << none << "" << "103";
        QTest::newRow("dates and state") << "" << "" << "" << QDate(2024, 6, 1) << none << "failed" << "107";
        // 200.00 is 102, which waits, not answered.
        QTest::newRow("state and amount, nothing") << "" << "" << "200" << none << none << "answered" << "";
        QTest::newRow("number and state") << "102" << "" << "" << none << none << "waiting" << "102";
        // With no condition, all eight rows come back, newest first, within the default limit.
        QTest::newRow("nothing asked: the newest") << "" << "" << "" << none << none << ""
                                                   << "108 107 106 105 104 103 102 101";
    }

    void search()
    {
        QFETCH(QString, number);
        QFETCH(QString, name);
        QFETCH(QString, amount);
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(QString, state);
        QFETCH(QString, expected);
        JournalSearch::Filter f;
        f.number = number;
        f.name = name;
        // An empty or unreadable amount gives byAmount false, which leaves the amount out of the
        // filter.
        f.amount = amount.toDouble(&f.byAmount);
        f.from = from;
        f.to = to;
        f.state = state;
        QCOMPARE(found(f), expected);
    }

    void newestFirstUpToTheLimit()
    {
        JournalSearch::Filter f;
        f.amount = 1500.25;
        f.byAmount = true;
        // 1500.25 matches 105, 103 and 101; a limit of 2 keeps the two newest.
        QCOMPARE(found(f, 2), QStringLiteral("105 103"));
        f = JournalSearch::Filter();
        f.name = QStringLiteral("Qq");
        // "Qq" matches 107 and 106; a limit of 1 keeps 107.
        QCOMPARE(found(f, 1), QStringLiteral("107"));
    }

    // The rows found come with the default view's columns.
    void rowsOfTheView()
    {
        LocalJournal journal;
        const QSqlDatabase db = QSqlDatabase::database(journal.connectionName());
        QSqlQuery view(db);
        // Run only to get the default view's columns, which the rows query must share.
        QVERIFY(view.exec(LocalJournal::viewQuery()));
        // Ids 5, 2 and 4 are transfers 105, 102 and 104; they come back newest first, not in the
        // order asked.
        const JournalSearch::Query rows = JournalSearch::rowsQuery({5, 2, 4});
        QSqlQuery q(db);
        QVERIFY(q.prepare(rows.sql));
        for (const QVariant &v : rows.values)
            q.addBindValue(v);
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        QCOMPARE(q.record(), view.record());
        QStringList seen;
        while (q.next())
            seen << q.value(QStringLiteral("tr_id")).toString() + QLatin1Char(':')
                    + q.value(QStringLiteral("receipt_state")).toString();
        // receipt_state is the newest fiscal receipt's state: 104 shows overdue although its copy
        // was delivered later.
        QCOMPARE(seen, QStringList({"105:answered", "104:overdue", "102:waiting"}));
    }

    // A journal of an earlier version (no names kept for the search) gets
    // them once; rows stored after that have them at once.
    void olderJournalGetsItsNames()
    {
        QTemporaryDir home;
        // A second, empty home, so this journal is built apart from the fixture's.
        TestServices::useHome(home.path());
        {
            LocalJournal journal;
            QSqlQuery q(QSqlDatabase::database(journal.connectionName()));
            // With this table gone, the journal looks like one that kept no names for the search.
            QVERIFY(q.exec(QStringLiteral("DROP TABLE transfer_names")));
            // Row 2 has no names at all, yet catchUpNames below still counts it.
            QVERIFY(q.exec(QStringLiteral("INSERT INTO transactions (tr_id, datetime, fio_from_to) VALUES "
                                          "(1, '2020-01-01', 'Семёнов -> Ли'), (2, '2020-01-02', NULL)")));
        }
        JournalSearch::Filter f;
        f.name = QStringLiteral("СЕМЕНОВ");
        // Both rows get their names on this first call.
        QCOMPARE(LocalJournal().catchUpNames(), 2);
        // "СЕМЕНОВ" finds "Семёнов" once the names are in.
        QCOMPARE(found(f), QStringLiteral("1"));
        // A second call finds nothing left to name.
        QCOMPARE(LocalJournal().catchUpNames(), 0);
        {
            LocalJournal journal;
            QProvider::transactionInfo info;
            info.tr_id = 3;
            info.fio_from_to = QStringLiteral("Семенова -> Ким");
            // The third row stored in this journal gets id 3.
            QCOMPARE(journal.storeTransaction(info), 3);
        }
        // Stored since: named before the next search.
        QCOMPARE(found(f), QStringLiteral("3 1"));
        // Later tests use the fixture's home again.
        TestServices::useHome(m_home.path());
    }
};

QTEST_GUILESS_MAIN(TestSearch)
#include "tst_search.moc"
