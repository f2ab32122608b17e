// The worker below the main window: storing, print dispatch, the loop, answer
// files; with the real FTP and Firebird servers and a stand-in print server.
#include "common/printserverstub.h"
#include "common/tcprelay.h"
#include "common/testservices.h"
#include "common/unistreamdb.h"
#include "journal/localjournal.h"
#include "worker/qunistreamdb.h"
#include "sources/contact/qcontactprovider.h"
#include "sources/unistream/qunistreamprovider.h"
#include "core/xsettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

using Tray = QPair<QString, QString>;

QUnistreamDB::Waits shortWaits()
{
    QUnistreamDB::Waits w;
    w.contactPauseMs = 200;
    w.afterAnswersMs = 100;
    w.sleepMs = 50;
    return w;
}

void editSettings(const std::function<void(XSettings &)> &edit)
{
    XSettings s;
    s.readSettings();
    edit(s);
    s.writeSettings();
}

// One journal row as the window's view reads it, through a connection of its own.
QVariantMap journalRow(int id)
{
    const QString name = QStringLiteral("tst_worker_view");
    QVariantMap row;
    {
        QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name)
                                                       : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(LocalJournal::databasePath());
        if (!db.isOpen() && !db.open())
            return row;
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT * FROM transactions WHERE id=:id"));
        q.bindValue(QStringLiteral(":id"), id);
        if (q.exec() && q.next())
            for (int i = 0; i < q.record().count(); ++i)
                row.insert(q.record().fieldName(i), q.value(i));
    }
    return row;
}

// The receipt log of one transfer row as "kind:state", oldest first.
QStringList receiptLog(int id)
{
    QStringList out;
    LocalJournal journal;
    for (const LocalJournal::Receipt &r : journal.receipts(id))
        out << r.kind + QLatin1Char(':') + LocalJournal::stateName(r.state);
    return out;
}

void closeJournalView()
{
    QSqlDatabase::removeDatabase(QStringLiteral("tst_worker_view"));
}

