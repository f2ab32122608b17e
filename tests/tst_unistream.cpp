/*
 * Tests QUnistreamProvider against a Firebird database that UnistreamTestDb builds once per run,
 * with transfers 1 to 7 for receipt texts and 900 to 1000 for scans. Before each test, init
 * rewrites the settings file in a temporary working directory, and the provider reads its database
 * path, cashier, commission and task folder from there. ScanRecorder turns the provider's signals
 * into an event list that expectedScan predicts, while hooks given to setStoreFunction and
 * setKnownFunction play the journal that decides what is stored and what the look-back already
 * holds. Other tests compare fiscal tasks, copies and HTML slips with exact text, and check the
 * task files the print slots write.
 */
#include "common/testservices.h"
#include "common/unistreamdb.h"
#include "core/kkmcommands.h"
#include "core/qprovider.h"
#include "sources/unistream/qunistreamprovider.h"
#include "core/xsettings.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QtTest>

#include <memory>

using Transfer = UnistreamTestDb::Transfer;

// Everything a scan emits, in order: "S<id>" per record, "N" for
// sigNewTransaction, "C<name>", "E" for an error, "F" for finished.
class ScanRecorder : public QObject
{
public:
    // One string per signal, in emission order; the codes are listed above the class.
    QStringList events;
    // Copies of the stored records, for checks on their fields.
    QList<QProvider::transactionInfo> records;

    // Takes every record as the worker's journal does, so the scan saves
    // startSlipNum and the next one starts after it.
    explicit ScanRecorder(QUnistreamProvider &p, std::function<void(quint64)> onRecord = {})
    {
        // Returning the id counts as stored; refusedStoreStopsScan shows that -1 refuses the
        // record and stops the scan.
        p.setStoreFunction([](const QVariant &v) { return int(v.value<QProvider::transactionInfo>().tr_id); });
        connect(&p, &QUnistreamProvider::sigStoreNewTransaction, this, [this, onRecord](QVariant v) {
            const auto rec = v.value<QProvider::transactionInfo>();
            records << rec;
            events << QStringLiteral("S%1").arg(rec.tr_id);
            // The hook runs after the record is noted, so a test can act between two stores, as
            // connectionLostDuringScan does at transfer 2002.
            if (onRecord)
                onRecord(rec.tr_id);
        });
        connect(&p, &QUnistreamProvider::sigNewTransaction, this, [this] { events << QStringLiteral("N"); });
        connect(&p, &QUnistreamProvider::sigCashierName, this,
                [this](QString name) { events << QStringLiteral("C") + name; });
        // The message text is dropped; only the fact that an error came is recorded.
        connect(&p, &QUnistreamProvider::sigErrorMessage, this, [this](QString) { events << QStringLiteral("E"); });
        connect(&p, &QUnistreamProvider::finished, this, [this] { events << QStringLiteral("F"); });
    }
};

// What a journal holding these numbers answers the scan's look-back.
static QSet<quint64> journalRange(const QList<quint64> &journal, quint64 first, quint64 last)
{
    // Bounds are inclusive: journal {3, 950, 951} with first 1 and last 950 gives {3, 950};
    // duplicates collapse in the set.
    QSet<quint64> known;
    for (quint64 id : journal)
        if (id >= first && id <= last)
            known.insert(id);
    return known;
}

// The events a scan of these transfers should give.
static QStringList expectedScan(const QList<quint64> &ids)
{
    // An "N" follows every tenth record, and one more closes the list before "F": 25 ids give 10
    // S, N, 10 S, N, 5 S, N, F, and no ids give just N, F.
    QStringList ev;
    int n = 0;
    for (quint64 id : ids) {
        ev << QStringLiteral("S%1").arg(id);
        if (++n % 10 == 0)
            ev << QStringLiteral("N");
    }
    return ev << QStringLiteral("N") << QStringLiteral("F");
}

