/*
 * A Qt Test suite for LocalJournal, the SQLite journal of transfers and their fiscal receipts,
 * checked through its return values, its signals, its log output and the database file itself.
 * initTestCase points the home folder at a temporary directory, and init deletes the journal file
 * before every test, so each test starts with an empty table whose row ids begin at 1. LogCapture
 * records Qt log lines for the lifetime of one object. record() builds a fixed transfer. cell()
 * and execOnFile() open a separate connection to the file, so what they see is only what the
 * journal has committed. deliverSale() runs a receipt from begin to Delivered.
 */
#include "common/testservices.h"
#include "journal/localjournal.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Collects log lines ("C: text" for critical, "D: text" for debug) while alive.
class LogCapture
{
public:
    // The storage is static because a Qt message handler is a plain function with no object to
    // hold state. The previous handler is saved so that the destructor can put it back.
    LogCapture() { s_previous = qInstallMessageHandler(&LogCapture::handler); }
    ~LogCapture()
    {
        // Restoring the handler before clearing the lines means no message can arrive after the
        // clear, so the next capture starts empty.
        qInstallMessageHandler(s_previous);
        QMutexLocker lock(&s_mutex);
        s_lines.clear();
    }
    QStringList lines() const
    {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }
    // The tag prefix is what the handler wrote, so this keeps only the critical messages.
    QStringList critical() const { return lines().filter(QRegularExpression(QStringLiteral("^C: "))); }

private:
    // Every message type other than critical is tagged "D: ", including warnings and info. The
    // lock is there because Qt calls the handler on whichever thread logs.
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &msg)
    {
        QMutexLocker lock(&s_mutex);
        s_lines << (type == QtCriticalMsg ? QStringLiteral("C: ") : QStringLiteral("D: ")) + msg;
    }
    static QMutex s_mutex;
    static QStringList s_lines;
    static QtMessageHandler s_previous;
};
QMutex LogCapture::s_mutex;
QStringList LogCapture::s_lines;
QtMessageHandler LogCapture::s_previous = nullptr;

// The command and alter_control texts embed trId, so rows stored from different ids can be told
// apart. The amount, names, date and operation are the same in every row. Most tests keep the
// default provider, and a few pass another one.
QProvider::transactionInfo record(quint64 trId, const QString &provider = QStringLiteral("Unistream"))
{
    QProvider::transactionInfo t;
    t.command = QStringLiteral("smde;1;Перевод;%1;\n").arg(trId);
    t.tr_id = trId;
    t.summa = 1500.25;
    t.fio_from_to = QStringLiteral("Иванов И. -> Петров П.");
    t.alter_control = QStringLiteral("CN-%1").arg(trId);
    t.datetime = QDateTime(QDate(2024, 5, 1), QTime(10, 15, 30));
    t.provider = provider;
    t.operation = QStringLiteral("Выдача");
    return t;
}

// Reads the journal file through a connection of its own, as another program would.
QVariant cell(int id, const QString &column)
{
    // The database handle and the query live in an inner scope so that both are destroyed before
    // removeDatabase; otherwise Qt reports the connection as still in use. column is spliced into
    // the SQL text, so callers can also pass an expression such as typeof(tr_id).
    const QString name = QStringLiteral("probe");
    QVariant value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(LocalJournal::databasePath());
        db.open();
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT %1 FROM transactions WHERE id=:id").arg(column));
        q.bindValue(QStringLiteral(":id"), id);
        // A missing row or a failed query leaves value invalid. A SQL NULL gives a null QVariant.
        // Both read as an empty string through toString().
        if (q.exec() && q.next())
            value = q.value(0);
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}

// Runs one statement on the file outside the journal. A failing QVERIFY here returns from this
// helper only, and the calling test goes on.
void execOnFile(const QString &sql)
{
    const QString name = QStringLiteral("probe");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(LocalJournal::databasePath());
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
    }
    QSqlDatabase::removeDatabase(name);
}

// A fiscal sale receipt of row id delivered as task; its receipt id.
int deliverSale(LocalJournal &j, int id, const QString &task)
{
    // The receipt is opened for row id with kind "sale" and false as the last argument, then
    // finished as Delivered under the same task name.
    const int receipt = j.beginReceipt(id, QStringLiteral("sale"), task, false);
    j.finishReceipt(receipt, LocalJournal::ReceiptState::Delivered, task);
    return receipt;
}

} // namespace