// The Contact fixture, with a cashier login of our own so that its tasks land
// in a folder no other test uses.
QString contactXml(const QString &cashierLogin, const QString &reference)
{
    QFile f(QStringLiteral(TELVIR_TEST_DATA "/contact/rouble.xml"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing Contact fixture");
    QString xml = QTextCodec::codecForName("Windows-1251")->toUnicode(f.readAll());
    xml.replace(QStringLiteral("<trnReference>555</trnReference>"),
                QStringLiteral("<trnReference>%1</trnReference><CASHIER_LOGIN>%2</CASHIER_LOGIN>")
                    .arg(reference, cashierLogin));
    return xml;
}

QByteArray contactFile(const QString &cashierLogin, const QString &reference)
{
    return QTextCodec::codecForName("Windows-1251")->fromUnicode(contactXml(cashierLogin, reference));
}

// Log lines of any kind, collected while an object lives (worker threads log too).
class LogLines
{
public:
    LogLines() { s_previous = qInstallMessageHandler(&LogLines::handler); }
    ~LogLines() { qInstallMessageHandler(s_previous); }
    QStringList containing(const QString &text) const
    {
        QMutexLocker lock(&s_mutex);
        return s_lines.filter(text);
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &msg)
    {
        QMutexLocker lock(&s_mutex);
        s_lines << msg;
    }
    static QMutex s_mutex;
    static QStringList s_lines;
    static QtMessageHandler s_previous;
};
QMutex LogLines::s_mutex;
QStringList LogLines::s_lines;
QtMessageHandler LogLines::s_previous = nullptr;

QProvider::transactionInfo record(const QString &provider, quint64 trId, const QString &command = QStringLiteral("pm;x;"))
{
    QProvider::transactionInfo r;
    r.command = command;
    r.tr_id = trId;
    r.summa = 1050.5;
    r.fio_from_to = QStringLiteral("Иванов -> Петров");
    r.alter_control = QString::number(trId);
    r.datetime = QDateTime(QDate(2024, 5, 1), QTime(10, 15));
    r.provider = provider;
    r.operation = QStringLiteral("Выплата");
    return r;
}

// What the main window does with the worker's signals when automatic printing
// and automatic slips are on: a fiscal receipt for every new row, and once its
// answer is stored, the non-fiscal copy and the slip.
class WindowChain : public QObject
{
public:
    explicit WindowChain(QUnistreamDB *worker)
        : m_worker(worker)
    {
        connect(worker, &QUnistreamDB::sigNewTransactionPrint, this, [this](int id) {
            const QVariantMap row = journalRow(id);
            m_worker->printSaleCheck(id, row.value(QStringLiteral("tr_id")).toULongLong(), true,
                                     row.value(QStringLiteral("provider")).toString());
        });
        connect(worker, &QUnistreamDB::sigDataForNonFiskalCheckCompleted, this, [this](int id, const QString &) {
            const QVariantMap row = journalRow(id);
            const quint64 trId = row.value(QStringLiteral("tr_id")).toULongLong();
            const QString provider = row.value(QStringLiteral("provider")).toString();
            m_worker->printSaleCheck(id, trId, false, provider);
            m_worker->printSlipSaleCheck(id, trId, provider);
        });
    }

private:
    QUnistreamDB *m_worker;
};

} // namespace

class TestWorker : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldCwd;
    QByteArray m_oldHome;
    // A cashier id and login of this run: the shared FTP server's folders of
    // other tests stay untouched.
    const int m_userId = 5000 + int(QCoreApplication::applicationPid() % 4000);
    const QString m_login = QStringLiteral("wrk%1").arg(QCoreApplication::applicationPid());

    QString taskDir() const { return m_dir->filePath(QStringLiteral("tasks")); }
    QString contactDir() const { return m_dir->filePath(QStringLiteral("contact")); }
    QString ftpFolder(const QString &sub) const { return QStringLiteral("%1/%2").arg(TestServices::ftpRoot, sub); }

    void dropContactFile(const QString &reference)
    {
        QDir().mkpath(contactDir());
        QFile f(QStringLiteral("%1/%2.xml").arg(contactDir(), reference));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(contactFile(m_login, reference));
    }

    // One new transfer waiting in the source: a Unistream transfer of our
    // cashier in a test database, or a Contact file in the folder.
    void newTransfer(const QString &provider, quint64 id, std::unique_ptr<UnistreamTestDb> &db)
    {
        if (provider != QLatin1String("Unistream")) {
            dropContactFile(QString::number(id));
            return;
        }
        db = std::make_unique<UnistreamTestDb>(QStringLiteral("worker%1").arg(id));
        const QString error = db->create();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        UnistreamTestDb::Transfer t;
        t.id = id;
        t.userId = m_userId;
        QVERIFY2(db->addTransfer(t), qPrintable(db->lastError()));
        editSettings([&db](XSettings &s) { s.pathDB = db->path(); });
    }

    void useFtp(int port)
    {
        editSettings([port](XSettings &s) {
            s.isUseFtp = true;
            s.vFtpHost = QString::fromLatin1(TestServices::host);
            s.vFtpPort = port;
            s.vFtpUser = QString::fromLatin1(TestServices::ftpUser);
            s.vFtpPswd = QString::fromLatin1(TestServices::ftpPassword);
        });
    }

    static void stopWorker(QUnistreamDB &worker)
    {
        worker.stope();
        QVERIFY(worker.wait(20000));
    }

    // One Contact scan on this thread, storing through the worker.
    static void scanContact(QUnistreamDB &worker)
    {
        QContactProvider contact;
        worker.connectStore(&contact);
        contact.scan();
    }

private slots:
    void initTestCase()
    {
        QProvider::registerMetaType();
        m_oldCwd = QDir::currentPath();
        m_oldHome = qgetenv("HOME");
    }

    void init()
    {
        // Cyrillic letters and a blank in every folder the worker uses: the
        // Contact folder, the task folder, the journal's home, the settings.
        m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/Кассир тест-XXXXXX"));
        QVERIFY(m_dir->isValid());
        QDir::setCurrent(m_dir->path());
        TestServices::useHome(m_dir->path());
        editSettings([this](XSettings &s) {
            s.path = taskDir();
            s.pathXmlContact = contactDir();
            s.userId = m_userId;
            s.splitKassir = false;
            s.isUseFtp = false;
            s.IsAutoSlip = true;
            // No Unistream database unless a test gives one.
            s.srvDB = QString::fromLatin1(TestServices::host);
            s.pathDB = m_dir->filePath(QStringLiteral("none.fdb"));
        });
    }

    void cleanup()
    {
        closeJournalView();
        QDir::setCurrent(m_oldCwd);
        qputenv("HOME", m_oldHome);
        m_dir.reset();
        QDir(ftpFolder(QString::number(m_userId))).removeRecursively();
        QDir(ftpFolder(m_login)).removeRecursively();
    }

    // A stored row is announced after the pause, never before; only a
    // Unistream row moves startSlipNum.
    void storeTransaction_data()
    {
        QTest::addColumn<QVariant>("data");
        QTest::addColumn<int>("startSlipNum");
        QTest::newRow("unistream") << QVariant::fromValue(record(QStringLiteral("Unistream"), 4242)) << 4242;
        QTest::newRow("contact") << QVariant::fromValue(record(QStringLiteral("Contact"), 777)) << 17;
        QTest::newRow("unistream lower case") << QVariant::fromValue(record(QStringLiteral("unistream"), 4242)) << 17;
    }

    void storeTransaction()
    {
        QFETCH(QVariant, data);
        QFETCH(int, startSlipNum);
        editSettings([](XSettings &s) { s.startSlipNum = 17; });

        QUnistreamDB worker;
        QSignalSpy announced(&worker, &QUnistreamDB::sigNewTransactionPrint);
        QElapsedTimer clock;
        clock.start();
        worker.slotStoreTransactionOnDB(data);
        QCOMPARE(announced.count(), 0);
        QCOMPARE(XSettings().getStartSlipNum(), startSlipNum);
        const QVariantMap row = journalRow(1);
        QCOMPARE(row.value(QStringLiteral("tr_id")).toULongLong(), data.value<QProvider::transactionInfo>().tr_id);
        QCOMPARE(row.value(QStringLiteral("datetime")).toString(), QStringLiteral("2024-05-01"));
        QVERIFY(announced.wait(2000));
        QVERIFY(clock.elapsed() >= 100);
        QCOMPARE(announced.first().at(0).toInt(), 1);
    }

    // A Unistream transfer handed over again (startSlipNum could not be
    // saved, or was set back) keeps its one row and is not printed again;
    // the scan still moves on.
    void unistreamTransferSeenAgainStaysOneRow()
    {
        editSettings([](XSettings &s) { s.startSlipNum = 10; });
        QUnistreamDB worker;
        QSignalSpy announced(&worker, &QUnistreamDB::sigNewTransactionPrint);
        const QVariant first = QVariant::fromValue(record(QStringLiteral("Unistream"), 41));
        const QVariant again = QVariant::fromValue(record(QStringLiteral("Unistream"), 41, QStringLiteral("pm;y;")));
        QCOMPARE(worker.storeTransaction(first), 1);
        editSettings([](XSettings &s) { s.startSlipNum = 10; });
        QCOMPARE(worker.storeTransaction(again), 1);
        QCOMPARE(XSettings().getStartSlipNum(), 41);
        QCOMPARE(worker.storeTransaction(QVariant::fromValue(record(QStringLiteral("Contact"), 41))), 2);
        QCOMPARE(worker.getCountTransactions(), 2);
        QTRY_COMPARE(announced.count(), 2);
        QTest::qWait(300);
        QCOMPARE(announced.count(), 2);
    }

    // A Contact transfer is its number (as text) and its reason: a file sent
    // again, or read again because its deletion failed, stays one row and
    // one receipt whatever else changed in it, and its file goes. A changed
    // amount is told to the cashier.
    void contactTransferSentAgain_data()
    {
        QTest::addColumn<QString>("first");     // trnReference of the first file
        QTest::addColumn<QString>("second");    // and of the second
        QTest::addColumn<QString>("from");      // a text of the second file
        QTest::addColumn<QString>("to");        // and what it becomes
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("notice");    // to the cashier; empty: none

        QTest::newRow("same file again") << "4711" << "4711" << "" << "" << 1 << "";
        QTest::newRow("comment added") << "4711" << "4711" << "<RESPONSE>"
                                       << "<RESPONSE><!-- отправлено повторно -->" << 1 << "";
        QTest::newRow("time stamp added") << "4711" << "4711" << "</RESPONSE>"
                                          << "<fileTime>20240501101500</fileTime></RESPONSE>" << 1 << "";
        QTest::newRow("other amount") << "4711" << "4711" << "<trnAmount>1500<" << "<trnAmount>1600<" << 1
                                      << "Перевод КОНТАКТ 4711 пришёл повторно с другой суммой: 1600.00 "
                                         "(в журнале 1500.00). Повторно не сохранён и не напечатан.";
        QTest::newRow("other reason") << "4711" << "4711" << "<trnReason>Перевод<" << "<trnReason>Возврат<" << 2
                                      << "";
        QTest::newRow("other number") << "4711" << "4712" << "" << "" << 2 << "";
        QTest::newRow("number not numeric, comment added")
            << "A-47/11" << "A-47/11" << "<RESPONSE>" << "<RESPONSE><!-- 2 -->" << 1 << "";
        QTest::newRow("number not numeric, other number") << "A-47/11" << "A-47/12" << "" << "" << 2 << "";
    }

    void contactTransferSentAgain()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, rows);
        QFETCH(QString, notice);
        QUnistreamDB worker;
        QSignalSpy announced(&worker, &QUnistreamDB::sigNewTransactionPrint);
        QSignalSpy tray(&worker, &QUnistreamDB::sigShowMessageInTray);
        QTextCodec *cp1251 = QTextCodec::codecForName("Windows-1251");
        const auto drop = [&](const QString &name, const QString &xml) {
            QDir().mkpath(contactDir());
            QFile f(contactDir() + QLatin1Char('/') + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(cp1251->fromUnicode(xml));
        };

        drop(QStringLiteral("first.xml"), contactXml(m_login, first));
        scanContact(worker);
        QString again = contactXml(m_login, second);
        if (!from.isEmpty()) {
            QVERIFY(again.contains(from));
            again.replace(from, to);
        }
        drop(QStringLiteral("second.xml"), again);
        scanContact(worker);

        QVERIFY(QDir(contactDir()).entryList(QDir::Files).isEmpty());
        QCOMPARE(worker.getCountTransactions(), rows);
        QCOMPARE(journalRow(1).value(QStringLiteral("summa")).toDouble(), 1500.0);
        QTRY_COMPARE(announced.count(), rows);
        QTest::qWait(300);
        QCOMPARE(announced.count(), rows);
        QStringList told;
        for (const QList<QVariant> &args : tray)
            told << args.at(1).toString();
        QCOMPARE(told, notice.isEmpty() ? QStringList() : QStringList{notice});
    }

    // A Contact file that is no transfer is set aside by the running loop
    // once it has stayed unchanged for the quiet time, and the cashier is
    // told once.
    void unusableContactFileIsSetAside()
    {
        QUnistreamDB::Waits waits = shortWaits();
        waits.contactQuietMs = 0;
        QUnistreamDB worker(waits);
        QSignalSpy tray(&worker, &QUnistreamDB::sigShowMessageInTray);
        QSignalSpy cycles(&worker, &QUnistreamDB::sigContactCycleDone);
        QDir().mkpath(contactDir());
        QFile junk(contactDir() + QStringLiteral("/junk.xml"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("<RESPONSE>");
        junk.close();
        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(contactDir() + QStringLiteral("/rejected/junk.xml")), 20000);
        const int after = cycles.count();
        QTRY_VERIFY_WITH_TIMEOUT(cycles.count() >= after + 2, 20000);
        stopWorker(worker);
        QVERIFY(!junk.exists());
        int told = 0;
        for (const QList<QVariant> &args : tray)
            told += args.at(1).toString().contains(QStringLiteral("junk.xml"));
        QCOMPARE(told, 1);
    }

    // Many rows stored at once (the Contact folder after a pause) must not
    // pile one waiting loop on another: each store returns at once and the
    // announcements follow in order.
    void burstOfStoredRows()
    {
        QUnistreamDB worker;
        QSignalSpy announced(&worker, &QUnistreamDB::sigNewTransactionPrint);
        QElapsedTimer clock;
        clock.start();
        const int n = 300;
        for (int i = 1; i <= n; ++i)
            QCOMPARE(worker.storeTransaction(QVariant::fromValue(record(QStringLiteral("Contact"), quint64(i)))), i);
        QCOMPARE(announced.count(), 0);
        QVERIFY2(clock.elapsed() < 10000, "storing waited per row");
        QTRY_COMPARE_WITH_TIMEOUT(announced.count(), n, 10000);
        for (int i = 0; i < n; ++i)
            QCOMPARE(announced.at(i).at(0).toInt(), i + 1);
    }

    // The dispatch in shared-folder mode: which file, what the journal keeps,
    // what the cashier is told.
    void printDispatch_data()
    {
        QTest::addColumn<QString>("request"); // sale, return, slip
        QTest::addColumn<bool>("fiskal");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("filePrefix"); // empty: no file
        QTest::addColumn<QVariant>("isPrinted");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("receipt"); // the receipt log's "kind:state"
        QTest::newRow("fiscal sale") << "sale" << true << "Contact" << "sale-" << QVariant(1)
                                     << "Фискальный чек отправлен локально в файл " << "sale:delivered";
        QTest::newRow("sale copy") << "sale" << false << "Contact" << "sale-" << QVariant()
                                   << "Копия чека отправлена локально в файл " << "copy:delivered";
        QTest::newRow("fiscal return") << "return" << true << "Contact" << "return-" << QVariant(0)
                                       << "Фискальный чек ВОЗВРАТА отправлен локально в файл " << "return:delivered";
        QTest::newRow("return copy") << "return" << false << "Contact" << "return-" << QVariant()
                                     << "Копия чека возврата отправлена локально в файл " << "copy:delivered";
        QTest::newRow("slip") << "slip" << false << "Contact" << "slip-" << QVariant()
                              << "СЛИП-ЧЕК отправлен локально в файл " << "slip:delivered";
        QTest::newRow("provider in capitals") << "sale" << true << "CONTACT" << "sale-" << QVariant(1)
                                              << "Фискальный чек отправлен локально в файл " << "sale:delivered";
        // Nothing could be written: the transfer row is not touched, the
        // receipt is logged as failed and the cashier is told, never "sent".
        QTest::newRow("unknown provider") << "sale" << true << "Western" << "" << QVariant()
                                          << "Чек по переводу №555 НЕ отправлен: неизвестный источник перевода \"Western\"" << "sale:failed";
        QTest::newRow("unreadable Unistream transfer")
            << "sale" << true << "Unistream" << "" << QVariant()
            << "Чек по переводу №555 НЕ отправлен: нет данных перевода 555" << "sale:failed";
        QTest::newRow("Unistream return, no transfer")
            << "return" << true << "Unistream" << "" << QVariant()
            << "Чек по переводу №555 НЕ отправлен: нет данных перевода 555" << "return:failed";
        QTest::newRow("broken Contact XML") << "sale" << true << "Contact-broken" << "" << QVariant()
                                            << "Чек по переводу №555 НЕ отправлен: нет данных перевода" << "sale:failed";
        // A refusing source says why.
        QTest::newRow("Contact fee below zero")
            << "sale" << true << "Contact-negative-fee" << "" << QVariant()
            << "Чек по переводу №555 НЕ отправлен: сумма «Комиссия системы за услугу» отрицательная (-0.50)" << "sale:refused";
    }

    void printDispatch()
    {
        QFETCH(QString, request);
        QFETCH(bool, fiskal);
        QFETCH(QString, provider);
        QFETCH(QString, filePrefix);
        QFETCH(QVariant, isPrinted);
        QFETCH(QString, notice);
        QFETCH(QString, receipt);

        QUnistreamDB worker;
        QString xml = QTextCodec::codecForName("Windows-1251")->toUnicode(contactFile(m_login, "555"));
        if (provider == QLatin1String("Contact-broken")) {
            provider = QStringLiteral("Contact");
            xml.chop(xml.size() / 2);
        } else if (provider == QLatin1String("Contact-negative-fee")) {
            provider = QStringLiteral("Contact");
            xml.replace(QStringLiteral("<trnFeesClient>0<"), QStringLiteral("<trnFeesClient>-0.50<"));
        }
        const int id = worker.storeTransaction(QVariant::fromValue(record(QStringLiteral("Contact"), 555, xml)));
        QCOMPARE(id, 1);
        QSignalSpy tray(&worker, &QUnistreamDB::sigShowMessageInTray);
        QSignalSpy events(&worker, &QUnistreamDB::sigNotice);
        QSignalSpy refreshed(&worker, &QUnistreamDB::sigNewTransaction);

        if (request == QLatin1String("sale"))
            worker.printSaleCheck(id, 555, fiskal, provider);
        else if (request == QLatin1String("return"))
            worker.printReturnSaleCheck(id, 555, fiskal, provider);
        else
            worker.printSlipSaleCheck(id, 555, provider);
        QTRY_COMPARE(tray.count(), 1); // the request is served on the worker's thread

        const QStringList files = QDir(taskDir()).entryList({QStringLiteral("*.txt")}, QDir::Files);
        QString path;
        if (filePrefix.isEmpty()) {
            QVERIFY(files.isEmpty());
        } else {
            QCOMPARE(files.size(), 1);
            QVERIFY(files.first().startsWith(filePrefix));
            path = taskDir() + QLatin1Char('/') + files.first();
        }
        QCOMPARE(tray.count(), 1);
        QCOMPARE(tray.first().at(0).toString(), QStringLiteral("Уведомление"));
        QCOMPARE(tray.first().at(1).toString(), notice + path);

        const QVariantMap row = journalRow(id);
        QCOMPARE(row.value(QStringLiteral("is_printed")).isNull(), !isPrinted.isValid());
        if (isPrinted.isValid())
            QCOMPARE(row.value(QStringLiteral("is_printed")).toInt(), isPrinted.toInt());
        QCOMPARE(row.value(QStringLiteral("fiskal_check_fname")).toString(), fiskal ? path : QString());
        // The window's event list gets the same notice, with the transfer's number.
        QCOMPARE(events.count(), 1);
        QCOMPARE(events.first().at(1).toULongLong(), quint64(555));
        QCOMPARE(events.first().at(2).toString(), tray.first().at(1).toString());
        // Every receipt is in the log, written or not, and the view is told.
        QCOMPARE(receiptLog(id), QStringList{receipt});
        QTRY_COMPARE(refreshed.count(), 1);
    }

    // A request for a row that is gone sends nothing and says so.
    void printMissingRow()
    {
        QUnistreamDB worker;
        QSignalSpy tray(&worker, &QUnistreamDB::sigShowMessageInTray);
        worker.printSaleCheck(99, 555, true, QStringLiteral("Contact"));
        worker.printSlipSaleCheck(99, 555, QStringLiteral("Unistream"));
        QTRY_COMPARE(tray.count(), 2);
        QVERIFY(QDir(taskDir()).entryList({QStringLiteral("*.txt")}, QDir::Files).isEmpty());
        QVERIFY(tray.first().at(1).toString().contains(QStringLiteral("не найдена")));
        QVERIFY(journalRow(99).isEmpty());
    }

    // Requests made while a fiscal task waits for its upload (a double click,
    // another row's automatic print): the same receipt again is dropped and
    // the cashier told, another row's runs after it. Each row ends with one
    // task and its own name.
    void printRequestsDuringUpload()
    {
        // Accepts and hangs up a moment later: every FTP step waits, then fails.
        QTcpServer hangUp;
        QVERIFY(hangUp.listen(QHostAddress::LocalHost, 0));
        connect(&hangUp, &QTcpServer::newConnection, &hangUp, [&hangUp] {
            while (QTcpSocket *socket = hangUp.nextPendingConnection())
                QTimer::singleShot(300, socket, [socket] {
                    socket->close();
                    socket->deleteLater();
                });
        });
        useFtp(hangUp.serverPort());

        QUnistreamDB worker;
        const QTextCodec *cp1251 = QTextCodec::codecForName("Windows-1251");
        for (int id = 1; id <= 2; ++id) {
            const QString xml = cp1251->toUnicode(contactFile(m_login, QString::number(600 + id)));
            QCOMPARE(worker.storeTransaction(QVariant::fromValue(record(QStringLiteral("Contact"), 600 + id, xml))),
                     id);
        }
        QSignalSpy tray(&worker, &QUnistreamDB::sigShowMessageInTray);
        const QString contact = QStringLiteral("Contact");
        QTimer::singleShot(50, &worker, [&worker, &contact] {
            worker.printSaleCheck(1, 601, true, contact);
            worker.printSaleCheck(2, 602, true, contact);
        });
        worker.printSaleCheck(1, 601, true, contact);
        const auto waited = [&tray] {
            int count = 0;
            for (const QList<QVariant> &args : tray)
                count += args.at(1).toString().contains(QStringLiteral("ждёт повторной отправки"));
            return count;
        };
        QTRY_COMPARE_WITH_TIMEOUT(waited(), 2, 30000);

        const QStringList staged = QDir(taskDir() + QStringLiteral("/ftp/") + m_login)
                                       .entryList({QStringLiteral("sale-*.txt")}, QDir::Files);
        QCOMPARE(staged.size(), 2);
        QSet<QString> stored;
        for (int id = 1; id <= 2; ++id) {
            // Staged is not printed: the row shows the receipt waiting.
            const QVariantMap row = journalRow(id);
            QCOMPARE(row.value(QStringLiteral("is_printed")).toInt(), 0);
            QCOMPARE(receiptLog(id), QStringList{QStringLiteral("sale:waiting")});
            stored << row.value(QStringLiteral("fiskal_check_fname")).toString().section(QLatin1Char('/'), -1);
        }
        QCOMPARE(stored, QSet<QString>(staged.cbegin(), staged.cend()));
        int dropped = 0;
        for (const QList<QVariant> &args : tray)
            dropped += args.at(1).toString() == QStringLiteral("Чек по переводу №601 уже отправляется");
        QCOMPARE(dropped, 1);
    }

    // From a new transfer to its stored fiscal mark, over FTP, with the loop
    // running: fiscal task in the cashier's folder, answer, mark and number
    // stored, then the copy (carrying them) and the slip.
    void fromTransferToFiscalMark_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::newRow("Contact") << "Contact";
        QTest::newRow("Unistream") << "Unistream";
    }

    void fromTransferToFiscalMark()
    {
        QFETCH(QString, provider);
        TELVIR_REQUIRE_SERVICE(TestServices::ftpPort, "FTP server");
        useFtp(TestServices::ftpPort);

        if (provider == QLatin1String("Unistream"))
            TELVIR_REQUIRE_FIREBIRD();
        std::unique_ptr<UnistreamTestDb> db;
        newTransfer(provider, 4101, db);
        if (QTest::currentTestFailed())
            return;
        const QString folder = provider == QLatin1String("Unistream") ? QString::number(m_userId) : m_login;
        const QString serverFolder = ftpFolder(folder);
        QDir().mkpath(serverFolder);
        PrintServerStub server({serverFolder});
        server.start();

        QUnistreamDB worker(shortWaits());
        WindowChain window(&worker);
        QSignalSpy completed(&worker, &QUnistreamDB::sigDataForNonFiskalCheckCompleted);
        worker.start();

        QTRY_COMPARE_WITH_TIMEOUT(server.tasks().size(), 3, 60000);
        stopWorker(worker);

        const PrintServerStub::Task fiscal = server.tasks().at(0);
        QVERIFY(fiscal.name.startsWith(QLatin1String("sale-")));
        QVERIFY(fiscal.fiscal);
        QVERIFY2(fiscal.errors.isEmpty(), qPrintable(fiscal.errors.join('\n')));
        QVERIFY(!server.tasksNamed(QStringLiteral("slip-")).isEmpty());
        for (const PrintServerStub::Task &t : server.tasks()) {
            QCOMPARE(t.folder, serverFolder);
            QVERIFY2(t.errors.isEmpty(), qPrintable(t.errors.join('\n')));
        }
        QCOMPARE(server.tasksNamed(QStringLiteral("sale-")).size(), 2);
        QCOMPARE(completed.count(), 1);
        QCOMPARE(completed.first().at(1).toString(), QStringLiteral("/%1/%2").arg(folder, fiscal.name));

        const QVariantMap row = journalRow(1);
        QCOMPARE(row.value(QStringLiteral("provider")).toString(), provider);
        QCOMPARE(row.value(QStringLiteral("fiskal_mark")).toString(), fiscal.mark);
        QCOMPARE(row.value(QStringLiteral("fiskal_doc_id")).toString(), fiscal.docId);
        QCOMPARE(row.value(QStringLiteral("fiskal_check_fname")).toString(), QString());
        QCOMPARE(row.value(QStringLiteral("is_printed")).toInt(), 1);
        QVERIFY(journalRow(2).isEmpty()); // one transfer, one row
        if (provider == QLatin1String("Unistream")) {
            QCOMPARE(XSettings().getStartSlipNum(), 4101);
            // The Unistream copy prints the fiscal data it was given.
            const PrintServerStub::Task copy = server.tasksNamed(QStringLiteral("sale-")).at(1);
            QVERIFY(copy.lines.join('\n').contains(QStringLiteral("ФД: %1  ФП: %2").arg(fiscal.docId, fiscal.mark)));
        } else {
            QVERIFY(QDir(contactDir()).entryList({QStringLiteral("*.xml")}).isEmpty());
        }
    }

    // Shared-folder mode: the fiscal task lands in the folder itself, and its
    // answer, written beside it, completes the row as over FTP.
    void sharedFolderReadsTheAnswerBesideTheTask_data()
    {
        fromTransferToFiscalMark_data();
    }

    void sharedFolderReadsTheAnswerBesideTheTask()
    {
        QFETCH(QString, provider);
        if (provider == QLatin1String("Unistream"))
            TELVIR_REQUIRE_FIREBIRD();
        std::unique_ptr<UnistreamTestDb> db;
        newTransfer(provider, 4102, db);
        if (QTest::currentTestFailed())
            return;
        QDir().mkpath(taskDir());
        PrintServerStub server({taskDir()});
        server.start();

        QUnistreamDB worker(shortWaits());
        WindowChain window(&worker);
        QSignalSpy completed(&worker, &QUnistreamDB::sigDataForNonFiskalCheckCompleted);
        worker.start();

        QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(server.tasks().size(), 3, 30000); // fiscal, copy, slip
        stopWorker(worker);

        const PrintServerStub::Task fiscal = server.tasks().first();
        QVERIFY(fiscal.fiscal);
        QVERIFY2(fiscal.errors.isEmpty(), qPrintable(fiscal.errors.join('\n')));
        QCOMPARE(fiscal.folder, taskDir());
        const QVariantMap row = journalRow(1);
        QCOMPARE(row.value(QStringLiteral("fiskal_check_fname")).toString(), QString());
        QCOMPARE(row.value(QStringLiteral("fiskal_mark")).toString(), fiscal.mark);
        QCOMPARE(row.value(QStringLiteral("fiskal_doc_id")).toString(), fiscal.docId);
        QCOMPARE(row.value(QStringLiteral("is_printed")).toInt(), 1);
        QCOMPARE(receiptLog(1).first(), QStringLiteral("sale:answered"));
    }

    // The cycle pauses long, its own answer scan minutes away: the answer the
    // print server writes for a delivered fiscal task is still stored within
    // seconds, and the window's copy and slip follow.
    void answerTakenWhileTheCyclePauses_data()
    {
        QTest::addColumn<bool>("viaFtp");
        QTest::newRow("FTP") << true;
        QTest::newRow("shared folder") << false;
    }

    void answerTakenWhileTheCyclePauses()
    {
        QFETCH(bool, viaFtp);
        if (viaFtp) {
            TELVIR_REQUIRE_SERVICE(TestServices::ftpPort, "FTP server");
            useFtp(TestServices::ftpPort);
        }
        const QString folder = viaFtp ? ftpFolder(m_login) : taskDir();
        QDir().mkpath(folder);
        PrintServerStub server({folder});
        server.start();

        QUnistreamDB::Waits waits = shortWaits();
        waits.contactPauseMs = 600000; // the cycle's answer scan comes after this pause
        QUnistreamDB worker(waits);
        WindowChain window(&worker);
        QSignalSpy cycles(&worker, &QUnistreamDB::sigContactCycleDone);
        const int id = worker.storeTransaction(
            QVariant::fromValue(record(QStringLiteral("Contact"), 7601, contactXml(m_login, QStringLiteral("7601")))));
        worker.start();

        QTRY_COMPARE_WITH_TIMEOUT(server.tasks().size(), 3, 30000); // fiscal, copy, slip
        QCOMPARE(cycles.count(), 0);
        stopWorker(worker);

        const PrintServerStub::Task fiscal = server.tasks().first();
        QVERIFY(fiscal.fiscal);
        QCOMPARE(server.tasksNamed(QStringLiteral("sale-")).size(), 2);
        QCOMPARE(server.tasksNamed(QStringLiteral("slip-")).size(), 1);
        const QVariantMap row = journalRow(id);
        QCOMPARE(row.value(QStringLiteral("fiskal_mark")).toString(), fiscal.mark);
        QCOMPARE(row.value(QStringLiteral("fiskal_doc_id")).toString(), fiscal.docId);
        QCOMPARE(row.value(QStringLiteral("fiskal_check_fname")).toString(), QString());
        QCOMPARE(receiptLog(id).first(), QStringLiteral("sale:answered"));
    }

    // A delivered fiscal task the print server does not take turns overdue
    // and can be cancelled: it is removed and never prints. One taken but
    // not answered turns overdue too; the cashier enters its fiscal data
    // from the paper receipt.
    void deliveredTaskWithoutAnswer()
    {
        QUnistreamDB::Waits waits = shortWaits();
        waits.answerWaitMs = 300;
        QUnistreamDB worker(waits);
        const QString contact = QStringLiteral("Contact");
        const int untaken = worker.storeTransaction(
            QVariant::fromValue(record(contact, 7501, contactXml(m_login, QStringLiteral("7501")))));
        worker.printSaleCheck(untaken, 7501, true, contact);
        QTRY_COMPARE(receiptLog(untaken), QStringList{QStringLiteral("sale:delivered")});
        const QString task = journalRow(untaken).value(QStringLiteral("fiskal_check_fname")).toString();
        QVERIFY(QFile::exists(task));

        worker.start();
        QTRY_COMPARE_WITH_TIMEOUT(receiptLog(untaken), QStringList{QStringLiteral("sale:overdue")}, 20000);
        worker.cancelReceipt(untaken, contact);
        QTRY_COMPARE(receiptLog(untaken), QStringList{QStringLiteral("sale:cancelled")});
        QVERIFY(!QFile::exists(task));

        PrintServerStub server({taskDir()});
        server.setAnswering(false);
        server.start();
        const int taken = worker.storeTransaction(
            QVariant::fromValue(record(contact, 7502, contactXml(m_login, QStringLiteral("7502")))));
        worker.printSaleCheck(taken, 7502, true, contact);
        QTRY_COMPARE_WITH_TIMEOUT(server.tasks().size(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(receiptLog(taken), QStringList{QStringLiteral("sale:overdue")}, 20000);
        // Taken: it cannot be taken back any more.
        QSignalSpy tray(&worker, &QUnistreamDB::sigShowMessageInTray);
        worker.cancelReceipt(taken, contact);
        QTRY_COMPARE(tray.count(), 1);
        QVERIFY(tray.first().at(1).toString().contains(QStringLiteral("уже взял")));
        worker.enterFiscalData(taken, contact, QStringLiteral(" 4711 "), QStringLiteral("0123456789"));
        QTRY_COMPARE(receiptLog(taken), QStringList{QStringLiteral("sale:answered")});
        stopWorker(worker);

        const QVariantMap row = journalRow(taken);
        QCOMPARE(row.value(QStringLiteral("fiskal_doc_id")).toString(), QStringLiteral("4711"));
        QCOMPARE(row.value(QStringLiteral("fiskal_mark")).toString(), QStringLiteral("0123456789"));
        LocalJournal journal;
        QVERIFY(journal.receipts(taken).first().byHand);
        QVERIFY(journal.receipts(taken).first().taken.isValid());
        QCOMPARE(server.tasks().size(), 1); // the cancelled task never printed
    }

    // The FTP server is down while the fiscal task is sent: the task waits
    // and is delivered, once, when the server is back; the answer then
    // completes the row.
    void ftpOutageDeliversOnce()
    {
        TELVIR_REQUIRE_LINUX_SIDE("a private FTP server process");
        QTemporaryDir root;
        TestServices::FtpServerProcess ftp(TestServices::freePort(), root.path());
        useFtp(ftp.port());
        const QString serverFolder = root.filePath(m_login);
        PrintServerStub server({serverFolder});
        server.start();

        QUnistreamDB worker(shortWaits());
        WindowChain window(&worker);
        QSignalSpy tray(&worker, &QUnistreamDB::sigShowMessageInTray);
        QSignalSpy completed(&worker, &QUnistreamDB::sigDataForNonFiskalCheckCompleted);
        dropContactFile(QStringLiteral("9103"));
        worker.start();

        // The fiscal request has been made (and failed to upload): waiting, not printed.
        QTRY_COMPARE_WITH_TIMEOUT(receiptLog(1), QStringList{QStringLiteral("sale:waiting")}, 30000);
        QTest::qWait(1000); // a few cycles without a server
        QCOMPARE(journalRow(1).value(QStringLiteral("is_printed")).toInt(), 0);
        const QString stored = journalRow(1).value(QStringLiteral("fiskal_check_fname")).toString();
        QVERIFY(stored.startsWith(QStringLiteral("/%1/sale-").arg(m_login)));
        QVERIFY(server.tasks().isEmpty());
        const auto told = [&tray](const QString &text) {
            for (const QList<QVariant> &args : tray)
                if (args.at(1).toString() == text)
                    return true;
            return false;
        };
        QVERIFY(told(QStringLiteral("Задание %1 не отправлено на FTP и ждёт повторной отправки").arg(stored)));
        // A waiting task is not announced as sent.
        QVERIFY(!told(QStringLiteral("Фискальный чек отправлен по FTP в файл %1").arg(stored)));

        QVERIFY2(ftp.start(), qPrintable(ftp.output()));
        QDir().mkpath(serverFolder);
        QTRY_VERIFY_WITH_TIMEOUT(completed.count() == 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(server.tasks().size(), 3, 30000); // fiscal, copy, slip
        QTest::qWait(1000); // further cycles deliver nothing again
        stopWorker(worker);
        ftp.stop();

        QCOMPARE(server.tasks().size(), 3);
        const QString fiscalName = stored.section(QLatin1Char('/'), -1);
        int deliveries = 0;
        for (const PrintServerStub::Task &t : server.tasks())
            deliveries += t.name == fiscalName;
        QCOMPARE(deliveries, 1);
        QVERIFY(told(QStringLiteral("Задание отправлено на ККМ через FTP %1").arg(stored)));
        const QVariantMap row = journalRow(1);
        QCOMPARE(row.value(QStringLiteral("is_printed")).toInt(), 1);
        QCOMPARE(row.value(QStringLiteral("fiskal_mark")).toString(), server.tasks().first().mark);
        QCOMPARE(row.value(QStringLiteral("fiskal_check_fname")).toString(), QString());
        QCOMPARE(receiptLog(1).first(), QStringLiteral("sale:answered"));
        // Nothing is left in the staging folder.
        QVERIFY(QDir(taskDir() + QStringLiteral("/ftp/") + m_login).entryList(QDir::Files).isEmpty());
    }

    // An answer that holds no fiscal data is told once, not at every cycle;
    // the row still waits, and a usable answer written later is read.
    void unusableAnswerIsLoggedOnce_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("text"); // of the answer, in a log line of the first reading
        QTest::newRow("broken document")
            << "get_fiscal_mark;0;0;" + QByteArray("<A><B").toBase64(QByteArray::Base64UrlEncoding) + "\n"
            << "<A><B";
        QTest::newRow("not an answer") << QByteArray("odd;line\n") << "odd;line";
        QTest::newRow("larger than an answer") << QByteArray(100 * 1024, 'x') << "bytes ignored";
    }

    void unusableAnswerIsLoggedOnce()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, text);
        TELVIR_REQUIRE_SERVICE(TestServices::ftpPort, "FTP server");
        useFtp(TestServices::ftpPort);
        const QString folder = QString::number(m_userId);
        const QString stem = QStringLiteral("sale-2024-05-01_10_15_30_456");
        const QString name = QStringLiteral("/%1/%2.txt").arg(folder, stem);
        QDir().mkpath(ftpFolder(folder));
        const auto putAnswer = [&](const QByteArray &content) {
            QFile f(QString::fromLatin1(TestServices::ftpRoot) + name + QStringLiteral(".answer"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        };
        putAnswer(answer);

        QUnistreamDB worker;
        const int id = worker.storeTransaction(QVariant::fromValue(record(QStringLiteral("Contact"), 1)));
        {
            LocalJournal journal;
            journal.setFiskalCheckFName(id, name);
        }
        LogLines log;
        worker.scanAnswers();
        const QStringList first = log.containing(stem) + log.containing(text);
        QVERIFY(!log.containing(stem).isEmpty());
        QVERIFY(!log.containing(text).isEmpty());
        worker.scanAnswers();
        worker.scanAnswers();
        QCOMPARE(log.containing(stem) + log.containing(text), first);

        putAnswer(PrintServerStub::answerFor(QStringLiteral("77"), QStringLiteral("123456")));
        worker.scanAnswers();
        QCOMPARE(journalRow(id).value(QStringLiteral("fiskal_mark")).toString(), QStringLiteral("123456"));
    }

    // The bank database hangs (a server that accepts and never answers): a
    // Contact file dropped meanwhile is journaled and its fiscal task written
    // within one Contact cycle, and the window's thread keeps running.
    void contactGoesOnWhileBankDatabaseHangs()
    {
        TELVIR_REQUIRE_FIREBIRD(); // the client library is what hangs
        TcpBlackHole database(15000);
        QVERIFY(database.start());
        editSettings([&database](XSettings &s) {
            // An empty host makes the driver hand "host/port:path" to the client as is.
            s.srvDB.clear();
            s.pathDB = QStringLiteral("127.0.0.1/%1:/nowhere/usdb.fdb").arg(database.port());
        });
        QUnistreamDB::Waits waits = shortWaits();
        waits.contactPauseMs = 1000;
        QUnistreamDB worker(waits);
        WindowChain window(&worker);
        QSignalSpy cycles(&worker, &QUnistreamDB::sigContactCycleDone);
        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(database.accepted() > 0, 10000); // the Unistream scan now waits
        QVERIFY(cycles.wait(10000));

        const int before = cycles.count();
        dropContactFile(QStringLiteral("5150"));
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(taskDir()).entryList({QStringLiteral("sale-*.txt")}, QDir::Files).isEmpty(),
                                 10000);
        QVERIFY2(cycles.count() - before <= 1, "the task took more than one Contact cycle");
        QCOMPARE(journalRow(1).value(QStringLiteral("tr_id")).toULongLong(), quint64(5150));
        QCOMPARE(journalRow(1).value(QStringLiteral("is_printed")).toInt(), 1);
        QVERIFY(database.accepted() > 0);
        stopWorker(worker);
    }
    // An automatic fiscal receipt whose task cannot be written (the task
    // folder is a plain file) is tried again every cycle and goes out, once,
    // when the folder can be written; the cashier is told once. One the
    // cashier cancels is not tried again.
    void automaticReceiptRetriedUntilWritten()
    {
        QUnistreamDB worker(shortWaits());
        const QString contact = QStringLiteral("Contact");
        const int kept = worker.storeTransaction(
            QVariant::fromValue(record(contact, 7301, contactXml(m_login, QStringLiteral("7301")))));
        const int cancelled = worker.storeTransaction(
            QVariant::fromValue(record(contact, 7302, contactXml(m_login, QStringLiteral("7302")))));
        QVERIFY(kept > 0 && cancelled > 0);
        QDir(taskDir()).removeRecursively();
        QFile blocker(taskDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QSignalSpy tray(&worker, &QUnistreamDB::sigShowMessageInTray);
        QSignalSpy cycles(&worker, &QUnistreamDB::sigContactCycleDone);
        worker.printAutoFiscalCheck(kept, 7301, contact);
        worker.printAutoFiscalCheck(cancelled, 7302, contact);
        QTRY_COMPARE(receiptLog(kept), QStringList{QStringLiteral("sale:failed")});
        QTRY_COMPARE(receiptLog(cancelled), QStringList{QStringLiteral("sale:failed")});
        worker.cancelReceipt(cancelled, contact);
        QTRY_COMPARE(receiptLog(cancelled), QStringList{QStringLiteral("sale:cancelled")});

        worker.start();
        QTRY_VERIFY_WITH_TIMEOUT(cycles.count() >= 2, 20000);
        QCOMPARE(receiptLog(kept), QStringList{QStringLiteral("sale:failed")});
        QVERIFY(QFile::remove(taskDir()));
        QTRY_COMPARE_WITH_TIMEOUT(receiptLog(kept), QStringList{QStringLiteral("sale:delivered")}, 20000);
        const int after = cycles.count();
        QTRY_VERIFY_WITH_TIMEOUT(cycles.count() >= after + 2, 20000);
        stopWorker(worker);

        const QStringList files = QDir(taskDir()).entryList({QStringLiteral("sale-*")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        QCOMPARE(journalRow(kept).value(QStringLiteral("fiskal_check_fname")).toString(),
                 taskDir() + QLatin1Char('/') + files.first());
        QCOMPARE(journalRow(kept).value(QStringLiteral("is_printed")).toInt(), 1);
        QCOMPARE(receiptLog(cancelled), QStringList{QStringLiteral("sale:cancelled")});
        int retryNotices = 0;
        for (const QList<QVariant> &args : tray)
            retryNotices += args.at(1).toString().contains(QStringLiteral("будет повторять"));
        QCOMPARE(retryNotices, 2); // once per receipt, not per cycle
    }

    // Another program holds a write transaction on the journal: no task goes
    // out unrecorded. The cashier is told, and the receipt goes out, once,
    // when the journal is free again.
    void lockedJournalHoldsTheReceiptBack()
    {
        QUnistreamDB::Waits waits = shortWaits();
        waits.journalBusyMs = 100;
        QUnistreamDB worker(waits);
        const QString contact = QStringLiteral("Contact");
        const int id = worker.storeTransaction(
            QVariant::fromValue(record(contact, 7401, contactXml(m_login, QStringLiteral("7401")))));
        QVERIFY(id > 0);

        const QString lockName = QStringLiteral("tst_worker_lock");
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), lockName);
            other.setDatabaseName(LocalJournal::databasePath());
            QVERIFY(other.open());
            QSqlQuery begin(other);
            QVERIFY(begin.exec(QStringLiteral("BEGIN IMMEDIATE")));

            QSignalSpy tray(&worker, &QUnistreamDB::sigShowMessageInTray);
            QSignalSpy cycles(&worker, &QUnistreamDB::sigContactCycleDone);
            worker.printSaleCheck(id, 7401, true, contact);
            QTRY_COMPARE(tray.count(), 1);
            QVERIFY(tray.first().at(1).toString().contains(QStringLiteral("журнал чеков занят")));
            worker.start();
            QTRY_VERIFY_WITH_TIMEOUT(cycles.count() >= 2, 20000);
            QVERIFY(QDir(taskDir()).entryList({QStringLiteral("sale-*")}, QDir::Files).isEmpty());
            QCOMPARE(tray.count(), 1); // told once, not every cycle

            QSqlQuery end(other);
            QVERIFY(end.exec(QStringLiteral("ROLLBACK")));
            other.close();
        }
        QSqlDatabase::removeDatabase(lockName);

        QTRY_COMPARE_WITH_TIMEOUT(receiptLog(id), QStringList{QStringLiteral("sale:delivered")}, 20000);
        stopWorker(worker);
        QCOMPARE(QDir(taskDir()).entryList({QStringLiteral("sale-*")}, QDir::Files).size(), 1);
        QCOMPARE(journalRow(id).value(QStringLiteral("is_printed")).toInt(), 1);
    }



    // A Contact file dropped while the loop pauses is taken as it arrives,
    // not after the pause: its row and, with automatic printing, its fiscal
    // task follow within moments. The journal holds it once.
    void contactFileTakenDuringThePause()
    {
        QUnistreamDB::Waits waits = shortWaits();
        waits.contactPauseMs = 60000;
        QUnistreamDB worker(waits);
        WindowChain window(&worker);
        QSignalSpy cycles(&worker, &QUnistreamDB::sigContactCycleDone);
        dropContactFile(QStringLiteral("6101"));
        worker.start();
        QTRY_COMPARE(journalRow(1).value(QStringLiteral("tr_id")).toULongLong(), quint64(6101));

        dropContactFile(QStringLiteral("6102")); // the loop is in its pause now
        QTRY_COMPARE_WITH_TIMEOUT(journalRow(2).value(QStringLiteral("tr_id")).toULongLong(), quint64(6102), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(QDir(taskDir()).entryList({QStringLiteral("sale-*.txt")}, QDir::Files).size(), 2,
                                  5000);
        QCOMPARE(cycles.count(), 0);
        QVERIFY(QDir(contactDir()).entryList(QDir::Files).isEmpty());
        QTRY_COMPARE(journalRow(2).value(QStringLiteral("is_printed")).toInt(), 1);
        QVERIFY(journalRow(3).isEmpty());
        stopWorker(worker);
    }

    // Closing during the Contact pause ends the pause at once; the cycle
    // still scans for answers before the thread ends.
    void closingEndsContactPause()
    {
        TELVIR_REQUIRE_SERVICE(TestServices::ftpPort, "FTP server");
        useFtp(TestServices::ftpPort);
        // A row waiting for an answer that is already on the server.
        const QString folder = QString::number(m_userId);
        const QString name = QStringLiteral("/%1/sale-2024-05-01_10_15_30_123.txt").arg(folder);
        QDir().mkpath(ftpFolder(folder));
        {
            QFile answer(QString::fromLatin1(TestServices::ftpRoot) + name + QStringLiteral(".answer"));
            QVERIFY(answer.open(QIODevice::WriteOnly));
            answer.write(PrintServerStub::answerFor(QStringLiteral("77"), QStringLiteral("123456")));
        }

        QUnistreamDB::Waits waits = shortWaits();
        waits.contactPauseMs = 120000;
        QUnistreamDB worker(waits);
        const int id = worker.storeTransaction(QVariant::fromValue(record(QStringLiteral("Contact"), 1)));
        {
            LocalJournal journal;
            journal.setFiskalCheckFName(id, name);
        }
        QSignalSpy cycles(&worker, &QUnistreamDB::sigContactCycleDone);
        worker.start();
        QTest::qWait(1000); // the empty folder is scanned: now in the pause
        QVERIFY(worker.isRunning());
        QCOMPARE(cycles.count(), 0);

        QElapsedTimer clock;
        clock.start();
        worker.stope();
        QVERIFY(worker.wait(20000));
        QVERIFY2(clock.elapsed() < 15000, "the pause did not end");
        QTRY_COMPARE(cycles.count(), 1); // ended with its answer scan
        const QVariantMap row = journalRow(id);
        QCOMPARE(row.value(QStringLiteral("fiskal_mark")).toString(), QStringLiteral("123456"));
        QCOMPARE(row.value(QStringLiteral("fiskal_doc_id")).toString(), QStringLiteral("77"));
        QCOMPARE(row.value(QStringLiteral("fiskal_check_fname")).toString(), QString());
    }
};

QTEST_MAIN(TestWorker)
#include "tst_worker.moc"