class TestUnistream : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Working directory at start, put back by cleanupTestCase.
    QString m_oldCwd;
    // The shared database, built in initTestCase and dropped in cleanupTestCase.
    std::unique_ptr<UnistreamTestDb> m_db;

    // Opens the settings file anew for each key; the temporary QSettings writes the value out when
    // it is destroyed, so a provider made afterwards reads it.
    static void set(const QString &key, const QVariant &value)
    {
        QSettings(QString::fromLatin1(XSettings::fileName), QSettings::IniFormat).setValue(key, value);
    }

    // Base/path points here, so the task files the print slots write land inside the temporary
    // directory.
    QString taskDir() const { return m_dir.filePath(QStringLiteral("tasks")); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The working directory and HOME move into the temporary directory before anything touches
        // settings, so the settings file is created there and removed with it.
        m_oldCwd = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        qputenv("HOME", m_dir.path().toUtf8());
        TELVIR_REQUIRE_SERVICE(TestServices::firebirdPort, "Firebird");

        m_db = std::make_unique<UnistreamTestDb>(QStringLiteral("tst_unistream"));
        const QString error = m_db->create();
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // One Transfer is reused, so each row keeps the fields set for the one before: 2 adds type
        // 100 and a comment with quotes and a semicolon, 3 clears the comment and takes type 300,
        // and 4 takes type 200.
        QVector<Transfer> list;
        Transfer t;
        t.id = 1;
        list << t;
        t.id = 2;
        t.type = 100;
        t.comment = QStringLiteral("Оплата \"долга\"; по договору");
        list << t;
        t.comment.clear();
        t.id = 3;
        t.type = 300;
        list << t;
        t.id = 4;
        t.type = 200;
        list << t;
        Transfer odd; // lookups that do not exist, quotes and semicolons in texts
        odd.id = 5;
        odd.currencyId = 99;
        odd.bankFrom = 99;
        odd.senderLast = QStringLiteral("Ив\"ан;ов");
        odd.receiverFirst = QStringLiteral("\"Петр\"");
        list << odd;
        Transfer dirty; // line breaks, a command and markup in the texts
        dirty.id = 6;
        dirty.comment = QStringLiteral("Оплата\r\ncut_check;");
        dirty.senderLast = QStringLiteral("Иванов\td;");
        dirty.receiverFirst = QStringLiteral("<b>Петр</b>");
        dirty.alterControl = QStringLiteral("12&3\n");
        list << dirty;
        Transfer million; // round amounts the database hands over in exponent form
        million.id = 7;
        million.amount = 1000000;
        million.commission = 100000;
        list << million;
        // Scan range: 951..1000 above the look-back, 999 never listed (status 30).
        for (quint64 id = 900; id <= 1000; ++id) {
            Transfer s;
            s.id = id;
            // 999 gets status 30, odd numbers get 40 and even ones 50, and scan_data expects both
            // 40 and 50 to be listed; odd numbers belong to cashier 1, even ones to cashier 2.
            s.status = id == 999 ? 30 : (id % 2 ? 40 : 50);
            s.userId = id % 2 ? 1 : 2;
            list << s;
        }
        QVERIFY2(m_db->addTransfers(list), qPrintable(m_db->lastError()));
    }

    void cleanupTestCase()
    {
        m_db.reset();
        QDir::setCurrent(m_oldCwd);
    }

    void init()
    {
        // Every test starts from a fresh settings file with these values, so a setting a test
        // changes lasts only for that test. Slip/comission 1.5 is the agent's percent: 1.5% of
        // transfer 1's 1000 RUB gives the 15 RUB in saleFiscalTask.
        QFile::remove(QString::fromLatin1(XSettings::fileName));
        set(QStringLiteral("Base/srvDB"), QStringLiteral("127.0.0.1"));
        set(QStringLiteral("Base/pathDB"), m_db->path());
        set(QStringLiteral("Base/path"), taskDir());
        set(QStringLiteral("Base/userId"), 0);
        set(QStringLiteral("Slip/yslovia"), QStringLiteral("Условие один\nУсловие два"));
        set(QStringLiteral("Slip/comission"), 1.5);
        set(QStringLiteral("Slip/printComissionOnFR"), true);
    }

    void scan_data()
    {
        QTest::addColumn<int>("startSlipNum");
        QTest::addColumn<int>("userId");
        QTest::addColumn<QList<quint64>>("ids");
        QTest::addColumn<QString>("cashier");

        // Ids 951 to 1000 without 999: user1 holds the odd ones up to 997, user2 the even ones
        // from 992, and last25 the 25 ids from 975.
        QList<quint64> all, user1, user2, last25;
        for (quint64 id = 951; id <= 1000; ++id) {
            if (id == 999)
                continue;
            all << id;
            if (id % 2 && id <= 997)
                user1 << id;
            if (!(id % 2) && id > 990)
                user2 << id;
            if (id > 974)
                last25 << id;
        }
        // With startSlipNum 0 the scan starts 50 numbers below the highest, 1000, so at 951.
        QTest::newRow("first run looks back 50 numbers") << 0 << 0 << all << QString();
        // The highest number of user 1 is 999 (status 30): the look-back starts at 949.
        QTest::newRow("first run of one cashier") << 0 << 1 << user1 << QStringLiteral("Кассир Один");
        // From 990 for cashier 2, only the even numbers above it are his, and the cashier's name
        // comes first.
        QTest::newRow("cashier filter") << 990 << 2 << user2 << QStringLiteral("Петрова");
        // From 974 there are 25 transfers, so expectedScan puts an N after the 10th and the 20th.
        QTest::newRow("25 transfers") << 974 << 0 << last25 << QString();
    }

    void scan()
    {
        QFETCH(int, startSlipNum);
        QFETCH(int, userId);
        QFETCH(QList<quint64>, ids);
        QFETCH(QString, cashier);
        set(QStringLiteral("Base/startSlipNum"), startSlipNum);
        set(QStringLiteral("Base/userId"), userId);

        QUnistreamProvider p;
        ScanRecorder rec(p);
        p.scan();
        QStringList expected = expectedScan(ids);
        // A cashier filter sends the cashier's name before anything else, on every scan.
        if (!cashier.isEmpty())
            expected.prepend(QStringLiteral("C") + cashier);
        QCOMPARE(rec.events, expected);
        for (const auto &r : qAsConst(rec.records))
            QCOMPARE(r.provider, QStringLiteral("Unistream"));

        // The next scan resumes after the last stored transfer.
        rec.events.clear();
        // The first scan saved startSlipNum at the highest stored number, so no record is expected
        // now, only the closing N and F after any cashier name.
        p.scan();
        expected = QStringList{QStringLiteral("N"), QStringLiteral("F")};
        if (!cashier.isEmpty())
            expected.prepend(QStringLiteral("C") + cashier);
        QCOMPARE(rec.events, expected);
    }

    // A transfer that reaches status 40 after a higher number has is taken
    // by the next scan's look-back below startSlipNum; one the journal holds
    // is not taken again, and startSlipNum never goes back.
    void lateCompletionIsTakenByTheLookBack()
    {
        // A database of its own, so a status can change without touching the shared rows.
        UnistreamTestDb db(QStringLiteral("late"));
        const QString error = db.create();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVector<Transfer> list;
        for (quint64 id : {101, 102, 103}) {
            Transfer t;
            t.id = id;
            // 101 starts at status 10 and is not listed; 102 and 103 are.
            t.status = id == 101 ? 10 : 40;
            list << t;
        }
        QVERIFY2(db.addTransfers(list), qPrintable(db.lastError()));
        set(QStringLiteral("Base/pathDB"), db.path());
        // Points the settings back at the shared database on every exit, failed checks included.
        const auto restore = qScopeGuard([this] { set(QStringLiteral("Base/pathDB"), m_db->path()); });
        set(QStringLiteral("Base/startSlipNum"), 100);
        set(QStringLiteral("Base/userId"), 0);

        QList<quint64> journal; // what the worker's store does
        QUnistreamProvider p;
        // Mimics the worker's journal: remembers each id and only ever raises startSlipNum.
        p.setStoreFunction([&journal](const QVariant &v) {
            const quint64 id = v.value<QProvider::transactionInfo>().tr_id;
            journal << id;
            XSettings s;
            if (qint64(id) > s.startSlipNum)
                s.setStartSlipNum(int(id));
            return int(id);
        });
        p.setKnownFunction([&journal](quint64 first, quint64 last) { return journalRange(journal, first, last); });
        p.scan();
        QCOMPARE(journal, QList<quint64>({102, 103}));
        // 102 and 103 are stored, and startSlipNum is the higher one, 103.
        QCOMPARE(XSettings().startSlipNum, 103);

        // 101 now qualifies but lies below startSlipNum 103, so only the look-back can find it.
        QVERIFY2(db.exec(QStringLiteral("UPDATE transfer SET transfer_status=40 WHERE transfer_id=101")),
                 qPrintable(db.lastError()));
        p.scan();
        QCOMPARE(journal, QList<quint64>({102, 103, 101}));
        // Storing 101 leaves startSlipNum at 103, as 101 is lower.
        QCOMPARE(XSettings().startSlipNum, 103);
        // 101 to 103 are all in the journal now, so a third scan stores nothing.
        p.scan();
        QCOMPARE(journal.size(), 3);
    }

    // A transfer the journal refuses ends the scan there: nothing after it is
    // handed on, and the next scan starts with it again.
    void refusedStoreStopsScan()
    {
        set(QStringLiteral("Base/startSlipNum"), 990);
        set(QStringLiteral("Base/userId"), 0);
        QUnistreamProvider p;
        ScanRecorder rec(p);
        bool refuse = true;
        p.setStoreFunction([&refuse](const QVariant &v) {
            const quint64 id = v.value<QProvider::transactionInfo>().tr_id;
            // Refuses 993 only while `refuse` is set; any other id is taken.
            return refuse && id == 993 ? -1 : int(id);
        });
        p.scan();
        // 991 and 992 are stored, the scan stops at 993, and it still ends with N and F.
        QCOMPARE(rec.events, expectedScan({991, 992}));
        refuse = false;
        rec.events.clear();
        p.scan();
        // The next scan starts at 993 again and runs to 1000; 999 is not listed.
        QCOMPARE(rec.events, expectedScan({993, 994, 995, 996, 997, 998, 1000}));
    }

    // A scan with look-back rows reads them and the new transfers with one
    // statement, asks the journal once for the look-back range, makes each
    // record as the single reads of the print slots do (a copy's text where
    // the register must not take the transfer) and writes startSlipNum once,
    // at its end: the highest number stored. A refused store ends the scan
    // there, and the next one starts with that transfer.
    void scanReadsOnceAndMatchesSingleReads_data()
    {
        // 0 means no transfer is refused.
        QTest::addColumn<quint64>("refuseAt");
        QTest::newRow("every transfer stored") << quint64(0);
        QTest::newRow("store refuses a new transfer") << quint64(960);
    }

    void scanReadsOnceAndMatchesSingleReads()
    {
        QFETCH(quint64, refuseAt);
        // Its negative commission bars a fiscal task, so its record must carry the copy text; this
        // is why the single reads below pass fiscal false for 3003.
        Transfer negative; // refused on the register
        negative.id = 3003;
        negative.commission = -0.5;
        QVERIFY2(m_db->addTransfer(negative), qPrintable(m_db->lastError()));
        const auto drop =
            qScopeGuard([this] { m_db->exec(QStringLiteral("DELETE FROM TRANSFER WHERE TRANSFER_ID=3003")); });
        set(QStringLiteral("Base/startSlipNum"), 950);
        set(QStringLiteral("Base/lookBack"), 1000);

        // The journal lacks 3, 6, 920 and 933 of the look-back range 1..950.
        QList<quint64> journal;
        // With startSlipNum 950 and a look-back of 1000 the range stops at 1, so the journal
        // should be asked about 1..950 only; of those ids the database has 1 to 7 and 900 to 950.
        for (quint64 id = 1; id <= 950; ++id)
            if (id != 3 && id != 6 && id != 920 && id != 933)
                journal << id;
        // Expected order: the look-back rows first, then the new ones from 951 without 999, then
        // 3003.
        QList<quint64> expected{3, 6, 920, 933};
        for (quint64 id = 951; id <= 1000; ++id)
            if (id != 999)
                expected << id;
        expected << 3003;

        QUnistreamProvider p;
        QList<QProvider::transactionInfo> stored;
        QList<QPair<quint64, quint64>> asked;
        QList<int> savedDuringScan;
        bool refuse = refuseAt != 0;
        p.setStoreFunction([&](const QVariant &v) {
            const auto rec = v.value<QProvider::transactionInfo>();
            // Notes startSlipNum as each store sees it, to show that it is not written during the
            // scan.
            savedDuringScan << XSettings().startSlipNum;
            if (refuse && rec.tr_id == refuseAt)
                return -1;
            stored << rec;
            // Stored ids join the journal, so the second scan's look-back finds them.
            journal << rec.tr_id;
            return int(rec.tr_id);
        });
        p.setKnownFunction([&](quint64 first, quint64 last) {
            asked << qMakePair(first, last);
            return journalRange(journal, first, last);
        });

        p.scan();
        // Records before the refused one: for 960 that is 3, 6, 920, 933 and 951 to 959.
        QList<quint64> taken = expected.mid(0, refuseAt ? expected.indexOf(refuseAt) : expected.size());
        QCOMPARE(asked, (QList<QPair<quint64, quint64>>{{1, 950}}));
        QCOMPARE(savedDuringScan.count(950), savedDuringScan.size());
        // startSlipNum ends as the last id stored: 3003 when every transfer passes, 959 when 960
        // is refused.
        QCOMPARE(XSettings().startSlipNum, int(taken.last()));
        if (refuseAt) {
            refuse = false;
            savedDuringScan.clear();
            // The second scan's look-back is 1..959; only 960 and later are missing from the
            // journal, so it stores those and asks the journal once more.
            p.scan();
            QCOMPARE(savedDuringScan.count(int(taken.last())), savedDuringScan.size());
            QCOMPARE(asked.size(), 2);
            QCOMPARE(asked.last(), qMakePair(quint64(1), quint64(taken.last())));
            // Across both scans every expected record is stored once, in order.
            taken = expected;
            QCOMPARE(XSettings().startSlipNum, 3003);
        }

        QCOMPARE(stored.size(), taken.size());
        for (int i = 0; i < stored.size(); ++i) {
            const QProvider::transactionInfo &r = stored.at(i);
            QCOMPARE(r.tr_id, taken.at(i));
            // Each scan record must equal a single read of the same transfer.
            const auto single = p.generateSaleTaskById(r.tr_id, QString(), QString(), r.tr_id != 3003);
            QVERIFY(!single.command.isEmpty());
            QCOMPARE(r.command, single.command);
            QCOMPARE(r.summa, single.summa);
            QCOMPARE(r.fio_from_to, single.fio_from_to);
            QCOMPARE(r.alter_control, single.alter_control);
            QCOMPARE(r.datetime, single.datetime);
            QCOMPARE(r.provider, single.provider);
            QCOMPARE(r.operation, single.operation);
        }
    }

    void cashierInfo()
    {
        QUnistreamProvider p;
        // User 0 stands for any cashier, with the highest number 1000; user 1's last is 999 even
        // though its status keeps it out of scans.
        QCOMPARE(p.getKassirInfo(0), QStringLiteral("ID кассира: 0<br />Имя кассира: Любой кассир<br />"
                                                   "Последняя транзакция №: 1000"));
        QCOMPARE(p.getKassirInfo(1), QStringLiteral("ID кассира: 1<br />Имя кассира: Кассир Один<br />"
                                                   "Последняя транзакция №: 999"));
        // A cashier the database lacks gives the same text as a database error.
        QCOMPARE(p.getKassirName(7), QStringLiteral("Ошибка БД"));
        // 1000 is even, so cashier 2; an unknown transfer gives 0.
        QCOMPARE(p.cashierIdForTransfer(1000), 2);
        QCOMPARE(p.cashierIdForTransfer(123456), 0);
    }

    void saleFiscalTask()
    {
        QUnistreamProvider p;
        const auto rec = p.generateSaleTaskById(1, QString(), QString(), true);
        // The operation is wrapped at 34 characters: " Стандартный денежный перевод межд" is 34
        // with its leading space.
        const QString text = QStringLiteral(
            "pm;КАССОВЫЙ ЧЕК № 1#kkm_br#Дата перевода:#kkm_br# 01.01.2024#kkm_br#"
            "Сумма денежного перевода:#kkm_br# 1000RUB#kkm_br#Комиссия за перевод:#kkm_br# 50 RUB#kkm_br#"
            "Комиссия агента:#kkm_br# 15 RUB#kkm_br#ИТОГО: 1065 RUB#kkm_br#ОПЕРАЦИЯ:#kkm_br#"
            " Стандартный денежный перевод межд#kkm_br#у физическими лицами#kkm_br#"
            "СТРАНА: Россия#kkm_br#Отправитель:#kkm_br# Иванов Иван Иванович#kkm_br#"
            "Получатель:#kkm_br# Петров Петр Петрович#kkm_br#РЕГИОН ПОЛУЧЕНИЯ:#kkm_br# Таджикистан#kkm_br#"
            "КОНТРОЛЬНЫЙ НОМЕР ПЕРЕВОДА:#kkm_br# 123456789#kkm_br#СООБЩИТЕ ЭТОТ НОМЕР ПОЛУЧАТЕЛЮ#kkm_br#"
            "#kkm_br#Условие один#kkm_br#Условие два#kkm_br#;");
        // Amounts go in kopecks: 100000 is 1000 RUB, 5000 the 50 RUB commission, 1500 the agent's
        // 15 RUB, and 106500 their sum, 1065 RUB.
        QCOMPARE(rec.command, QStringList({text, QStringLiteral("b;0;;1;"),
                                           QStringLiteral("smde;Денежный перевод;100000;1000;4;0"),
                                           QStringLiteral("smde;Комиссия за денежный перевод;5000;1000;4;0"),
                                           QStringLiteral("smde;Комиссия агента;1500;1000;4;0"),
                                           QStringLiteral("tmde;106500;0;0;0;4;0;0;0;"),
                                           QStringLiteral("cut_check;"), QStringLiteral("d;"),
                                           QStringLiteral("get_fiscal_mark;0;")})
                                  .join(QLatin1Char('\n')));
        QCOMPARE(rec.tr_id, quint64(1));
        QCOMPARE(rec.summa, 1065.0);
        // Names become surname and initials, with each side's country in brackets.
        QCOMPARE(rec.fio_from_to, QStringLiteral("Иванов И И (Россия) -> Петров П П (Таджикистан)"));
        QCOMPARE(rec.alter_control, QStringLiteral("123456789"));
        QCOMPARE(rec.datetime, QDateTime(QDate(2024, 1, 1), QTime(0, 0)));
        QCOMPARE(rec.provider, QStringLiteral("Unistream"));
        QCOMPARE(rec.operation, QStringLiteral("Стандартный денежный перевод между физическими лицами"));
        QVERIFY(rec.country_from_to.isEmpty());
    }

    void agentCommission_data()
    {
        QTest::addColumn<bool>("onRegister");
        QTest::addColumn<int>("smdeLines");
        QTest::addColumn<QString>("tmde");
        QTest::addColumn<QString>("agentLine");
        QTest::addColumn<QString>("totalLine");
        // With the agent's share charged there are three smde lines and 1000 + 50 + 15 = 1065 RUB;
        // without it there are two lines, 1050 RUB, and the receipt shows the share as 0 RUB.
        QTest::newRow("charged") << true << 3 << "tmde;106500;0;0;0;4;0;0;0;" << "Комиссия агента:#kkm_br# 15 RUB#"
                                 << "ИТОГО: 1065 RUB#";
        QTest::newRow("not charged") << false << 2 << "tmde;105000;0;0;0;4;0;0;0;"
                                     << "Комиссия агента:#kkm_br# 0 RUB#" << "ИТОГО: 1050 RUB#";
    }

    void agentCommission()
    {
        QFETCH(bool, onRegister);
        QFETCH(int, smdeLines);
        QFETCH(QString, tmde);
        QFETCH(QString, agentLine);
        QFETCH(QString, totalLine);
        set(QStringLiteral("Slip/printComissionOnFR"), onRegister);

        QUnistreamProvider p;
        // Sale and return must agree on every count and line.
        for (bool isReturn : {false, true}) {
            const auto rec = isReturn ? p.generateTaskReturnById(1, QString(), QString(), true)
                                      : p.generateSaleTaskById(1, QString(), QString(), true);
            QCOMPARE(rec.command.count(QStringLiteral("\nsmde;")), smdeLines);
            QVERIFY(rec.command.contains(QLatin1Char('\n') + tmde + QLatin1Char('\n')));
            QVERIFY(rec.command.contains(agentLine));
            QVERIFY(rec.command.contains(totalLine));
        }
    }

    // A round million is registered as a million, not as 0.
    void roundAmounts()
    {
        set(QStringLiteral("Slip/printComissionOnFR"), false);
        QUnistreamProvider p;
        for (const bool isReturn : {false, true}) {
            const auto rec = isReturn ? p.generateTaskReturnById(7, QString(), QString(), true)
                                      : p.generateSaleTaskById(7, QString(), QString(), true);
            // 1000000 RUB is 100000000 kopecks and the 100000 commission 10000000; with no agent
            // share the total is 110000000.
            QVERIFY2(rec.command.contains(QStringLiteral("\nsmde;Денежный перевод;100000000;")), qPrintable(rec.command));
            QVERIFY(rec.command.contains(QStringLiteral("\nsmde;Комиссия за денежный перевод;10000000;")));
            QVERIFY(rec.command.contains(QStringLiteral("\ntmde;110000000;")));
            QVERIFY(rec.command.contains(QStringLiteral(" 1000000RUB#")));
        }
        // The slip copy shows the plain amount as well.
        QVERIFY(p.generateSlipById(7, QString(), QString()).command.contains(QStringLiteral(" 1000000RUB\n")));
    }

    // Kopecks do not wrap at 32 bits, in fiscal tasks and copies alike. The
    // agent's share keeps its kopecks: 644245.095 rounds to 644245.10.
    void amountsPast32Bits()
    {
        Transfer big;
        big.id = 3001;
        // 42949673 RUB is 4294967300 kopecks, past 2^32 = 4294967296; the commission 21474837.5
        // gives 2147483750.
        big.amount = 42949673;
        big.commission = 21474837.5;
        QVERIFY2(m_db->addTransfer(big), qPrintable(m_db->lastError()));
        const auto drop =
            qScopeGuard([this] { m_db->exec(QStringLiteral("DELETE FROM TRANSFER WHERE TRANSFER_ID=3001")); });
        QUnistreamProvider p;
        for (const bool isReturn : {false, true}) {
            const auto task = [&](bool fiscal) {
                return isReturn ? p.generateTaskReturnById(3001, QString(), QString(), fiscal)
                                : p.generateSaleTaskById(3001, QString(), QString(), fiscal);
            };
            const auto fiscal = task(true);
            // The agent's 1.5% of 42949673 gives 64424510 kopecks, and the total is 4294967300 +
            // 2147483750 + 64424510 = 6506875560.
            for (const QString &line : {QStringLiteral("\nsmde;Денежный перевод;4294967300;"),
                                        QStringLiteral("\nsmde;Комиссия за денежный перевод;2147483750;"),
                                        QStringLiteral("\nsmde;Комиссия агента;64424510;"),
                                        QStringLiteral("\ntmde;6506875560;")})
                QVERIFY2(fiscal.command.contains(line), qPrintable(line + " not in\n" + fiscal.command));
            QCOMPARE(fiscal.summa, 65068755.6);
            // Receipt texts show the rounded share for both the fiscal task and the copy.
            for (const QString &text : {fiscal.command, task(false).command}) {
                QVERIFY(text.contains(QStringLiteral(" 42949673RUB#")));
                QVERIFY(text.contains(QStringLiteral("Комиссия агента:#kkm_br# 644245.1 RUB#")));
                QVERIFY2(text.contains(QStringLiteral("ИТОГО: 65068755.6 RUB#")), qPrintable(text));
            }
        }
    }

    // Amounts the register must not take: the fiscal task is refused with
    // the reason for the cashier. A copy registers nothing and is printed as
    // always, and the scan journals the transfer all the same.
    void refusedFiscalTask_data()
    {
        QTest::addColumn<double>("amount");
        QTest::addColumn<double>("commission");
        QTest::addColumn<QString>("reason");
        QTest::newRow("negative commission") << 1000.0 << -0.5
                                             << "сумма «Комиссия за денежный перевод» отрицательная (-0.50)";
        // Three refusals: a negative sum, one sum over the register's limit, and a total over it;
        // in the last row 9999999999.99 + 50 + a 1.5% agent share of 150000000.00 =
        // 10150000049.99.
        QTest::newRow("amount beyond the register")
            << 10000000000.0 << 50.0 << "сумма «Денежный перевод» больше 9 999 999 999,99 (10000000000)";
        // The largest amount itself may be registered, not with the commissions on top.
        QTest::newRow("total beyond the register")
            << 9999999999.99 << 50.0 << "итог чека больше 9 999 999 999,99 (10150000049.99)";
    }

    void refusedFiscalTask()
    {
        QFETCH(double, amount);
        QFETCH(double, commission);
        QFETCH(QString, reason);
        Transfer t;
        t.id = 3002;
        t.amount = amount;
        t.commission = commission;
        QVERIFY2(m_db->addTransfer(t), qPrintable(m_db->lastError()));
        const auto drop =
            qScopeGuard([this] { m_db->exec(QStringLiteral("DELETE FROM TRANSFER WHERE TRANSFER_ID=3002")); });
        QUnistreamProvider p;

        // Both fiscal prints fail with the reason and write no task file.
        const TaskExport::Result sale = p.printSaleCheck(3002, true, false, QString(), QString(), "sale-refused.txt");
        QCOMPARE(sale.outcome, TaskExport::Outcome::Failed);
        QCOMPARE(sale.reason, reason);
        const TaskExport::Result ret = p.printReturnSaleCheck(3002, true, QString(), QString(), "return-refused.txt");
        QCOMPARE(ret.outcome, TaskExport::Outcome::Failed);
        QCOMPARE(ret.reason, reason);
        QVERIFY(!QFile::exists(taskDir() + QStringLiteral("/sale-refused.txt")));
        QVERIFY(!QFile::exists(taskDir() + QStringLiteral("/return-refused.txt")));

        // A copy of the same transfer is still sent, with no reason.
        const TaskExport::Result copy = p.printSaleCheck(3002, false, false, "M", "N", "sale-copy.txt");
        QCOMPARE(copy.outcome, TaskExport::Outcome::Sent);
        QVERIFY(copy.reason.isEmpty());

        set(QStringLiteral("Base/startSlipNum"), 3001);
        // From 3001 the scan meets only 3002 and stores it with the copy text.
        ScanRecorder rec(p);
        p.scan();
        QCOMPARE(rec.events, expectedScan({3002}));
        QCOMPARE(rec.records.first().command, p.generateSaleTaskById(3002, QString(), QString(), false).command);
    }

    void operationAndReason_data()
    {
        QTest::addColumn<quint64>("id");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("reason");
        // The transfer type picks the operation: 0 a standard transfer, 100 a top-up, 300 a
        // universal payment, and transfer 4's type 200 falls to the rest.
        QTest::newRow("type 0, no reason") << quint64(1)
                                           << "Стандартный денежный перевод между физическими лицами" << QString();
        // Transfer 2's comment becomes the reason, with the quotes and the semicolon removed.
        QTest::newRow("type 100, reason cleaned") << quint64(2)
                                                  << "Пополнение банковского счета или электронного кошелька"
                                                  << "Оплата долга по договору";
        QTest::newRow("type 300") << quint64(3) << "Универсальный банковский платеж" << QString();
        QTest::newRow("any other type") << quint64(4) << "Оплата услуг" << QString();
    }

    void operationAndReason()
    {
        QFETCH(quint64, id);
        QFETCH(QString, operation);
        QFETCH(QString, reason);
        QUnistreamProvider p;
        const auto sale = p.generateSaleTaskById(id, QString(), QString(), true);
        QCOMPARE(sale.operation, operation);
        // The operation goes in wrapped the same way as in saleFiscalTask.
        QVERIFY(sale.command.contains(Kkm::wrapKkmText(QLatin1Char(' ') + operation, 34)));
        // The reason block appears on receipt and slip only when there is a reason.
        QCOMPARE(sale.command.contains(QStringLiteral("ОСНОВАНИЕ:")), !reason.isEmpty());
        const QString slip = p.generateSlipById(id, QString(), QString()).command;
        QCOMPARE(slip.contains(QStringLiteral("<b>ОСНОВАНИЕ:</b>")), !reason.isEmpty());
        if (!reason.isEmpty()) {
            QVERIFY(sale.command.contains(QStringLiteral("ОСНОВАНИЕ:#kkm_br# ") + reason + QStringLiteral("#kkm_br#")));
            QVERIFY(slip.contains(QStringLiteral("<b>ОСНОВАНИЕ:</b>\n</td></tr>\n<tr><td style=\"font-size:10pt;\">\n")
                                  + reason + QStringLiteral("\n</td></tr>")));
        }
    }

    void dirtyTextsAndMissingLookups()
    {
        QUnistreamProvider p;
        // Transfer 5's currency 99 and bank 99 are not in the lookups.
        const auto rec = p.generateSaleTaskById(5, QString(), QString(), true);
        QVERIFY(!rec.command.isEmpty()); // a missing currency or country loses nothing else
        // The missing country leaves empty brackets, and the missing currency leaves an amount
        // with no unit.
        QCOMPARE(rec.fio_from_to, QStringLiteral("Иванов И И () -> Петров П П (Таджикистан)"));
        QVERIFY(rec.command.contains(QStringLiteral("#kkm_br# 1000#kkm_br#")));
        QVERIFY(rec.command.contains(QStringLiteral("СТРАНА: #kkm_br#")));
        QVERIFY(rec.command.contains(QStringLiteral(" Петров Петр Петрович")));
        // Quotes in the names are dropped, so the first line keeps just its two semicolons.
        QVERIFY(!rec.command.contains(QLatin1Char('"')));
        QCOMPARE(rec.command.section(QLatin1Char('\n'), 0, 0).count(QLatin1Char(';')), 2); // "pm;" and its end

        const auto ret = p.generateTaskReturnById(5, QString(), QString(), true);
        // The return's names carry no countries.
        QCOMPARE(ret.fio_from_to, QStringLiteral("Иванов И И -> Петров П П"));
    }

    // Transfer 6 has the texts of transfer 1 with line breaks, commands and
    // markup in them: its tasks have the same command lines, and its slip
    // shows the markup as text.
    void dirtyTextsStayText()
    {
        QUnistreamProvider p;
        const QString mark = QStringLiteral("<s>M");
        const QString num = QStringLiteral("4&5");
        for (const bool fiscal : {true, false}) {
            for (const bool isReturn : {false, true}) {
                // Split into lines so everything after the first pm line can be compared with
                // transfer 1.
                const auto task = [&](quint64 id) {
                    const auto rec = isReturn ? p.generateTaskReturnById(id, mark, num, fiscal)
                                              : p.generateSaleTaskById(id, mark, num, fiscal);
                    return rec.command.split(QLatin1Char('\n'));
                };
                const QStringList clean = task(1);
                const QStringList dirty = task(6);
                QCOMPARE(dirty.mid(1), clean.mid(1));
                QCOMPARE(dirty.first().count(QLatin1Char(';')), 2); // "pm;" and its end
                // \r, \n and tab become spaces and semicolons are dropped, so
                // "Оплата\r\ncut_check;" reads "Оплата  cut_check" and starts no command line.
                for (const QString &piece : {QStringLiteral("ОСНОВАНИЕ:#kkm_br# Оплата  cut_check#kkm_br#"),
                                             QStringLiteral(" Иванов d Иван Иванович#kkm_br#"),
                                             QStringLiteral(" 12&3 #kkm_br#")})
                    QVERIFY2(dirty.first().contains(piece), qPrintable(piece));
            }
        }

        // On the slip <, > and & become entities, both in texts and in the mark and number passed
        // in.
        const QString slip = p.generateSlipById(6, mark, num).command;
        for (const QString &piece :
             {QStringLiteral(" Петров &lt;b&gt;Петр&lt;/b&gt; Петрович\n"), QStringLiteral("<b> 12&amp;3 </b>"),
              QStringLiteral("ФПД:         &lt;s&gt;M\n"), QStringLiteral("ФД №:         4&amp;5\n")})
            QVERIFY2(slip.contains(piece), qPrintable(piece + QStringLiteral("\n--- not in ---\n") + slip));
        QVERIFY(!slip.contains(QStringLiteral("<b>Петр")));
        QVERIFY(!slip.contains(QStringLiteral("<s>")));
    }

    void copiesAndReturns()
    {
        set(QStringLiteral("SlipPrint/SNKKT"), QStringLiteral("000123"));
        set(QStringLiteral("SlipPrint/INN"), QStringLiteral("7700000000"));
        QUnistreamProvider p;

        // A copy registers nothing (no b;, smde or tmde) but carries the passed fiscal number and
        // mark, with SNKKT and INN from settings.
        const QString saleCopy = p.generateSaleTaskById(1, QStringLiteral("MARK7"), QStringLiteral("42"), false).command;
        QVERIFY(!saleCopy.contains(QStringLiteral("\nb;")));
        QVERIFY(!saleCopy.contains(QStringLiteral("smde;")));
        QVERIFY(!saleCopy.contains(QStringLiteral("tmde;")));
        QVERIFY(saleCopy.contains(QStringLiteral("\npm;ФД: 42  ФП: MARK7#kkm_br#РНККМ: 000123  ИНН: 7700000000#kkm_br#")));
        // The copy ends at the cut, with no d; or get_fiscal_mark.
        QVERIFY(saleCopy.endsWith(QStringLiteral("#kkm_br#;\ncut_check;")));

        const QString retFiscal = p.generateTaskReturnById(1, QStringLiteral("X"), QStringLiteral("Y"), true).command;
        QVERIFY(retFiscal.startsWith(QStringLiteral("pm;КАССОВЫЙ ЧЕК ВОЗВРАТА № 1#kkm_br#")));
        // A return opens with b;1;; where a sale has b;0;;1;.
        QVERIFY(retFiscal.contains(QStringLiteral(";\nb;1;;\nsmde;Денежный перевод;100000;1000;4;0\n")));
        QVERIFY(!retFiscal.contains(QStringLiteral("ФП:"))); // fiscal data only in copies
        QVERIFY(retFiscal.endsWith(QStringLiteral("cut_check;\nd;\nget_fiscal_mark;0;")));

        const QString retCopy = p.generateTaskReturnById(1, QStringLiteral("MARK7"), QStringLiteral("42"), false).command;
        QVERIFY(!retCopy.contains(QStringLiteral("smde;")));
        // A return copy puts a blank pm line before the fiscal data.
        QVERIFY(retCopy.contains(QStringLiteral("\npm; #kkm_br# #kkm_br# ;\npm;ФД: 42  ФП: MARK7#kkm_br#")));
        QVERIFY(retCopy.endsWith(QStringLiteral("cut_check;\nd;")));

        // An unknown transfer gives an empty command.
        QVERIFY(p.generateSaleTaskById(123456, QString(), QString(), true).command.isEmpty());
    }

    void slip_data()
    {
        QTest::addColumn<QString>("fMark");
        QTest::addColumn<bool>("fiscalRows");
        QTest::newRow("before the fiscal receipt") << QString() << false;
        QTest::newRow("with its fiscal data") << QStringLiteral("MARK7") << true;
    }

    void slip()
    {
        QFETCH(QString, fMark);
        QFETCH(bool, fiscalRows);
        set(QStringLiteral("Slip/comission"), 2);
        set(QStringLiteral("Slip/printComissionOnFR"), false);
        set(QStringLiteral("SlipPrint/Kassir"), QStringLiteral("Сидорова"));
        QUnistreamProvider p;

        // Commission 2 gives the slip a 20 RUB share and a total of 1000 + 50 + 20 = 1070, while
        // the fiscal task, with printComissionOnFR off, totals 105000 kopecks.
        const QString html = p.generateSlipById(1, fMark, QStringLiteral("42")).command;
        const QString r10 = QStringLiteral("<tr><td style=\"font-size:10pt;\">\n");
        QVERIFY(html.startsWith(QStringLiteral("<html><body margins=\"0\"  width=\"100%\" >\n<br />\n<table ")));
        QVERIFY(html.contains(QStringLiteral("<tr><td style=\"font-size:12pt;\"   align=\"center\">\n"
                                             "<b>КАССОВЫЙ ЧЕК №1</b>\n</td></tr>")));
        // The slip always shows the agent's share, charged on the register or not.
        QVERIFY(html.contains(r10 + QStringLiteral(" 20 RUB\n</td></tr>")));
        QVERIFY(html.contains(QStringLiteral("<b>ИТОГО:</b> 1070 RUB")));
        QVERIFY(html.contains(r10 + QStringLiteral(" Таджикистан</font>\n</td></tr>")));
        QVERIFY(html.contains(QStringLiteral("<tr><td style=\"font-size:8pt;\" align=\"center\">\n"
                                             "Условие два\n</td></tr>")));
        // Cashier and fiscal rows appear only when a fiscal mark is given.
        QCOMPARE(html.contains(QStringLiteral("Кассир:      Сидорова")), fiscalRows);
        QCOMPARE(html.contains(QStringLiteral("ФПД:         MARK7\n</td></tr>\n<tr><td style=\"font-size:8pt;\">\n"
                                              "ФД №:         42\n</td></tr>\n</table>")),
                 fiscalRows);
        QVERIFY(html.endsWith(QStringLiteral("</table><br /><br /></body></html>")));
        QVERIFY(p.generateSaleTaskById(1, QString(), QString(), true)
                    .command.contains(QStringLiteral("\ntmde;105000;")));

        // The task: one line of URL-safe Base64 of the UTF-8 page.
        const QString name = QStringLiteral("slip-test.txt");
        p.printSlipSaleCheck(1, fMark, QStringLiteral("42"), name);
        QFile f(taskDir() + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray task = f.readAll();
        QVERIFY(task.startsWith("printSlip;"));
        QVERIFY(task.endsWith(";\n"));
        QCOMPARE(task.count('\n'), 1);
        // Strips the 10 characters of "printSlip;" and the 2 of ";\n".
        const QByteArray b64 = task.mid(10, task.size() - 12);
        QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(b64, QByteArray::Base64UrlEncoding)), html);
    }

    // Whole pages, byte for byte: the print server and stored pages rely on them.
    void slipWholePage_data()
    {
        QTest::addColumn<quint64>("id");
        QTest::addColumn<QString>("fMark");
        QTest::addColumn<QString>("fNum");
        QTest::addColumn<QString>("page");
        QTest::newRow("no fiscal data") << quint64(1) << QString() << QStringLiteral("42") << "slip-1.html";
        QTest::newRow("reason, fiscal data") << quint64(2) << "MARK7" << "42" << "slip-2.html";
        QTest::newRow("markup in texts") << quint64(6) << "<s>M" << "4&5" << "slip-6.html";
        QTest::newRow("unknown transfer") << quint64(123456) << "M" << QString() << "slip-unknown.html";
    }

    void slipWholePage()
    {
        QFETCH(quint64, id);
        QFETCH(QString, fMark);
        QFETCH(QString, fNum);
        QFETCH(QString, page);
        set(QStringLiteral("SlipPrint/User"), QStringLiteral("ООО \"Агент & К\""));
        set(QStringLiteral("SlipPrint/Kassir"), QStringLiteral("Сидорова"));
        set(QStringLiteral("SlipPrint/INN"), QStringLiteral("7700000000"));
        set(QStringLiteral("SlipPrint/SNKKT"), QStringLiteral("000123"));
        QUnistreamProvider p;
        const QByteArray html = p.generateSlipById(id, fMark, fNum).command.toUtf8();
        // Pages kept as test data; markup in texts and an unknown transfer have pages too.
        QFile f(QStringLiteral(TELVIR_TEST_DATA "/unistream/") + page);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
        QCOMPARE(html, f.readAll());
    }

    void printSlotsWriteTasks()
    {
        QUnistreamProvider p;
        const TaskExport::Result sale =
            p.printSaleCheck(1, true, false, QString(), QString(), QStringLiteral("sale-a.txt"));
        const TaskExport::Result ret =
            p.printReturnSaleCheck(2, false, QStringLiteral("M"), QStringLiteral("N"), QStringLiteral("return-b.txt"));
        QCOMPARE(sale.outcome, TaskExport::Outcome::Sent);
        QCOMPARE(ret.outcome, TaskExport::Outcome::Sent);
        // A transfer the database does not have gives no (empty) task.
        QCOMPARE(p.printSaleCheck(987654, true, false, QString(), QString(), QStringLiteral("sale-none.txt")).outcome,
                 TaskExport::Outcome::Failed);
        QCOMPARE(p.printReturnSaleCheck(987654, true, QString(), QString(), QStringLiteral("return-none.txt")).outcome,
                 TaskExport::Outcome::Failed);
        QVERIFY(!QFile::exists(taskDir() + QStringLiteral("/sale-none.txt")));
        QVERIFY(!QFile::exists(taskDir() + QStringLiteral("/return-none.txt")));
        // Each written file must equal the generated command in UTF-8: a fiscal sale and a copy of
        // a return.
        for (const auto &c : {qMakePair(sale.path, p.generateSaleTaskById(1, {}, {}, true)),
                              qMakePair(ret.path,
                                        p.generateTaskReturnById(2, QStringLiteral("M"), QStringLiteral("N"), false))}) {
            QFile f(c.first);
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
            QCOMPARE(f.readAll(), c.second.command.toUtf8());
        }
        // Paths are the task folder plus the given name.
        QCOMPARE(sale.path, taskDir() + QStringLiteral("/sale-a.txt"));
        QCOMPARE(ret.path, taskDir() + QStringLiteral("/return-b.txt"));
    }

    // In FTP mode the cashier of the transfer picks the folder.
    void cashierFolders_data()
    {
        QTest::addColumn<bool>("splitKassir");
        QTest::addColumn<int>("userId");
        QTest::addColumn<bool>("fiscal");
        QTest::addColumn<QString>("folder");
        // Transfer 1000 is cashier 2's. With split folders a fiscal task goes to Base/userId's
        // folder 0 and a copy to the transfer's cashier; with one folder, userId 0 uses the
        // transfer's cashier and a set userId uses its own.
        QTest::newRow("split, fiscal") << true << 0 << true << "/0/";
        QTest::newRow("split, copy") << true << 0 << false << "/2/";
        QTest::newRow("one folder, any cashier") << false << 0 << true << "/2/";
        QTest::newRow("one folder, fixed cashier") << false << 7 << true << "/7/";
    }

    void cashierFolders()
    {
        QFETCH(bool, splitKassir);
        QFETCH(int, userId);
        QFETCH(bool, fiscal);
        QFETCH(QString, folder);
        set(QStringLiteral("Ftp/isUseFtp"), true);
        set(QStringLiteral("Base/splitKassir"), splitKassir);
        set(QStringLiteral("Base/userId"), userId);
        // Nobody listens there: the task is staged, its stored path is all that counts.
        set(QStringLiteral("Ftp/vFtpPort"), TestServices::freePort());
        QUnistreamProvider p;
        const TaskExport::Result r = p.printSaleCheck(1000, fiscal, false, QString(), QString(), QStringLiteral("x.txt"));
        // Waiting, not Sent, and the returned path is the folder followed by the name, as in
        // "/2/x.txt".
        QCOMPARE(r.outcome, TaskExport::Outcome::Waiting);
        QCOMPARE(r.path, folder + QStringLiteral("x.txt"));
    }

    void databaseUnreachable()
    {
        set(QStringLiteral("Base/pathDB"), m_dir.filePath(QStringLiteral("missing.fdb")));
        QUnistreamProvider p;
        ScanRecorder rec(p);
        p.scan();
        // A scan on a missing database emits one error and then finishes, with no N.
        QCOMPARE(rec.events, QStringList({QStringLiteral("E"), QStringLiteral("F")}));
        QCOMPARE(p.getKassirName(1), QStringLiteral("Ошибка БД"));
        // Lookups fall back on failure: max id 0, cashier 0, an empty task, and the provider stays
        // closed.
        QCOMPARE(p.getMaxIdFromMainDB(0), quint64(0));
        QCOMPARE(p.cashierIdForTransfer(1), 0);
        QVERIFY(p.generateTaskReturnById(1, QString(), QString(), true).command.isEmpty());
        QVERIFY(!p.isOpen());
    }

    // The connection dies in the middle of a scan: the transfers not read yet
    // are not handed on, and the next scan takes them up, so every transfer
    // is stored exactly once, in order. More transfers than the client
    // fetches from the server at once, so that the scan's statement meets
    // the loss.
    void connectionLostDuringScan()
    {
        QVector<Transfer> list;
        QList<quint64> all;
        // Ids 2001 to 3500 in order, all with default fields.
        for (quint64 id = 2001; id <= 3500; ++id) {
            Transfer t;
            t.id = id;
            list << t;
            all << id;
        }
        QVERIFY2(m_db->addTransfers(list), qPrintable(m_db->lastError()));
        const auto drop =
            qScopeGuard([this] { m_db->exec(QStringLiteral("DELETE FROM TRANSFER WHERE TRANSFER_ID > 2000")); });
        set(QStringLiteral("Base/startSlipNum"), 2000);

        QUnistreamProvider p;
        ScanRecorder rec(p, [this](quint64 id) {
            // Dropping the connections while 2002 is stored cuts the scan's open statement.
            if (id == 2002) // the provider's connection among them
                QVERIFY2(m_db->dropOtherConnections(), qPrintable(m_db->lastError()));
        });
        p.scan();
        QList<quint64> first;
        for (const auto &r : qAsConst(rec.records))
            first << r.tr_id;
        // Some but not all transfers were stored before the loss, and startSlipNum holds the last
        // one.
        QVERIFY2(first.size() >= 2 && first.size() < all.size(), qPrintable(QString::number(first.size())));
        QCOMPARE(rec.events, expectedScan(first));
        QCOMPARE(XSettings().startSlipNum, int(first.last()));
        rec.events.clear();
        p.scan();
        // The second scan stores exactly the rest, ending at 3500.
        QCOMPARE(rec.events, expectedScan(all.mid(first.size())));
        QCOMPARE(XSettings().startSlipNum, 3500);
    }
};

QTEST_GUILESS_MAIN(TestUnistream)
#include "tst_unistream.moc"