// Each private slot is one test, run in order of declaration between initTestCase and
// cleanupTestCase, with init before each.
class TestJournal : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;
    // HOME as it was before the run, put back by cleanupTestCase.
    QByteArray m_oldHome;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Saved before useHome changes the home folder for the rest of the run.
        m_oldHome = qgetenv("HOME");
        TestServices::useHome(m_home.path());
    }
    void cleanupTestCase() { qputenv("HOME", m_oldHome); }
    // Each test starts with no journal file, so the first stored row gets id 1.
    void init() { QFile::remove(LocalJournal::databasePath()); }

    void openCreatesJournalUnderFreshNames()
    {
        LogCapture log;
        LocalJournal a;
        LocalJournal b;
        QVERIFY(a.isOpen());
        QVERIFY(b.isOpen());
#ifdef Q_OS_WIN
        const QString home = QDir::homePath(); // the user's profile
#else
        const QString home = m_home.path();
#endif
        QCOMPARE(LocalJournal::databasePath(), home + QStringLiteral("/Zavez/db_local.sqlite"));
        QVERIFY(QFile::exists(LocalJournal::databasePath()));
        const QRegularExpression form(QStringLiteral("^LOCAL\\d+$"));
        QVERIFY(form.match(a.connectionName()).hasMatch());
        QVERIFY(form.match(b.connectionName()).hasMatch());
        QVERIFY(a.connectionName() != b.connectionName());
        // Reopening an existing journal takes well under a millisecond.
        std::vector<std::unique_ptr<LocalJournal>> more;
        QSet<QString> names{a.connectionName(), b.connectionName()};
        // These 20 objects plus a and b give the 22 distinct names counted below.
        for (int i = 0; i < 20; ++i) {
            more.push_back(std::make_unique<LocalJournal>());
            names.insert(more.back()->connectionName());
        }
        QCOMPARE(names.size(), 22);
        // Creating the table is logged at debug level, not as an error.
        QVERIFY(log.lines().contains(QStringLiteral("D: Create table")));

        QSqlQuery q(QSqlDatabase::database(a.connectionName()));
        QVERIFY(q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next());
        // Survives a crash, and waits for another connection's write.
        QCOMPARE(q.value(0).toString(), QStringLiteral("wal"));
        QVERIFY(q.exec(QStringLiteral("PRAGMA synchronous")) && q.next());
        // A value of 1 is SQLite's NORMAL synchronous level.
        QCOMPARE(q.value(0).toInt(), 1);
        QVERIFY(q.exec(QStringLiteral("PRAGMA busy_timeout")) && q.next());
        QCOMPARE(q.value(0).toInt(), LocalJournal::defaultBusyTimeoutMs);
    }

    // Reopening a journal that has rows keeps them, continues the ids and logs the existing index
    // only once, at debug level.
    void secondStartKeepsRowsAndOnlyLogsTheIndex()
    {
        {
            // The inner scope closes the first journal before the second one opens.
            LocalJournal first;
            QCOMPARE(first.storeTransaction(record(1)), 1);
            QCOMPARE(first.storeTransaction(record(2)), 2);
        }
        LogCapture log;
        LocalJournal second;
        // An index that is already there is no failure: debug, not critical.
        QVERIFY(log.critical().isEmpty());
        const QStringList index = log.lines().filter(QStringLiteral("trans_id_desc already exists"));
        // Exactly one such line, beginning with the debug tag and the journal's create-failure
        // text.
        QCOMPARE(index.size(), 1);
        QVERIFY(index[0].startsWith(QStringLiteral("D: Не могу создать таблицу в локальной базе данных! \"")));
        QCOMPARE(second.getCountTransactions(), 2);
        QCOMPARE(second.storeTransaction(record(3)), 3);
    }

    // When the open fails, every operation gives an empty result: an empty string, -1, 0 or an
    // empty list. Each operation also tries to open again and reports the failure through
    // sigErrorMessage.
    void openFailureIsReportedAndOperationsReturnEmpty()
    {
        // A plain file where the journal folder goes: the open fails.
        TestServices::blockJournalFolder();

        LogCapture log;
        auto j = std::make_unique<LocalJournal>();
        // The constructor's attempt happens before a spy can listen; count the later ones.
        QSignalSpy errors(j.get(), &LocalJournal::sigErrorMessage);
        QVERIFY(!j->isOpen());
        QCOMPARE(j->getFiskalMark(1), QString());
        QCOMPARE(j->storeTransaction(record(1)), -1);
        QCOMPARE(j->getCountTransactions(), 0);
        QVERIFY(j->getFiskalCheckFNames().isEmpty());
        // The home folder is usable again from here, which is what lets the final store succeed.
        TestServices::useHome(m_home.path());

        // The four operations above produced one message each. The constructor's message came
        // before the spy and is not counted.
        QCOMPARE(errors.size(), 4);
        QCOMPARE(errors[0][0].toString(), QStringLiteral("Не могу подключиться к локальной базе чеков! Проверьте доступ."));
        const QStringList critical = log.critical();
        QVERIFY(critical.contains(QStringLiteral("C: Не могу подключиться к локальной базе данных чеков!")));
        // A getFiskalMark that cannot connect logs a critical line with the numbered error 1.
        QVERIFY(critical.contains(QStringLiteral("C: QString QUnistreamDB::getFiskalMark(int)  Ошибка 1")));

        // Every operation tries again: with the home usable the same object works.
        QCOMPARE(j->storeTransaction(record(7)), 1);
    }

    // Checks the value stored in each column of a new row, and that the fiscal columns start as
    // NULL.
    void storeTransactionWritesEveryColumn()
    {
        LocalJournal j;
        // 4000000001 is above the signed 32-bit maximum of 2147483647. The typeof check proves the
        // value is kept as a SQLite integer, not as text and not cut down.
        QProvider::transactionInfo t = record(4000000001ULL, QStringLiteral("Contact"));
        t.command = QStringLiteral("<RESPONSE a=\"1\"/>");
        QCOMPARE(j.storeTransaction(t), 1);
        QCOMPARE(j.storeTransaction(record(2)), 2);

        QCOMPARE(cell(1, QStringLiteral("tr_id")).toULongLong(), 4000000001ULL);
        QCOMPARE(cell(1, QStringLiteral("typeof(tr_id)")).toString(), QStringLiteral("integer"));
        // The record's time of day is dropped; the column holds the date alone.
        QCOMPARE(cell(1, QStringLiteral("datetime")).toString(), QStringLiteral("2024-05-01"));
        QCOMPARE(cell(1, QStringLiteral("command")).toString(), t.command);
        QCOMPARE(cell(1, QStringLiteral("summa")).toDouble(), 1500.25);
        QCOMPARE(cell(1, QStringLiteral("fio_from_to")).toString(), t.fio_from_to);
        QCOMPARE(cell(1, QStringLiteral("provider")).toString(), QStringLiteral("Contact"));
        QCOMPARE(cell(1, QStringLiteral("operation")).toString(), t.operation);
        QCOMPARE(cell(1, QStringLiteral("alter_control")).toString(), t.alter_control);
        for (const char *column : {"is_printed", "fiskal_check_fname", "fiskal_mark", "fiskal_doc_id"})
            QVERIFY2(cell(1, QLatin1String(column)).isNull(), column);

        QCOMPARE(j.getCommandById(1), t.command);
        // An unknown id gives an empty command.
        QCOMPARE(j.getCommandById(99), QString());
    }

    void transactionWithoutDateIsStillStored()
    {
        // A Contact file with a malformed date gives an invalid date-time, and
        // the file is deleted once read: the row is the only record left of it.
        LocalJournal j;
        QProvider::transactionInfo t = record(5, QStringLiteral("Contact"));
        t.datetime = QDateTime();
        QCOMPARE(j.storeTransaction(t), 1);
        // toString() reads NULL and empty text alike, so either one passes this compare.
        QCOMPARE(cell(1, QStringLiteral("datetime")).toString(), QString());
        QCOMPARE(cell(1, QStringLiteral("tr_id")).toInt(), 5);
    }

    // Both an unknown id and a NULL mark read as empty. Only getFiskalMark's miss on an unknown id
    // logs a critical line (error 2). The existing row logs its empty mark at debug level, and
    // getFiskalDocId logs no critical line in either case.
    void fiskalMarkAndDocIdReads()
    {
        LocalJournal j;
        QCOMPARE(j.storeTransaction(record(1)), 1);
        LogCapture log;
        QCOMPARE(j.getFiskalMark(99), QString());
        QCOMPARE(j.getFiskalMark(1), QString()); // NULL mark
        QCOMPARE(j.getFiskalDocId(99), QString());
        QCOMPARE(j.getFiskalDocId(1), QString());
        // Exactly one critical line, so neither getFiskalDocId call logged one.
        QCOMPARE(log.critical(), QStringList({QStringLiteral("C: QString QUnistreamDB::getFiskalMark(int)  Ошибка 2")}));
        QCOMPARE(log.lines().filter(QStringLiteral("ФП=")),
                 QStringList({QStringLiteral("D: QString QUnistreamDB::getFiskalMark(int)  ФП= \"\"")}));
    }

    // Each row is a value the print server may report. The values must come back exactly as given:
    // zeros are not stripped, letters are kept, "?" stays "?", and quotes are stored as text and
    // never run as SQL.
    void saveFiskalInfoStoresValuesAsReported_data()
    {
        QTest::addColumn<QString>("docId");
        QTest::addColumn<QString>("mark");
        QTest::newRow("leading zeros") << "0042" << "000123";
        QTest::newRow("letters") << "17" << "AB12";
        QTest::newRow("missing attributes") << "?" << "?";
        QTest::newRow("quote in value") << "1\"; DROP TABLE transactions; --" << "1'2";
    }
    // Row 2 waits under a task name. Saving the answer for that name stores the mark and the
    // document id on row 2 only, empties its task name and emits the completion signal once with
    // id 2 and the name.
    void saveFiskalInfoStoresValuesAsReported()
    {
        QFETCH(QString, docId);
        QFETCH(QString, mark);
        const QString name = QStringLiteral("/0/sale-2024-05-01_10_15_30_123.txt");
        LocalJournal j;
        QCOMPARE(j.storeTransaction(record(1)), 1);
        QCOMPARE(j.storeTransaction(record(2)), 2);
        j.setFiskalCheckFName(2, name);
        QCOMPARE(j.getFiskalCheckFNames(), QStringList{name});

        LogCapture log;
        QSignalSpy done(&j, &LocalJournal::sigDataForNonFiskalCheckCompleted);
        j.saveFiskalInfoByCheck(name, docId, mark);
        QVERIFY(log.critical().isEmpty());
        QCOMPARE(done.size(), 1);
        QCOMPARE(done[0][0].toInt(), 2);
        QCOMPARE(done[0][1].toString(), name);
        QCOMPARE(cell(2, QStringLiteral("fiskal_mark")).toString(), mark);
        QCOMPARE(cell(2, QStringLiteral("fiskal_doc_id")).toString(), docId);
        // The name is emptied once the answer is in, which is why the waiting list below is empty.
        QCOMPARE(cell(2, QStringLiteral("fiskal_check_fname")).toString(), QString());
        QCOMPARE(j.getFiskalMark(2), mark);
        QCOMPARE(j.getFiskalDocId(2), docId);
        QVERIFY(cell(1, QStringLiteral("fiskal_mark")).isNull());
        QVERIFY(j.getFiskalCheckFNames().isEmpty());
        // Still two rows, so the SQL text in the "quote in value" row did nothing.
        QCOMPARE(j.getCountTransactions(), 2);
    }

    // A task name matches as a whole and literally: "_" and "%" are no
    // wildcards, and neither a part of a name nor a name that merely
    // contains it is the same task. Answered rows (empty name) stay as they are.
    void saveFiskalInfoMatchesTheWholeName()
    {
        // Six rows wait under names built to catch loose matching. The first save must not reach
        // row 2, which it would if "_" were a wildcard. The second must not reach row 4, which "%"
        // as a wildcard would. The third must not reach row 6, whose name only contains the task
        // name. "sale-1x2" is only part of row 2's name.
        LocalJournal j;
        const QStringList names = {QStringLiteral("/0/sale-1_2.txt"), QStringLiteral("/0/sale-1x2.txt"),
                                   QStringLiteral("/0/sale-100%.txt"), QStringLiteral("/0/sale-1000.txt"),
                                   QStringLiteral("/0/sale-a.txt"), QStringLiteral("/7/copy/0/sale-a.txt")};
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(j.storeTransaction(record(i + 1)), i + 1);
            j.setFiskalCheckFName(i + 1, names[i]);
        }
        QSignalSpy done(&j, &LocalJournal::sigDataForNonFiskalCheckCompleted);

        j.saveFiskalInfoByCheck(QStringLiteral("/0/sale-1_2.txt"), QStringLiteral("1"), QStringLiteral("11"));
        j.saveFiskalInfoByCheck(QStringLiteral("/0/sale-100%.txt"), QStringLiteral("3"), QStringLiteral("33"));
        j.saveFiskalInfoByCheck(QStringLiteral("/0/sale-a.txt"), QStringLiteral("5"), QStringLiteral("55"));
        j.saveFiskalInfoByCheck(QStringLiteral("sale-1x2"), QStringLiteral("7"), QStringLiteral("77"));
        j.saveFiskalInfoByCheck(QStringLiteral("/0/none.txt"), QStringLiteral("9"), QStringLiteral("99"));
        // By this call, rows 1, 3 and 5 already have empty names; their marks staying 11, 33 and
        // 55 below shows that an empty name matches no answered row.
        j.saveFiskalInfoByCheck(QString(""), QStringLiteral("8"), QStringLiteral("88"));

        const QStringList marks = {QStringLiteral("11"), QString(), QStringLiteral("33"),
                                   QString(), QStringLiteral("55"), QString()};
        for (int i = 0; i < marks.size(); ++i)
            QCOMPARE(cell(i + 1, QStringLiteral("fiskal_mark")).toString(), marks[i]);
        // The rows that got no answer are still waiting, listed in row order.
        QCOMPARE(j.getFiskalCheckFNames(), QStringList({names[1], names[3], names[5]}));
        // One signal for each save that found its row, in the order of the calls.
        QCOMPARE(done.size(), 3);
        QCOMPARE(done[0][0].toInt(), 1);
        QCOMPARE(done[1][0].toInt(), 3);
        QCOMPARE(done[2][0].toInt(), 5);
        QCOMPARE(done[2][1].toString(), QStringLiteral("/0/sale-a.txt"));
    }

    // A scan's answers go in together: every row and its receipt get their
    // data, and each row is announced when another reader already sees it.
    void saveFiskalAnswersStoresAllThenAnnounces()
    {
        // Three rows each have a delivered receipt under their own task. Each answer holds the
        // task name, then the document id, then the mark.
        LocalJournal j;
        QVector<LocalJournal::TaskAnswer> answers;
        for (int id = 1; id <= 3; ++id) {
            const QString task = QStringLiteral("/0/sale-%1.txt").arg(id);
            QCOMPARE(j.storeTransaction(record(quint64(id))), id);
            const int receipt = j.beginReceipt(id, QStringLiteral("sale"), task, true);
            QVERIFY(j.finishReceipt(receipt, LocalJournal::ReceiptState::Delivered, task));
            answers.append({task, QString::number(100 + id), QString::number(9000 + id)});
        }
        QStringList seen; // the mark another connection reads at each announcement
        // cell() reads through its own connection, so the mark it sees at each signal shows the
        // row was already committed when the signal was emitted.
        connect(&j, &LocalJournal::sigDataForNonFiskalCheckCompleted, this,
                [&seen](int id, const QString &) { seen << cell(id, QStringLiteral("fiskal_mark")).toString(); });

        j.saveFiskalAnswers(answers);

        QCOMPARE(seen, QStringList({"9001", "9002", "9003"}));
        QVERIFY(j.getFiskalCheckFNames().isEmpty());
        for (int id = 1; id <= 3; ++id) {
            QCOMPARE(cell(id, QStringLiteral("fiskal_doc_id")).toString(), QString::number(100 + id));
            // The row's receipt moves to Answered and carries the same mark and document id as the
            // row.
            const LocalJournal::Receipt r = j.receipts(id).first();
            QCOMPARE(r.state, LocalJournal::ReceiptState::Answered);
            QCOMPARE(r.fiscalMark, QString::number(9000 + id));
            QCOMPARE(r.fiscalDocId, QString::number(100 + id));
        }
    }

    // Answers are awaited for fiscal receipts delivered or taken within the
    // wait, whose row still waits under their task name.
    void awaitedTasksAreTheRecentUnansweredOnes()
    {
        // Of six rows, three tasks are awaited: the delivered one, the taken one, and return.txt,
        // the task that row 5 now waits under. Not awaited: the overdue one, the answered one,
        // replaced.txt (whose row waits under another name) and old.txt (delivered long before the
        // 60000 ms wait).
        LocalJournal j;
        using State = LocalJournal::ReceiptState;
        const auto deliver = [&j](int id, const QString &task) { return deliverSale(j, id, task); };
        for (int id = 1; id <= 6; ++id)
            QCOMPARE(j.storeTransaction(record(quint64(id))), id);
        deliver(1, QStringLiteral("/0/delivered.txt"));
        j.setReceiptState(deliver(2, QStringLiteral("/0/taken.txt")), State::Taken);
        j.setReceiptState(deliver(3, QStringLiteral("/0/overdue.txt")), State::Overdue);
        deliver(4, QStringLiteral("/0/answered.txt"));
        j.saveFiskalInfoByCheck(QStringLiteral("/0/answered.txt"), QStringLiteral("1"), QStringLiteral("2"));
        deliver(5, QStringLiteral("/0/replaced.txt"));
        deliver(5, QStringLiteral("/0/return.txt")); // the row now waits for this one
        const int old = deliver(6, QStringLiteral("/0/old.txt"));
        // delivered is held as ISO text with milliseconds. A fixed past time puts this receipt far
        // outside the wait.
        execOnFile(QStringLiteral("UPDATE receipts SET delivered='2024-05-01T10:15:30.000' WHERE id=%1").arg(old));

        QCOMPARE(j.awaitedTasks(60000), QStringList({QStringLiteral("/0/delivered.txt"), QStringLiteral("/0/taken.txt"),
                                                     QStringLiteral("/0/return.txt")}));
    }

    // What one answer scan saw of many unanswered tasks goes in together:
    // taken when gone, overdue past the wait, unchanged otherwise.
    void taskProgressOfManyTasksAtOnce()
    {
        // The map tells whether each task file is still there. A task still there within the wait
        // stays Delivered. A task gone within the wait becomes Taken and gets a taken time. Past
        // the wait, a task still there becomes Overdue with the reason that the print server does
        // not take the task, and a task gone becomes Overdue with the reason that the server took
        // it but did not answer.
        LocalJournal j;
        using State = LocalJournal::ReceiptState;
        const auto deliver = [&j](int id, const QString &task) { return deliverSale(j, id, task); };
        for (int id = 1; id <= 5; ++id)
            QCOMPARE(j.storeTransaction(record(quint64(id))), id);
        const int there = deliver(1, QStringLiteral("/0/there.txt"));
        const int gone = deliver(2, QStringLiteral("/0/gone.txt"));
        const int late = deliver(3, QStringLiteral("/0/late.txt"));
        const int lateTaken = deliver(4, QStringLiteral("/0/late-taken.txt"));
        const int other = deliver(5, QStringLiteral("/0/other.txt"));
        execOnFile(QStringLiteral("UPDATE receipts SET delivered='2024-05-01T10:15:30.000' WHERE id IN (%1,%2)")
                       .arg(late)
                       .arg(lateTaken));
        QSignalSpy changed(&j, &LocalJournal::sigNewTransaction);

        j.noteTasksProgress({{QStringLiteral("/0/there.txt"), true},
                             {QStringLiteral("/0/gone.txt"), false},
                             {QStringLiteral("/0/late.txt"), true},
                             {QStringLiteral("/0/late-taken.txt"), false}},
                            60000);

        QCOMPARE(j.receipt(there).state, State::Delivered);
        QCOMPARE(j.receipt(gone).state, State::Taken);
        QVERIFY(j.receipt(gone).taken.isValid());
        QCOMPARE(j.receipt(late).state, State::Overdue);
        QCOMPARE(j.receipt(late).reason, QStringLiteral("сервер печати не берёт задание"));
        QCOMPARE(j.receipt(lateTaken).state, State::Overdue);
        QCOMPARE(j.receipt(lateTaken).reason, QStringLiteral("сервер печати взял задание, но не ответил"));
        // A receipt whose task is not in the map is left unchanged.
        QCOMPARE(j.receipt(other).state, State::Delivered);
        // All four changes together bring one sigNewTransaction.
        QCOMPARE(changed.count(), 1);

        // Nothing new: nothing written, nothing told.
        j.noteTasksProgress({{QStringLiteral("/0/there.txt"), true}, {QStringLiteral("/0/gone.txt"), false}}, 60000);
        QCOMPARE(changed.count(), 1);
    }

    // Rows with a NULL name (row 1) or an empty name (row 3) are left out of the waiting list. The
    // others are returned in row order, whatever the form of their path.
    void checkNamesSkipNullAndEmpty()
    {
        LocalJournal j;
        QVERIFY(j.getFiskalCheckFNames().isEmpty());
        for (int i = 1; i <= 4; ++i)
            j.storeTransaction(record(i));
        LogCapture log;
        j.setFiskalCheckFName(2, QStringLiteral("/0/return-b.txt"));
        j.setFiskalCheckFName(3, QString(""));
        j.setFiskalCheckFName(4, QStringLiteral("C:/tasks/0/sale-d.txt"));
        // Setting a name logs the row id at debug level.
        QVERIFY(log.lines().contains(QStringLiteral("D: void QUnistreamDB::setFiskalCheckFName(int, QString) Id 2")));
        QCOMPARE(j.getFiskalCheckFNames(),
                 QStringList({QStringLiteral("/0/return-b.txt"), QStringLiteral("C:/tasks/0/sale-d.txt")}));
    }

    // Marking a row stores 1, and unmarking it stores the integer 0, not NULL. Each call emits
    // sigNewTransaction.
    void markCheckAsPrinted()
    {
        LocalJournal j;
        j.storeTransaction(record(1));
        QSignalSpy changed(&j, &LocalJournal::sigNewTransaction);
        j.markCheckAsPrinted(1);
        QCOMPARE(cell(1, QStringLiteral("is_printed")).toInt(), 1);
        j.markCheckAsPrinted(1, false);
        // Reading "0" here, not an empty string, shows the column holds 0 rather than NULL.
        QCOMPARE(cell(1, QStringLiteral("is_printed")).toString(), QStringLiteral("0"));
        QCOMPARE(changed.size(), 2);
    }

    // A Contact transfer is found by provider, its number as text and its
    // reason, all as bound values; a missing reason matches a missing one.
    void findTransferByNumberAndReason()
    {
        {
            // Opening and then dropping the index leaves a file without it. The next open must
            // create the index again, as the query below checks.
            LocalJournal old; // a journal of an earlier version: no index for the look-up
            execOnFile(QStringLiteral("DROP INDEX IF EXISTS trans_alter_control"));
        }
        LocalJournal j;
        QSqlQuery index(QSqlDatabase::database(j.connectionName()));
        QVERIFY(index.exec(
            QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='index' AND name='trans_alter_control'")));
        QVERIFY(index.next());

        // The target row's number ends in a quote and its amount is 100.5. Row 1 is another
        // transfer from the same provider, there to be missed. The row stored third has number B-1
        // and a null operation.
        const QString contact = QStringLiteral("Contact");
        const QString reason = QStringLiteral("Перевод");
        QProvider::transactionInfo t = record(0, contact);
        t.alter_control = QStringLiteral("A-12'");
        t.operation = reason;
        t.summa = 100.5;
        j.storeTransaction(record(1, contact));
        const int id = j.storeTransaction(t);
        t.alter_control = QStringLiteral("B-1");
        t.operation = QString();
        const int noReason = j.storeTransaction(t);

        double summa = 0;
        // On a match the row's amount is written through the out pointer.
        QCOMPARE(j.findTransfer(contact, QStringLiteral("A-12'"), reason, &summa), id);
        QCOMPARE(summa, 100.5);
        QCOMPARE(j.findTransfer(contact, QStringLiteral("A-12'"), QStringLiteral("Возврат")), -1);
        // "A-1" is only a prefix of "A-12'", so it does not match.
        QCOMPARE(j.findTransfer(contact, QStringLiteral("A-1"), reason), -1);
        QCOMPARE(j.findTransfer(QStringLiteral("Unistream"), QStringLiteral("A-12'"), reason), -1);
        QCOMPARE(j.findTransfer(contact, QStringLiteral("B-1"), QString()), noReason);
        // Both a null string and an empty string find the row stored with a null operation.
        QCOMPARE(j.findTransfer(contact, QStringLiteral("B-1"), QLatin1String("")), noReason);
    }

    // Rows of a batch reach other connections together at its commit, with
    // the work waiting for them; a store that fails keeps none of them.
    void batchIsKeptWholeOrNotAtAll()
    {
        // Inside a batch, rows are visible on the journal's own connection, as findTransfer shows
        // for row 2, but not to cell()'s connection until commitBatch. afterCommit callbacks wait
        // for the commit, and outside a batch they run at once.
        LocalJournal j;
        QCOMPARE(j.storeTransaction(record(1)), 1);
        int done = 0;
        QVERIFY(j.beginBatch());
        QCOMPARE(j.storeTransaction(record(2)), 2);
        QCOMPARE(j.findTransfer(QStringLiteral("Unistream"), QStringLiteral("CN-2"), QStringLiteral("Выдача")), 2);
        QCOMPARE(j.storeTransaction(record(3)), 3);
        j.afterCommit([&done] { ++done; });
        // The probe connection sees no row 2 yet, so the value is invalid.
        QVERIFY(cell(2, QStringLiteral("tr_id")).isNull()); // not yet for others
        QCOMPARE(done, 0);
        QVERIFY(j.commitBatch());
        QCOMPARE(done, 1);
        QCOMPARE(cell(3, QStringLiteral("tr_id")).toInt(), 3);
        j.afterCommit([&done] { ++done; }); // outside a batch: at once
        QCOMPARE(done, 2);

        QVERIFY(j.beginBatch());
        QCOMPARE(j.storeTransaction(record(4)), 4);
        j.afterCommit([&done] { ++done; });
        QSqlQuery drop(QSqlDatabase::database(j.connectionName()));
        // The drop runs on the journal's own connection, inside the open batch, so a rollback
        // undoes it too.
        QVERIFY(drop.exec(QStringLiteral("DROP TABLE transactions")));
        QCOMPARE(j.storeTransaction(record(5)), -1);
        // Even with the table back, the batch stays failed, so the next store is refused as well.
        j.createTable();
        QCOMPARE(j.storeTransaction(record(6)), -1); // the batch failed with its first failed store
        // The commit fails, and the waiting callback is dropped without running.
        QVERIFY(!j.commitBatch());
        QCOMPARE(done, 2);
        // The rollback restored the dropped table with its three committed rows.
        QCOMPARE(j.getCountTransactions(), 3);
        QCOMPARE(cell(4, QStringLiteral("tr_id")), QVariant());
        // Row 4 was rolled back, so the next store gets id 4 again.
        QCOMPARE(j.storeTransaction(record(7)), 4);
    }

    // Each count announces itself through sigErrorMessage with its number. After clearDB, ids
    // start again at 1.
    void countAndClear()
    {
        LocalJournal j;
        for (int i = 1; i <= 3; ++i)
            j.storeTransaction(record(i));
        QSignalSpy messages(&j, &LocalJournal::sigErrorMessage);
        QCOMPARE(j.getCountTransactions(), 3);
        j.clearDB();
        QCOMPARE(j.getCountTransactions(), 0);
        // Two messages in all, the first reporting 3 and the second 0.
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[0][0].toString(), QStringLiteral("СКАН: 3 транзакций в БД"));
        QCOMPARE(messages[1][0].toString(), QStringLiteral("СКАН: 0 транзакций в БД"));
        QCOMPARE(j.storeTransaction(record(9)), 1);
    }

    // With the table dropped outside the journal, every operation fails and returns its empty
    // value. Only some of them log critical lines, and only the failed count reports through
    // sigErrorMessage.
    void statementsOnAMissingTableFailAndAreLogged()
    {
        LocalJournal j;
        j.storeTransaction(record(1));
        execOnFile(QStringLiteral("DROP TABLE transactions"));

        QSignalSpy messages(&j, &LocalJournal::sigErrorMessage);
        QSignalSpy changed(&j, &LocalJournal::sigNewTransaction);
        QSignalSpy done(&j, &LocalJournal::sigDataForNonFiskalCheckCompleted);
        LogCapture log;
        QCOMPARE(j.getFiskalMark(1), QString());
        QCOMPARE(j.getFiskalDocId(1), QString());
        j.setFiskalCheckFName(1, QStringLiteral("/0/x.txt"));
        j.saveFiskalInfoByCheck(QStringLiteral("/0/x.txt"), QStringLiteral("1"), QStringLiteral("2"));
        j.markCheckAsPrinted(1);
        QCOMPARE(j.getCountTransactions(), 0);
        QCOMPARE(j.storeTransaction(record(2)), -1);
        QCOMPARE(j.getCommandById(1), QString());

        const QStringList c = log.critical();
        // Two lines from getFiskalMark, two from getFiskalDocId, one from setFiskalCheckFName, two
        // from saveFiskalInfoByCheck and one from markCheckAsPrinted. The count, the store and
        // getCommandById add no critical line.
        QCOMPARE(c.size(), 2 + 2 + 1 + 2 + 1);
        QCOMPARE(c[0], QStringLiteral("C: QString QUnistreamDB::getFiskalMark(int)  Ошибка БД"));
        QVERIFY(c[1].contains(QStringLiteral("no such table")));
        QCOMPARE(c[2], QStringLiteral("C: QString QUnistreamDB::getFiskalDocId(int)  Ошибка БД"));
        QVERIFY(c[4].startsWith(QStringLiteral("C: void QUnistreamDB::setFiskalCheckFName(int, QString)   \"")));
        // One statement stores an answer: one failure, told with the statement.
        const QString save = QStringLiteral("C: void QUnistreamDB::saveFiskalInfoByCheck(QString, QString, QString)   ");
        for (int i = 5; i < 7; ++i)
            QVERIFY2(c[i].startsWith(save), qPrintable(c[i]));
        QVERIFY(c[6].contains(QStringLiteral("UPDATE transactions SET fiskal_mark=")));
        QVERIFY(c[7].startsWith(QStringLiteral("C: Не могу отметить чек как проведенный! \"")));
        // One sigNewTransaction despite the failures. The failed save emits no completion signal.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(done.size(), 0);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0][0].toString(), QStringLiteral("Не могу получить количество транзакций в БД"));

        // A clear brings the table back.
        j.clearDB();
        QCOMPARE(j.storeTransaction(record(3)), 1);
    }

    // 105 rows are stored, and the view returns 100 of them, ids 105 down to 6, in 19 columns.
    void viewQueryShowsTheLastHundredNewestFirst()
    {
        LocalJournal j;
        for (int i = 1; i <= 105; ++i)
            j.storeTransaction(record(i));
        QSqlQuery q(QSqlDatabase::database(j.connectionName()));
        QVERIFY(q.exec(LocalJournal::viewQuery()));
        // The transfer's own columns first, then its newest fiscal receipt's.
        QCOMPARE(q.record().count(), 19);
        QCOMPARE(q.record().fieldName(9), QStringLiteral("fiskal_check_fname"));
        QCOMPARE(q.record().fieldName(12), QStringLiteral("receipt_state"));
        int rows = 0;
        int expectedId = 105;
        while (q.next()) {
            QCOMPARE(q.value(0).toInt(), expectedId--);
            ++rows;
        }
        QCOMPARE(rows, 100);
    }

    // Two threads, each with its own journal, store 300 rows at the same time. Every store must
    // succeed with a distinct id, and all 600 rows must be in the table.
    void twoThreadsWriteAtOnce()
    {
        { LocalJournal setup; } // table created before the writers race
        const int perThread = 300;
        // The journal is built inside the thread because a Qt SQL connection may only be used in
        // the thread that created it.
        auto writer = [](quint64 base, QList<int> *ids) {
            LocalJournal j;
            for (int i = 0; i < perThread; ++i)
                ids->append(j.storeTransaction(record(base + i)));
        };
        QList<int> idsA, idsB;
        std::unique_ptr<QThread> a(QThread::create(writer, 100000, &idsA));
        std::unique_ptr<QThread> b(QThread::create(writer, 200000, &idsB));
        a->start();
        b->start();
        // The bounded wait makes a deadlock fail the test instead of hanging it.
        QVERIFY(a->wait(60000));
        QVERIFY(b->wait(60000));

        QSet<int> ids;
        for (int id : idsA + idsB) {
            QVERIFY(id > 0);
            ids.insert(id);
        }
        QCOMPARE(ids.size(), 2 * perThread);
        LocalJournal j;
        QCOMPARE(j.getCountTransactions(), 2 * perThread);
    }
};

// Runs the tests with a QCoreApplication and no GUI. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
