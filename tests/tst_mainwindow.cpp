/*
 * A Qt Test suite that builds the program as an Application with its worker not started and drives
 * the resulting MainWindow. It covers the toolbar and menus, print actions and their questions,
 * automatic printing of new transfers, the newest-100 view and search, receipt states and the next
 * steps offered for them, the event panel, the settings dialog, register commands sent over FTP,
 * the update notice, and what happens when the journal cannot be opened. Each test works in one
 * temporary directory that serves as HOME, TMPDIR and the current directory. init deletes the ini
 * file and the journal database, so row ids start again at 1 in every test. XMessageBox runs
 * unattended: tests queue its next answer and read back the titles of the boxes it has shown.
 * Helpers find widgets by object name, and they read or write the journal directly through
 * LocalJournal and SQL, which puts receipts into states without going through the worker.
 */
#include "journal/localjournal.h"
#include "worker/qunistreamdb.h"
#include "net/updatechecker.h"
#include "gui/xsettingsform.h"
#include "app/application.h"
#include "gui/mainwindow.h"
#include "gui/xmessagebox.h"
#include "gui/xsqlquerymodel.h"

#include "common/printserverstub.h"
#include "common/testservices.h"
#include "gui/fiscaldatadialog.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

// Writes one key in INI format to the file named by XSettings::fileName. The path is relative, so
// the file lands in the current directory that initTestCase switches to. The QSettings temporary
// is destroyed at the end of the statement, which writes the value to disk before the next line
// builds a window that reads it.
void setIni(const QString &key, const QVariant &value)
{
    QSettings(QString::fromLatin1(XSettings::fileName), QSettings::IniFormat).setValue(key, value);
}

// Looks an action up by its objectName. qFatal stops the whole run, not just the current test, and
// prints the missing name, so a renamed action shows up at once.
QAction *action(MainWindow &w, const char *name)
{
    // findChild searches the window's whole subtree, so toolbar, menu and row-menu actions are all
    // found.
    auto *a = w.findChild<QAction *>(QString::fromLatin1(name));
    if (!a)
        qFatal("no action %s", name);
    return a;
}

// Returns null when no table named "tv" exists. Callers dereference the result without checking
// it.
QTableView *table(MainWindow &w) { return w.findChild<QTableView *>(QStringLiteral("tv")); }

// Column 0 of the current row holds the journal id. With no current index the sibling is invalid,
// its data is an invalid QVariant, and toInt gives 0.
int selectedId(MainWindow &w)
{
    const QModelIndex i = table(w)->currentIndex();
    return i.sibling(i.row(), 0).data().toInt();
}

// Which receipts the worker sent, from its notices: "Фискальный чек отправлен
// локально в файл ..." gives "Фискальный чек отправлен".
QStringList sentKinds(const QSignalSpy &notices)
{
    QStringList kinds;
    // Argument 1 of each spied notice is its text. The first section cuts at " локально" and the
    // second at " по FTP", so whichever marker appears ends the kind. A text with neither marker
    // is kept whole.
    for (const QList<QVariant> &n : notices)
        kinds << n.at(1).toString().section(QStringLiteral(" локально"), 0, 0)
                     .section(QStringLiteral(" по FTP"), 0, 0);
    return kinds;
}

QTreeWidget *tree(MainWindow &w, const char *name) { return w.findChild<QTreeWidget *>(QString::fromLatin1(name)); }

// The next steps the window offers now, as "retry cancel hand".
QString offeredSteps(MainWindow &w)
{
    QStringList steps;
    // The order is fixed as retry, cancel, hand, so every expected "steps" string in the data
    // tables must list its words in that order. When no step is enabled the result is an empty
    // string.
    const std::pair<const char *, const char *> actions[] = {
        {"actionRetryReceipt", "retry"}, {"actionCancelReceipt", "cancel"}, {"actionEnterFiscalData", "hand"}};
    for (const auto &a : actions)
        if (action(w, a.first)->isEnabled())
            steps << QString::fromLatin1(a.second);
    return steps.join(QLatin1Char(' '));
}

// The receipt log of one transfer row as "kind:state", oldest first.
QStringList receiptLog(int id)
{
    QStringList out;
    // A fresh LocalJournal on every call means each QTRY poll re-reads the database rather than a
    // cached state.
    LocalJournal journal;
    for (const LocalJournal::Receipt &r : journal.receipts(id))
        out << r.kind + QLatin1Char(':') + LocalJournal::stateName(r.state);
    return out;
}

// Texts of the event panel, newest first.
QStringList eventTexts(MainWindow &w)
{
    QStringList texts;
    QTreeWidget *events = tree(w, "events");
    // Column 2 holds the notice text. Column 1 holds the transfer number and column 0 the time, as
    // eventPanelKeepsTheLastNotices checks.
    for (int i = 0; i < events->topLevelItemCount(); ++i)
        texts << events->topLevelItem(i)->text(2);
    return texts;
}

// A time as the panels show it (day, month, time), in this year.
QDateTime shownTime(const QString &text)
{
    // The panels show no year, so the current year is appended and parsed with "yyyy" at the end.
    // Text that does not match the format gives an invalid QDateTime.
    return QDateTime::fromString(text + QString::number(QDate::currentDate().year()),
                                 QStringLiteral("dd.MM hh:mm:ssyyyy"));
}

// The details panel's button for a step, if it has one.
QToolButton *buttonFor(MainWindow &w, const QString &actionName)
{
    // A button matches when its defaultAction carries the action's objectName. The first match is
    // returned; null means the caller falls back to triggering the action itself.
    for (QToolButton *b : w.findChildren<QToolButton *>())
        if (b->defaultAction() && b->defaultAction()->objectName() == actionName)
            return b;
    return nullptr;
}

// Each history entry starts with the box title followed by '|', so section 0 keeps just the title,
// in the order the boxes were shown.
QStringList boxTitles()
{
    QStringList titles;
    for (const QString &b : XMessageBox::history())
        titles << b.section(QLatin1Char('|'), 0, 0);
    return titles;
}

} // namespace

// One test object for the whole run. m_dir lives as long as the object and is deleted with it; the
// saved working directory and HOME are put back in cleanupTestCase.
class TestMainWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // The working directory before initTestCase replaced it.
    QString m_oldCwd;
    // HOME before TestServices::useHome replaced it.
    QByteArray m_oldHome;

    // The folder handed to TestServices::useHome as the program's home.
    QString home() const { return m_dir.filePath(QStringLiteral("home")); }
    // Set as Base/path in every init, so print tasks and FTP staging are written here, and
    // printActions checks that the sent notice names this folder.
    QString tasks() const { return m_dir.filePath(QStringLiteral("tasks")); }

    // The program as main() builds it, scan loops off; used as its window.
    struct Program {
        // Owns the Application. The operators forward to app->window(), so "w->" reaches
        // MainWindow directly. Destroying the Program at the end of a test destroys the
        // Application.
        std::unique_ptr<Application> app;
        MainWindow *operator->() const { return app->window(); }
        MainWindow &operator*() const { return *app->window(); }
        MainWindow *get() const { return app->window(); }
    };

    // startWorker false keeps the worker's loops from running on their own. newTransactionPrintMs
    // of 5 ms shortens the wait before a new transfer is printed. launcher replaces how an
    // installer is started; it is empty by default, and updateNotice passes one that records
    // calls.
    Program makeWindow(UpdateInstaller::Launcher launcher = {})
    {
        Application::Options o;
        o.startWorker = false;
        o.workerWaits.newTransactionPrintMs = 5;
        o.launcher = std::move(launcher);
        return Program{std::make_unique<Application>(o)};
    }

    // Adds a Contact row straight to the journal; returns its id.
    int addRow(quint64 trId, bool printed = false, int amount = 100)
    {
        LocalJournal journal;
        // storeTransaction returns the new row's id. Because init deletes the database, the n-th
        // row stored in a test gets id n, which is why tests can refer to ids 1, 2 and 3 directly.
        const int id = journal.storeTransaction(contactRecord(trId, amount));
        // Sets is_printed, as if the fiscal check had already been printed.
        if (printed)
            journal.markCheckAsPrinted(id, true);
        return id;
    }

    // Puts a fiscal sale receipt of row id straight into the receipt log,
    // as the worker leaves it in state: asked for ageSecs ago, delivered
    // 5 s later when it got that far, taken 5 s after that when taken.
    static void addReceipt(int id, const QString &state, qint64 ageSecs, bool taken = false, bool byHand = false)
    {
        // Times are taken relative to now, so the waiting times the view shows grow from ageSecs.
        // Example: state "taken" with taken set and ageSecs 60 gives created now−60, delivered
        // now−55 and taken now−50.
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime created = now.addSecs(-ageSecs);
        // Only these four states are treated as having reached the print server, so only they get
        // a delivered stamp.
        const bool delivered = QStringList{"delivered", "taken", "overdue", "answered"}.contains(state);
        // States missing from this map get an empty reason from value(). The overdue reason
        // depends on whether the task was taken, which the view shows after "нет ответа: ".
        const QHash<QString, QString> reasons = {
            {QStringLiteral("refused"), QStringLiteral("сумма перевода или курс не прочитаны")},
            {QStringLiteral("failed"), QStringLiteral("нет данных перевода")},
            {QStringLiteral("overdue"), taken ? QStringLiteral("сервер печати взял задание, но не ответил")
                                              : QStringLiteral("сервер печати не берёт задание")},
            {QStringLiteral("cancelled"), QStringLiteral("отменён кассиром")}};
        // ISO strings with milliseconds are written to the timestamp columns.
        const auto stamp = [](const QDateTime &at) { return QVariant(at.toString(Qt::ISODateWithMs)); };
        LocalJournal journal;
        // Uses the journal's own connection, so the insert goes into the same database file the
        // window reads.
        QSqlDatabase db = QSqlDatabase::database(journal.connectionName());
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO receipts (transaction_id, kind, automatic, task, state, reason, "
                                 "fiscal_mark, fiscal_doc_id, created, changed, delivered, taken, by_hand) "
                                 "VALUES (?, 'sale', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        // The bound values follow the column list. automatic is 1 only for "failed", which makes
        // the details panel title end in "(авто)". The task path is "/0/sale-<id>.txt". Fiscal
        // mark and document id are set only for "answered". Null stamps are left for stages the
        // receipt never reached.
        for (const QVariant &v :
             {QVariant(id), QVariant(state == QLatin1String("failed") ? 1 : 0),
              QVariant(QStringLiteral("/0/sale-%1.txt").arg(id)), QVariant(state), QVariant(reasons.value(state)),
              state == QLatin1String("answered") ? QVariant(QStringLiteral("0123456789")) : QVariant(),
              state == QLatin1String("answered") ? QVariant(QStringLiteral("4711")) : QVariant(), stamp(created),
              stamp(now), delivered ? stamp(created.addSecs(5)) : QVariant(),
              taken ? stamp(created.addSecs(10)) : QVariant(), QVariant(byHand ? 1 : 0)})
            q.addBindValue(v);
        // A failed insert is recorded as a test failure and returns from this helper.
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        // The new receipt's id ties the event rows below to it.
        const int receiptId = q.lastInsertId().toInt();
        if (state == QLatin1String("answered")) // the answer fills the transfer's row too
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("UPDATE transactions SET fiskal_mark='0123456789', "
                                                      "fiskal_doc_id='4711' WHERE id=%1").arg(id)));
        // Every receipt gets a "writing" event at its creation time, then one event for its state
        // at now unless it is still writing. That gives the details panel one child for "writing"
        // and two otherwise.
        QList<QPair<QString, QDateTime>> events{{QStringLiteral("writing"), created}};
        if (state != QLatin1String("writing"))
            events.append({state, now});
        for (const auto &e : events) {
            QSqlQuery ev(db);
            ev.prepare(QStringLiteral("INSERT INTO receipt_events (receipt_id, state, reason, at) VALUES (?, ?, ?, ?)"));
            ev.addBindValue(receiptId);
            ev.addBindValue(e.first);
            // The reason goes only on the event for the final state; the "writing" event has none.
            ev.addBindValue(e.first == state ? reasons.value(state) : QString());
            ev.addBindValue(stamp(e.second));
            QVERIFY2(ev.exec(), qPrintable(ev.lastError().text()));
        }
    }

    // A transfer record whose command XML holds the amount and a rate of 1. An amount of 0 makes
    // the worker refuse the receipt with "сумма перевода или курс не прочитаны", which nextSteps
    // uses.
    static QProvider::transactionInfo contactRecord(quint64 trId, int amount = 100)
    {
        QProvider::transactionInfo info;
        info.command = QStringLiteral("<RESPONSE><trnAmount>%1</trnAmount><trnRate>1</trnRate></RESPONSE>").arg(amount);
        info.tr_id = trId;
        info.summa = 100.0;
        info.fio_from_to = QStringLiteral("Иванов -> Петров");
        // alter_control is ten times the transfer number. Example: trId 2 gives "20", which
        // rowColours reads from column 3.
        info.alter_control = QString::number(trId * 10);
        info.datetime = QDateTime::currentDateTime();
        info.provider = QStringLiteral("Contact");
        info.operation = QStringLiteral("sale");
        return info;
    }

    static int isPrinted(int id)
    {
        LocalJournal journal;
        QSqlQuery q(QSqlDatabase::database(journal.connectionName()));
        q.exec(QStringLiteral("select is_printed from transactions where id=%1").arg(id));
        // Returns the is_printed value of row id, or −1 when no such row exists.
        return q.next() ? q.value(0).toInt() : -1;
    }

private slots:
    // The environment is switched before any Application is built: HOME, TMPDIR and the working
    // directory all point inside the temporary directory, so the ini file, journal and downloads
    // stay out of the user's own files.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_oldCwd = QDir::currentPath();
        m_oldHome = qgetenv("HOME");
        QDir().mkpath(home());
        // Makes the home folder the program's home for all tests; unreadableHomeLeavesTableEmpty
        // calls it again after blocking the journal folder.
        TestServices::useHome(home());
        // QDir::tempPath follows TMPDIR, so updateNotice can check that an installer is fetched
        // outside the shared temporary folder.
        qputenv("TMPDIR", m_dir.filePath(QStringLiteral("tmp")).toUtf8());
        QDir().mkpath(m_dir.filePath(QStringLiteral("tmp")));
        // The ini file name is relative, so setIni and the program both resolve it here.
        QDir::setCurrent(m_dir.path());
        // Registers transactionInfo as a meta type so it can travel inside a QVariant and through
        // queued signals to the worker's threads.
        QProvider::registerMetaType();
        // Boxes do not block. They take the queued answer and are recorded in the history.
        XMessageBox::setUnattended(true);
    }
    void cleanupTestCase()
    {
        // Puts back the working directory and HOME saved in initTestCase.
        QDir::setCurrent(m_oldCwd);
        qputenv("HOME", m_oldHome);
    }
    void init()
    {
        // A fresh ini file and journal for every test, so settings from one test never reach the
        // next and row ids restart at 1.
        QFile::remove(QString::fromLatin1(XSettings::fileName));
        QFile::remove(LocalJournal::databasePath());
        QDir(tasks()).removeRecursively(); // tasks of earlier tests are no print server's work here
        // Base/path is written again after the removal, so every window writes its print tasks
        // under tasks().
        setIni(QStringLiteral("Base/path"), tasks());
        setIni(QStringLiteral("Base/pathXmlContact"), m_dir.filePath(QStringLiteral("contact")));
        // boxTitles and the history then show only the boxes of the current test.
        XMessageBox::clearHistory();
    }

    // Checks the window's fixed layout: title, labels, shortcuts, toolbar order, menus and the row
    // menu.
    void formAndActions()
    {
        auto w = makeWindow();
        QCOMPARE(w->windowTitle(), QStringLiteral("Tarvik:Тельвир"));
        QCOMPARE(action(*w, "action_XReport")->text().at(0), QChar(0x0425)); // Cyrillic Ha
        QCOMPARE(action(*w, "action_ZReport")->text().at(0), QLatin1Char('Z'));
        QCOMPARE(action(*w, "actionSettings")->shortcut(), QKeySequence(QStringLiteral("F9")));
        QCOMPARE(action(*w, "action_update_model")->shortcut(), QKeySequence(QStringLiteral("F5")));
        QCOMPARE(action(*w, "actionAutoCheck")->shortcut(), QKeySequence(QStringLiteral("Ctrl+A")));

        QStringList bar;
        // A separator is recorded as "|", so the expected string shows the toolbar's groups.
        for (QAction *a : w->findChild<QToolBar *>()->actions())
            bar << (a->isSeparator() ? QStringLiteral("|") : a->objectName());
        QCOMPARE(bar.join(QLatin1Char(' ')),
                 QStringLiteral("actionAutoCheck action_autoSlipCheck | actionSelectKKM action_NewSession "
                                "action_XReport action_ZReport | actionCopyPrint actionPrintFiskalCheck "
                                "actionPrintReturnCheck | action_printOnCheckPrinter | action_update_model "
                                "actionSettings"));
        QStringList menus;
        for (QAction *m : w->menuBar()->actions())
            menus << m->text();
        QCOMPARE(menus, QStringList({QStringLiteral("Управление"), QStringLiteral("Касса")}));

        auto *tv = table(*w);
        QCOMPARE(tv->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(tv->selectionMode(), QAbstractItemView::SingleSelection);
        QStringList rowMenu;
        // The table's own actions form its row context menu, with separators shown as "|".
        for (QAction *a : tv->actions())
            rowMenu << (a->isSeparator() ? QStringLiteral("|") : a->text());
        QCOMPARE(rowMenu.join(QLatin1Char(',')),
                 QStringLiteral("Печать чека,Копия чека,Возврат,Печать СЛИП-чека,|,Повторить,Отменить чек,"
                                "Ввести ФП/ФД вручную"));
        // The details panel offers the same steps.
        for (const char *button : {"btnRetryReceipt", "btnCancelReceipt", "btnEnterFiscalData"})
            QVERIFY(tv->actions().contains(w->findChild<QToolButton *>(QLatin1String(button))->defaultAction()));
    }

    // Turning auto check on disables the settings and fiscal print actions; turning it off enables
    // them again.
    void autoCheckSwitchLocksSettingsAndFiscalPrint()
    {
        auto w = makeWindow();
        QAction *autoCheck = action(*w, "actionAutoCheck");
        QVERIFY(!autoCheck->isChecked());
        autoCheck->trigger();
        QVERIFY(autoCheck->isChecked());
        QVERIFY(!action(*w, "actionSettings")->isEnabled());
        QVERIFY(!action(*w, "actionPrintFiskalCheck")->isEnabled());
        autoCheck->trigger();
        QVERIFY(action(*w, "actionSettings")->isEnabled());
        QVERIFY(action(*w, "actionPrintFiskalCheck")->isEnabled());
    }

    // Auto check switched on at start: F9 still reaches the action, which
    // warns instead of opening the dialog.
    void settingsRefusedWhileAutoCheckIsOn()
    {
        // Set before the window is built, because the window reads the switch as it starts.
        setIni(QStringLiteral("Slip/autoCheck"), true);
        auto w = makeWindow();
        QVERIFY(action(*w, "actionAutoCheck")->isChecked());
        // The key click reaches the F9 shortcut only once the window is active.
        QApplication::setActiveWindow(w.get());
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QTest::keyClick(w.get(), Qt::Key_F9);
        // Exactly one box is shown, and the dialog stays hidden.
        QCOMPARE(boxTitles(), QStringList{QStringLiteral("Настройки")});
        QVERIFY(!w->settingsDialog()->isVisible());
    }

    // Two switch combinations stored before start, checked against the restored window.
    void restoredSwitches_data()
    {
        QTest::addColumn<bool>("splitKassir");
        QTest::addColumn<bool>("autoSlip");
        QTest::newRow("split cashiers, auto slip") << true << true;
        QTest::newRow("one register") << false << false;
    }

    // The register choice is visible only when cashiers are split, and its text names the register
    // in use. Triggering it switches from the central to the local register.
    void restoredSwitches()
    {
        QFETCH(bool, splitKassir);
        QFETCH(bool, autoSlip);
        setIni(QStringLiteral("Base/splitKassir"), splitKassir);
        setIni(QStringLiteral("SlipPrint/IsAutoSlip"), autoSlip);
        auto w = makeWindow();
        QAction *kkm = action(*w, "actionSelectKKM");
        QCOMPARE(kkm->isVisible(), splitKassir);
        QCOMPARE(kkm->text(), splitKassir ? QStringLiteral("Центральный ККМ") : QStringLiteral("Локальный ККМ"));
        QCOMPARE(action(*w, "action_autoSlipCheck")->isChecked(), autoSlip);
        if (splitKassir) {
            kkm->trigger();
            QCOMPARE(kkm->text(), QStringLiteral("Локальный ККМ"));
        }
    }

    // "question" is the title of the one expected box, empty when none is asked. "sent" is the
    // expected notice kind, empty when nothing goes out. "printedAfter" is is_printed afterwards:
    // a confirmed return sets it back to 0, and a slip leaves an unprinted row at 0.
    void printActions_data()
    {
        QTest::addColumn<QString>("actionName");
        QTest::addColumn<bool>("printedBefore");
        QTest::addColumn<int>("answer"); // to the one question asked, if any
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<int>("printedAfter");
        const int yes = QMessageBox::Yes, no = QMessageBox::No;
        QTest::newRow("fiscal check") << "actionPrintFiskalCheck" << false << yes << ""
                                      << "Фискальный чек отправлен" << 1;
        QTest::newRow("fiscal check again, No") << "actionPrintFiskalCheck" << true << no << "Печать чека" << ""
                                                << 1;
        QTest::newRow("fiscal check again, Yes") << "actionPrintFiskalCheck" << true << yes << "Печать чека"
                                                 << "Фискальный чек отправлен" << 1;
        QTest::newRow("copy of a printed check") << "actionCopyPrint" << true << yes << "Печать чека"
                                                 << "Копия чека отправлена" << 1;
        QTest::newRow("return, No") << "actionPrintReturnCheck" << true << no << "Печать чека ВОЗВРАТА" << ""
                                    << 1;
        QTest::newRow("return, Yes") << "actionPrintReturnCheck" << true << yes << "Печать чека ВОЗВРАТА"
                                     << "Фискальный чек ВОЗВРАТА отправлен" << 0;
        QTest::newRow("slip") << "action_printOnCheckPrinter" << false << yes << "" << "СЛИП-ЧЕК отправлен" << 0;
    }

    // Runs one print action on the middle of three rows and checks the box, the notice and the
    // printed flag.
    void printActions()
    {
        QFETCH(QString, actionName);
        QFETCH(bool, printedBefore);
        QFETCH(int, answer);
        QFETCH(QString, question);
        QFETCH(QString, sent);
        QFETCH(int, printedAfter);
        // Three rows make the selection land on a middle row. The view shows the newest first, so
        // ids 3, 2, 1 appear as rows 0, 1, 2, and row 1 holds the 501 transfer with id 2.
        addRow(500);
        const int id = addRow(501, printedBefore);
        addRow(502);
        auto w = makeWindow();
        QSignalSpy notices(w->worker(), &QUnistreamDB::sigShowMessageInTray);
        table(*w)->selectRow(1); // id 501
        QCOMPARE(selectedId(*w), id);

        // An answer is queued only when a question is expected.
        if (!question.isEmpty())
            XMessageBox::setNextAnswer(QMessageBox::StandardButton(answer));
        action(*w, actionName.toLatin1().constData())->trigger();

        QCOMPARE(boxTitles(), question.isEmpty() ? QStringList() : QStringList{question});
        if (!question.isEmpty()) // the receipt's number, as on the customer's paper
            QVERIFY2(XMessageBox::history().first().contains(QStringLiteral("№501")),
                     qPrintable(XMessageBox::history().first()));
        // Requests are served on the worker's threads.
        QTRY_COMPARE(sentKinds(notices), sent.isEmpty() ? QStringList() : QStringList{sent});
        // The printed flag is written on the worker's threads, so it is polled.
        QTRY_COMPARE(isPrinted(id), printedAfter);
        if (!sent.isEmpty())
            QVERIFY(notices.at(0).at(1).toString().contains(tasks()));
    }

    // A row not among the loaded ones is not replaced by another row.
    void unknownRowPrintsNothing()
    {
        addRow(700);
        auto w = makeWindow();
        QSignalSpy notices(w->worker(), &QUnistreamDB::sigShowMessageInTray);
        // Id 999 is not loaded in the view, so nothing is sent and the only row, id 1, stays
        // unprinted.
        w->printCheck(999, true);
        QVERIFY(notices.isEmpty());
        QCOMPARE(isPrinted(1), 0);
        bool told = false;
        // The refusal is told in a status bar label that mentions the id.
        for (QLabel *l : w->statusBar()->findChildren<QLabel *>())
            told = told || l->text().contains(QStringLiteral("999"));
        QVERIFY(told);
    }

    // A burst of new transfers larger than the view: each still gets its
    // automatic receipt, the oldest included.
    void burstBeyondTheViewIsPrinted()
    {
        // Auto check is on and auto slip is off, so each stored transfer should get exactly one
        // fiscal check.
        setIni(QStringLiteral("Slip/autoCheck"), true);
        setIni(QStringLiteral("SlipPrint/IsAutoSlip"), false);
        auto w = makeWindow();
        QSignalSpy announced(w->worker(), &QUnistreamDB::sigNewTransactionPrint);
        const int n = 120;
        // Ids run 1..120 in a fresh database, one id per stored transfer.
        for (int i = 1; i <= n; ++i)
            QCOMPARE(w->worker()->storeTransaction(QVariant::fromValue(contactRecord(quint64(900 + i)))), i);
        // One announcement per stored transfer, including the 20 that never appear among the 100
        // rows shown.
        QTRY_COMPARE(announced.count(), n);
        for (int id = 1; id <= n; ++id)
            QTRY_COMPARE(isPrinted(id), 1);
    }

    // Which notices a new transfer gives for each switch pair. With both switches on, only the
    // fiscal check goes out; auto slip alone sends a slip and a copy.
    void newTransactionPrintsAutomatically_data()
    {
        QTest::addColumn<bool>("autoCheck");
        QTest::addColumn<bool>("autoSlip");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("auto check") << true << false << QStringList{"Фискальный чек отправлен"};
        QTest::newRow("auto check wins over auto slip") << true << true << QStringList{"Фискальный чек отправлен"};
        QTest::newRow("auto slip only: slip and copy, no fiscal check")
            << false << true << QStringList{"СЛИП-ЧЕК отправлен", "Копия чека отправлена"};
        QTest::newRow("neither") << false << false << QStringList();
    }

    // From a stored transaction through sigNewTransactionPrint to the dispatch.
    void newTransactionPrintsAutomatically()
    {
        QFETCH(bool, autoCheck);
        QFETCH(bool, autoSlip);
        QFETCH(QStringList, sent);
        setIni(QStringLiteral("Slip/autoCheck"), autoCheck);
        setIni(QStringLiteral("SlipPrint/IsAutoSlip"), autoSlip);
        addRow(800);
        auto w = makeWindow();
        QSignalSpy notices(w->worker(), &QUnistreamDB::sigShowMessageInTray);
        QSignalSpy announced(w->worker(), &QUnistreamDB::sigNewTransactionPrint);

        // Row 800 already has id 1, so the stored transfer gets id 2.
        const int id = w->worker()->storeTransaction(QVariant::fromValue(contactRecord(801)));
        QCOMPARE(id, 2);
        QTRY_COMPARE(announced.count(), 1);
        QCOMPARE(table(*w)->model()->index(0, 0).data().toInt(), id); // view refreshed first
        QTRY_COMPARE(sentKinds(notices), sent); // notices come back from the worker's thread
        // Only the fiscal check sets the printed flag; the slip and the copy leave it at 0.
        QCOMPARE(isPrinted(id), autoCheck ? 1 : 0);
        // Automatic printing asks no question.
        QVERIFY(XMessageBox::history().isEmpty());
    }

    // The base name of the completed file starts with "sale" or "return", which decides whether
    // the copy is a sale or a return copy. With auto slip off nothing is sent.
    void fiscalDataNoticePrintsSlipAndDuplicate_data()
    {
        QTest::addColumn<bool>("autoSlip");
        QTest::addColumn<QString>("fName");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("sale") << true << "/0/sale-2024-01-01_10_00_00_000.txt"
                              << QStringList{"СЛИП-ЧЕК отправлен", "Копия чека отправлена"};
        QTest::newRow("return") << true << "/0/return-2024-01-01_10_00_00_000.txt"
                                << QStringList{"СЛИП-ЧЕК отправлен", "Копия чека возврата отправлена"};
        QTest::newRow("auto slip off") << false << "/0/sale-x.txt" << QStringList();
    }

    // Emits the worker's completion signal directly, as when fiscal data has arrived for a printed
    // row.
    void fiscalDataNoticePrintsSlipAndDuplicate()
    {
        QFETCH(bool, autoSlip);
        QFETCH(QString, fName);
        QFETCH(QStringList, sent);
        setIni(QStringLiteral("SlipPrint/IsAutoSlip"), autoSlip);
        const int id = addRow(900, true);
        auto w = makeWindow();
        QSignalSpy notices(w->worker(), &QUnistreamDB::sigShowMessageInTray);
        emit w->worker()->sigDataForNonFiskalCheckCompleted(id, fName);
        QTRY_COMPARE(sentKinds(notices), sent);
        // Sending the slip and copy leaves the row marked printed.
        QCOMPARE(isPrinted(id), 1);
    }

    // 150 rows in the journal, of which the view loads the newest 100.
    void viewShowsLast100RowsAndKeepsSelection()
    {
        {
            LocalJournal journal;
            for (int i = 1; i <= 150; ++i)
                journal.storeTransaction(contactRecord(quint64(1000 + i)));
        }
        auto w = makeWindow();
        QAbstractItemModel *m = table(*w)->model();
        // Newest first: ids 150 down to 51.
        QCOMPARE(m->rowCount(), 100);
        QCOMPARE(m->index(0, 0).data().toInt(), 150);
        QCOMPARE(m->index(99, 0).data().toInt(), 51);
        QCOMPARE(m->headerData(2, Qt::Horizontal).toString(), QStringLiteral("№ Чека"));
        QCOMPARE(table(*w)->columnWidth(6), 240);
        // Columns 0, 7, 8 and 9 are hidden; column 0 is the id that selectedId reads.
        for (int hidden : {0, 7, 8, 9})
            QVERIFY(table(*w)->isColumnHidden(hidden));
        // Every column shown has a Russian title, none a column name.
        QStringList shown;
        for (int column = 0; column < m->columnCount(); ++column)
            if (!table(*w)->isColumnHidden(column))
                shown << m->headerData(column, Qt::Horizontal).toString();
        // Ten columns are visible, and each title must be made only of Cyrillic letters, №, dots,
        // spaces or hyphens.
        QCOMPARE(shown.size(), 10);
        for (const QString &title : shown)
            QVERIFY2(QRegularExpression(QStringLiteral("^[А-Яа-яЁё№. -]+$")).match(title).hasMatch(),
                     qPrintable(title));
        // With no earlier choice, the newest row is selected.
        QCOMPARE(selectedId(*w), 150);

        // Row 30 is id 150−30 = 120.
        table(*w)->selectRow(30); // id 120
        addRow(2000);
        // After the refresh, id 151 is on top and id 120 has moved to row 31; the selection
        // follows the id, not the row number.
        action(*w, "action_update_model")->trigger();
        QCOMPARE(m->index(0, 0).data().toInt(), 151);
        QCOMPARE(selectedId(*w), 120);

        // The view now holds ids 151..52, so row 99 is id 52. Storing id 152 pushes 52 out, and
        // the selection moves to the newest row.
        table(*w)->selectRow(99); // id 52, about to drop out
        addRow(2001);
        // The same slot runs when the worker reports a new transfer.
        w->slotOnNewTransaction();
        QCOMPARE(selectedId(*w), 152);
    }

    // A transfer beyond the newest 100 is found by a part of its name in
    // another case, printed from the search's rows as from the newest ones,
    // and clearing the search brings the newest rows back.
    void searchFindsOldTransferAndPrintsItsCopy()
    {
        {
            LocalJournal journal;
            QProvider::transactionInfo old = contactRecord(4242);
            old.fio_from_to = QStringLiteral("Ёлкина Мария -> Петров П");
            // The old transfer gets id 1, then 120 newer ones push it out of the newest 100.
            QCOMPARE(journal.storeTransaction(old), 1);
            for (int i = 1; i <= 120; ++i)
                journal.storeTransaction(contactRecord(quint64(5000 + i)));
        }
        auto w = makeWindow();
        QSignalSpy notices(w->worker(), &QUnistreamDB::sigShowMessageInTray);
        QAbstractItemModel *m = table(*w)->model();
        QCOMPARE(m->rowCount(), 100);

        auto *text = w->findChild<QLineEdit *>(QStringLiteral("searchText"));
        QVERIFY(text);
        // The query is upper case with Е, while the stored name starts with Ё, so the search
        // ignores case and matches Е to Ё.
        text->setText(QStringLiteral("ЕЛКИНА"));
        QTest::keyClick(text, Qt::Key_Return);
        QTRY_COMPARE(m->rowCount(), 1);
        QCOMPARE(selectedId(*w), 1);
        // Column 2, titled "№ Чека", shows the transfer number.
        QCOMPARE(m->index(0, 2).data().toString(), QStringLiteral("4242"));
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("searchResult"))->text(), QStringLiteral("Найдено: 1"));

        action(*w, "actionCopyPrint")->trigger();
        QTRY_COMPARE(sentKinds(notices), QStringList{QStringLiteral("Копия чека отправлена")});
        // The last space-separated word of the notice is the task file path.
        const QString task = notices.at(0).at(1).toString().section(QLatin1Char(' '), -1);
        QVERIFY2(task.startsWith(tasks()), qPrintable(task));
        QTRY_VERIFY(QFile::exists(task));
        // The copy is logged against row 1 as kind "copy" and is delivered once its file is
        // written.
        QTRY_COMPARE(receiptLog(1), QStringList{QStringLiteral("copy:delivered")});
        QCOMPARE(m->rowCount(), 1); // the journal's change refreshed the rows found, not the newest

        // A matching transfer stored while the search shows joins it.
        {
            LocalJournal journal;
            QProvider::transactionInfo later = contactRecord(4343);
            later.fio_from_to = QStringLiteral("Елкина Анна -> Ким В");
            // Id 122 follows the old row and the 120 newer ones.
            QCOMPARE(journal.storeTransaction(later), 122);
        }
        // With a search shown, the new-transfer slot runs the search again instead of loading the
        // newest rows.
        w->slotOnNewTransaction();
        QTRY_COMPARE(m->rowCount(), 2);
        QCOMPARE(m->index(0, 2).data().toString(), QStringLiteral("4343"));
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("searchResult"))->text(), QStringLiteral("Найдено: 2"));

        // Clearing empties the field, brings back the newest 100 rows and selects the newest, id
        // 122.
        QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("searchClear")), Qt::LeftButton);
        QCOMPARE(text->text(), QString());
        QCOMPARE(m->rowCount(), 100);
        QCOMPARE(selectedId(*w), 122);
    }

    // Rows are id 1 printed, id 2 unprinted, then ids 3–6 with receipts in the four states. Newest
    // first, rows 0–3 hold ids 6 down to 3, row 4 is id 2 and row 5 is id 1.
    void rowColours()
    {
        addRow(1, true);
        addRow(2, false);
        // Printed, waiting to be sent, printed without an answer in time,
        // refused: each looks different.
        const QStringList states{"answered", "waiting", "overdue", "refused"};
        for (const QString &state : states)
            addReceipt(addRow(3), state, 60);
        auto w = makeWindow();
        QAbstractItemModel *m = table(*w)->model();
        // Row 5 is id 1, printed without any receipt.
        QCOMPARE(m->index(5, 3).data(Qt::BackgroundRole).value<QColor>(), QColor(171, 240, 148));
        QCOMPARE(m->index(4, 3).data(Qt::BackgroundRole).value<QColor>(), QColor(244, 105, 105));
        // Row 4 is id 2, whose alter_control is 2×10 = 20.
        QCOMPARE(m->index(4, 3).data(Qt::DisplayRole).toString(), QStringLiteral("20"));
        // The four receipt rows must give four different colours.
        QSet<QRgb> colours;
        for (int row = 0; row < states.size(); ++row)
            colours << m->index(row, 3).data(Qt::BackgroundRole).value<QColor>().rgb();
        QCOMPARE(colours.size(), states.size());
    }

    // Times are shown in their two largest units. 3725 s is 1 h 2 min 5 s, shown as "1 ч 2 мин".
    // 93700 s is 86400 + 7300, that is 1 d 2 h 1 min 40 s, shown as "1 д 2 ч". An empty "waited"
    // means the state waits for nothing.
    void receiptStatesInView_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("byHand");
        QTest::addColumn<int>("ageSecs");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("waited"); // empty: waits for nothing
        QTest::addColumn<QString>("steps");
        QTest::newRow("writing") << "writing" << false << false << 3725 << "записывается" << "1 ч 2 мин" << "";
        QTest::newRow("refused") << "refused" << false << false << 3725
                                 << "отказ: сумма перевода или курс не прочитаны" << "" << "retry";
        QTest::newRow("failed, retried") << "failed" << false << false << 3725
                                         << "не отправлен, повтор: нет данных перевода" << "1 ч 2 мин"
                                         << "retry cancel";
        QTest::newRow("waiting") << "waiting" << false << false << 3725 << "ждёт отправки на FTP" << "1 ч 2 мин"
                                 << "cancel";
        QTest::newRow("delivered a day ago") << "delivered" << false << false << 93700 << "передан на печать"
                                             << "1 д 2 ч" << "cancel";
        QTest::newRow("taken") << "taken" << true << false << 3725 << "взят сервером печати" << "1 ч 2 мин"
                               << "retry hand";
        QTest::newRow("overdue, not taken") << "overdue" << false << false << 3725
                                            << "нет ответа: сервер печати не берёт задание" << "1 ч 2 мин"
                                            << "cancel";
        QTest::newRow("overdue, taken") << "overdue" << true << false << 3725
                                        << "нет ответа: сервер печати взял задание, но не ответил" << "1 ч 2 мин"
                                        << "retry hand";
        QTest::newRow("answered") << "answered" << true << false << 3725 << "напечатан" << "" << "";
        QTest::newRow("answered by hand") << "answered" << true << true << 3725 << "напечатан, введено вручную"
                                          << "" << "";
        QTest::newRow("cancelled") << "cancelled" << false << false << 3725 << "отменён" << "" << "";
    }

    // The newest fiscal receipt of a row: its state in words, how long it
    // has waited (kept current while any row waits), its fiscal data, the
    // details panel with every change, and the steps it allows.
    void receiptStatesInView()
    {
        QFETCH(QString, state);
        QFETCH(bool, taken);
        QFETCH(bool, byHand);
        QFETCH(int, ageSecs);
        QFETCH(QString, text);
        QFETCH(QString, waited);
        QFETCH(QString, steps);
        const int id = addRow(4200);
        addReceipt(id, state, ageSecs, taken, byHand);
        auto w = makeWindow();
        // The cast gives access to waitColumn, which locates the waiting column.
        auto *m = qobject_cast<XSqlQueryModel *>(table(*w)->model());
        // Column 12 holds the state in words, and the same text appears as its tooltip.
        QCOMPARE(m->index(0, 12).data().toString(), text);
        QCOMPARE(m->index(0, 12).data(Qt::ToolTipRole).toString(), text);
        QCOMPARE(m->headerData(m->waitColumn(), Qt::Horizontal).toString(), QStringLiteral("Ожидание"));
        QCOMPARE(m->index(0, m->waitColumn()).data().toString(), waited);
        // The timer that keeps waiting times current runs only while some row is waiting.
        QCOMPARE(w->findChild<QTimer *>(QStringLiteral("waitTimer"))->isActive(), !waited.isEmpty());
        // Columns 10 and 11 hold the fiscal mark and document id, which addReceipt fills only for
        // "answered".
        QCOMPARE(m->index(0, 10).data().toString(), state == "answered" ? "0123456789" : "");
        QCOMPARE(m->index(0, 11).data().toString(), state == "answered" ? "4711" : "");
        QCOMPARE(offeredSteps(*w), steps);

        QTreeWidget *details = tree(*w, "receipts");
        QCOMPARE(details->topLevelItemCount(), 1);
        const QTreeWidgetItem *receipt = details->topLevelItem(0);
        // The "(авто)" title comes from automatic = 1, which addReceipt sets only for "failed".
        QCOMPARE(receipt->text(0), state == "failed" ? "Фискальный чек (авто)" : "Фискальный чек");
        QCOMPARE(receipt->text(1), text);
        QCOMPARE(receipt->text(5), state == "answered" ? "4711" : "");
        // Column 6 of the receipt item shows its task path.
        QCOMPARE(receipt->text(6), QStringLiteral("/0/sale-%1.txt").arg(id));
        // Every change with its time: asked for ageSecs ago, then the state.
        QCOMPARE(receipt->childCount(), state == "writing" ? 1 : 2);
        QCOMPARE(receipt->child(0)->text(1), QStringLiteral("записывается"));
        // The first change's time must lie within 5 s of ageSecs ago; the panel shows only
        // seconds.
        QVERIFY(qAbs(shownTime(receipt->child(0)->text(2)).secsTo(QDateTime::currentDateTime()) - ageSecs) <= 5);
        // The box title ends with the transfer number, 4200, not the row id.
        QVERIFY(w->findChild<QGroupBox *>(QStringLiteral("boxReceipts"))->title().endsWith(QStringLiteral("№4200")));
    }

    void nextSteps_data()
    {
        QTest::addColumn<QString>("reached");  // "kind:state" of the log, reached with the real worker
        QTest::addColumn<bool>("taken");       // by the print server
        QTest::addColumn<QString>("steps");    // offered there
        QTest::addColumn<QString>("step");     // action taken
        QTest::addColumn<int>("answer");       // to the question, 0: none asked
        QTest::addColumn<QString>("question"); // a part of it
        QTest::addColumn<QStringList>("after");
        const int yes = QMessageBox::Yes, no = QMessageBox::No;
        const QString retry = "actionRetryReceipt", cancel = "actionCancelReceipt", hand = "actionEnterFiscalData",
                      print = "actionPrintFiskalCheck";
        const QString risk = "может получиться второй фискальный чек";
        // Retrying with an amount of 0 is refused again, which logs a second refused receipt.
        QTest::newRow("refused: send again") << "sale:refused" << false << "retry" << retry << 0 << ""
                                             << QStringList{"sale:refused", "sale:refused"};
        // The program would go on trying the failed one: it is cancelled first.
        QTest::newRow("failed automatic: cancelled, then sent")
            << "sale:failed" << false << "retry cancel" << retry << 0 << ""
            << QStringList{"sale:cancelled", "sale:delivered"};
        QTest::newRow("waiting for FTP: cancel") << "sale:waiting" << false << "cancel" << cancel << 0 << ""
                                                 << QStringList{"sale:cancelled"};
        QTest::newRow("delivered: cancel, never printed") << "sale:delivered" << false << "cancel" << cancel << 0
                                                          << "" << QStringList{"sale:cancelled"};
        QTest::newRow("delivered: another one asks") << "sale:delivered" << false << "cancel" << print << no
                                                     << "ещё не взял" << QStringList{"sale:delivered"};
        QTest::newRow("not taken in time: cancel") << "sale:overdue" << false << "cancel" << cancel << 0 << ""
                                                   << QStringList{"sale:cancelled"};
        QTest::newRow("taken: fiscal data by hand") << "sale:taken" << true << "retry hand" << hand << 0 << ""
                                                    << QStringList{"sale:answered"};
        QTest::newRow("taken, no answer in time: again, No") << "sale:overdue" << true << "retry hand" << retry << no
                                                             << risk << QStringList{"sale:overdue"};
        QTest::newRow("taken, no answer in time: again, Yes")
            << "sale:overdue" << true << "retry hand" << retry << yes << risk
            << QStringList{"sale:overdue", "sale:delivered"};
        // The question quotes the document number of the print server's answer.
        QTest::newRow("answered: again, No") << "sale:answered" << true << "" << print << no << "(ФД №1001)"
                                             << QStringList{"sale:answered"};
        QTest::newRow("answered: again, Yes") << "sale:answered" << true << "" << print << yes << "(ФД №1001)"
                                              << QStringList{"sale:answered", "sale:delivered"};
    }

    // Each state a fiscal receipt reaches with the real worker, and each next
    // step the window offers there.
    void nextSteps()
    {
        QFETCH(QString, reached);
        QFETCH(bool, taken);
        QFETCH(QString, steps);
        QFETCH(QString, step);
        QFETCH(int, answer);
        QFETCH(QString, question);
        QFETCH(QStringList, after);
        // The state is the part after ':' in "kind:state".
        const QString state = reached.section(QLatin1Char(':'), 1);
        if (state == "waiting") { // an FTP server nobody answers at
            setIni(QStringLiteral("Ftp/isUseFtp"), true);
            setIni(QStringLiteral("Ftp/vFtpHost"), QString::fromLatin1(TestServices::host));
            // A free port has no FTP server behind it, so the upload fails and the receipt stays
            // waiting.
            setIni(QStringLiteral("Ftp/vFtpPort"), TestServices::freePort());
        }
        // With a file in place of the tasks folder, writing the task fails and the automatic
        // receipt ends up failed.
        const QString blocked = state == "failed" ? tasks() : QString(); // a file where the folder goes
        if (!blocked.isEmpty()) {
            QDir(blocked).removeRecursively();
            QFile file(blocked);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // An amount of 0 makes the worker refuse the receipt.
        const int id = addRow(4300, false, state == "refused" ? 0 : 100);
        Application::Options o;
        o.startWorker = false;
        // A zero answer wait makes a taken but unanswered task overdue at the first answer scan.
        // An hour keeps every other case from going overdue during the test.
        o.workerWaits.answerWaitMs = state == "overdue" ? 0 : 3600000;
        Program w{std::make_unique<Application>(o)};
        // Requests to the Contact thread run in order: once this one's notice
        // is shown, the window has seen all that came before.
        const auto settle = [&w] {
            // Id 999999 has no receipt, so this call only produces the "nothing to cancel" notice,
            // which comes after every request queued before it.
            w->worker()->cancelReceipt(999999, QStringLiteral("Contact"));
            QTRY_VERIFY(eventTexts(*w).contains(QStringLiteral("По переводу №0 нет чека, который можно отменить")));
            // Clearing the panel lets the next settle wait for a fresh notice.
            tree(*w, "events")->clear();
        };

        std::unique_ptr<PrintServerStub> server;
        // A stub print server watches the tasks folder and takes the task. It answers only when
        // the state to reach is "answered".
        if (taken) {
            QDir().mkpath(tasks());
            server = std::make_unique<PrintServerStub>(QStringList{tasks()});
            server->setAnswering(state == "answered");
            server->start();
        }
        // The failed case goes through the automatic path so its receipt is marked automatic; the
        // others print through the window's fiscal check.
        if (state == "failed")
            w->worker()->printAutoFiscalCheck(quint64(id), 4300, QStringLiteral("Contact"));
        else
            w->printCheck(id, true);
        settle();
        // Waits until the stub has picked the task up.
        if (taken)
            QTRY_COMPARE(server->tasks().size(), 1);
        // The worker's loops are off, so the answer scan is run here by hand.
        if (taken || state == "overdue")
            w->worker()->scanAnswers(); // the loop's answer scan, here on the window's thread
        // A staged task's state is written by the worker once its upload
        // failed, and the view follows on the window's next turn.
        QTRY_COMPARE(receiptLog(id), QStringList{reached});
        // The view shows it, and the details panel with it.
        auto *view = qobject_cast<XSqlQueryModel *>(table(*w)->model());
        // The model's record holds the raw state under receipt_state; column 12 holds its text.
        QTRY_COMPARE(view->record(0).value(QStringLiteral("receipt_state")).toString(), state);
        const QString shown = view->index(0, 12).data().toString();
        QVERIFY2(!shown.isEmpty() && tree(*w, "receipts")->topLevelItem(0)->text(1) == shown, qPrintable(shown));
        QCOMPARE(offeredSteps(*w), steps);

        // The blocking file is removed so a retry can write its task.
        if (!blocked.isEmpty())
            QVERIFY(QFile::remove(blocked));
        // The newest receipt's task path, used below to check that a cancel removed it.
        const QString task = LocalJournal().receipts(id).last().task;
        if (answer)
            XMessageBox::setNextAnswer(QMessageBox::StandardButton(answer));
        const bool byHand = step == QLatin1String("actionEnterFiscalData");
        // The document id is given with spaces around it; the table later shows "4711", so the
        // entry is trimmed.
        if (byHand)
            FiscalDataDialog::setNextEntry(QStringLiteral(" 4711 "), QStringLiteral("0123456789"));
        if (QToolButton *button = buttonFor(*w, step)) // from the details panel
            QTest::mouseClick(button, Qt::LeftButton);
        else
            action(*w, step.toLatin1().constData())->trigger();
        // Waits until the step's requests have been handled before reading the log.
        settle();
        // A box appears only when the case expects a question, and it names the transfer number.
        QCOMPARE(XMessageBox::history().size(), answer ? 1 : 0);
        if (answer) {
            QVERIFY2(XMessageBox::history().first().contains(question), qPrintable(XMessageBox::history().first()));
            QVERIFY(XMessageBox::history().first().contains(QStringLiteral("№4300")));
        }
        QCOMPARE(receiptLog(id), after);

        if (after.last() == "sale:cancelled") { // taken back before the print server had it
            QVERIFY(!QFile::exists(task));
            // The FTP staging folder for register "0" must be empty after the cancel.
            QCOMPARE(QDir(tasks() + QStringLiteral("/ftp/0")).entryList(QDir::Files), QStringList());
        }
        if (byHand) {
            // The entered document id and fiscal mark appear in columns 11 and 10, and no step is
            // left to offer.
            QCOMPARE(table(*w)->model()->index(0, 11).data().toString(), QStringLiteral("4711"));
            QCOMPARE(table(*w)->model()->index(0, 10).data().toString(), QStringLiteral("0123456789"));
            QCOMPARE(tree(*w, "receipts")->topLevelItem(0)->text(1), QStringLiteral("напечатан, введено вручную"));
            QCOMPARE(offeredSteps(*w), QString());
        }
    }

    // The session's notices, newest first, the last 200 of them.
    void eventPanelKeepsTheLastNotices()
    {
        auto w = makeWindow();
        const QDateTime before = QDateTime::currentDateTime();
        // Odd notices carry transfer 0 and even ones carry 5000+i, so five more than are kept are
        // sent.
        for (int i = 1; i <= MainWindow::keptNotices + 5; ++i)
            w->worker()->notice(quint64(i % 2 ? 0 : 5000 + i), QStringLiteral("notice %1").arg(i));
        QTreeWidget *events = tree(*w, "events");
        QCOMPARE(events->topLevelItemCount(), MainWindow::keptNotices);
        // Notice 205 is odd, so it carries transfer 0 and shows an empty number; notice 204 shows
        // 5204.
        QCOMPARE(events->topLevelItem(0)->text(2), QStringLiteral("notice 205"));
        QCOMPARE(events->topLevelItem(0)->text(1), QString()); // no transfer
        QCOMPARE(events->topLevelItem(1)->text(1), QStringLiteral("5204"));
        // Notices 1–5 are dropped, so the oldest one kept is notice 6.
        QCOMPARE(events->topLevelItem(MainWindow::keptNotices - 1)->text(2), QStringLiteral("notice 6"));
        const QDateTime at = shownTime(events->topLevelItem(0)->text(0));
        // The shown time must be no more than 1 s before the start, since seconds are cut, and no
        // more than 60 s after it.
        QVERIFY(at.isValid() && at.secsTo(before) <= 1 && before.secsTo(at) <= 60);
    }

    // Opens and closes the settings dialog three times, then asks for cashier info once. Exactly
    // one box must appear, not one per opening.
    void cashierInfoShownOnceAfterManyOpenings()
    {
        auto w = makeWindow();
        for (int i = 0; i < 3; ++i) {
            action(*w, "actionSettings")->trigger();
            QVERIFY(w->settingsDialog()->isVisible());
            w->settingsDialog()->close();
        }
        action(*w, "actionSettings")->trigger();
        w->settingsDialog()->findChild<QSpinBox *>(QStringLiteral("sbUserId"))->setValue(7);
        QTest::mouseClick(w->settingsDialog()->findChild<QToolButton *>(QStringLiteral("btnKassirInfo")),
                          Qt::LeftButton);
        // The bank database answers on the worker's thread.
        QTRY_COMPARE_WITH_TIMEOUT(boxTitles(), QStringList{QStringLiteral("Информация по кассиру ИД=7")}, 30000);
    }

    // Both answers to the clear question.
    void clearJournalFromDialog_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("agreed") << int(QMessageBox::Yes);
        QTest::newRow("declined") << int(QMessageBox::No);
    }

    // Clearing from the dialog asks first, naming how many transfers go;
    // agreed, it empties the journal and the view and stores the number to
    // resume the Unistream scan after.
    void clearJournalFromDialog()
    {
        QFETCH(int, answer);
        const bool agreed = answer == QMessageBox::Yes;
        // A stored start number of 17, which survives only when the clear is declined.
        setIni(QStringLiteral("Base/startSlipNum"), 17);
        addRow(1);
        addRow(2);
        auto w = makeWindow();
        QCOMPARE(table(*w)->model()->rowCount(), 2);
        action(*w, "actionSettings")->trigger();
        XSettingsForm *dialog = w->settingsDialog();
        // −1 is the number written if the clear goes ahead.
        dialog->findChild<QSpinBox *>(QStringLiteral("sbStartCheckNum"))->setValue(-1);
        XMessageBox::setNextAnswer(QMessageBox::StandardButton(answer));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("pushButton")), Qt::LeftButton);
        QCOMPARE(boxTitles(), QStringList{QStringLiteral("Очистка локальной базы")});
        QVERIFY2(XMessageBox::history().first().contains(QStringLiteral("о переводах (2)")),
                 qPrintable(XMessageBox::history().first()));
        // After an agreed clear the view is empty and −1 is stored; after a decline both rows and
        // 17 stay.
        QCOMPARE(table(*w)->model()->rowCount(), agreed ? 0 : 2);
        QCOMPARE(XSettings().getStartSlipNum(), agreed ? -1 : 17);
    }

    // "action_3" closes the window. Answered No the window stays open; answered Yes, close()
    // succeeds. Both attempts ask, so two boxes are recorded.
    void closeQuestion()
    {
        auto w = makeWindow();
        w->show();
        XMessageBox::setNextAnswer(QMessageBox::No);
        action(*w, "action_3")->trigger();
        QVERIFY(w->isVisible());
        XMessageBox::setNextAnswer(QMessageBox::Yes);
        QVERIFY(w->close());
        QVERIFY(!w->isVisible());
        QCOMPARE(boxTitles(), QStringList({QStringLiteral("Закрытие программы"), QStringLiteral("Закрытие программы")}));
    }

    // Answered No, the Z-report sends nothing.
    void zReportAsksFirst()
    {
        auto w = makeWindow();
        QSignalSpy notices(w->worker(), &QUnistreamDB::sigShowMessageInTray);
        XMessageBox::setNextAnswer(QMessageBox::No);
        action(*w, "action_ZReport")->trigger();
        QVERIFY(notices.isEmpty());
        QCOMPARE(boxTitles(), QStringList{QStringLiteral("Закрытие смены")});
    }

    // The register command goes to folder "0" (central register) only when
    // the choice is shown and set; its bytes are the command itself.
    void registerCommands_data()
    {
        // "central" is the wanted state of the register choice. The folder is "/0/" only when
        // cashiers are split and the central register is chosen; otherwise it is "/7/", from
        // userId 7.
        QTest::addColumn<bool>("splitKassir");
        QTest::addColumn<bool>("central");
        QTest::addColumn<QString>("actionName");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QString>("folder");
        QTest::newRow("x, one register") << false << true << "action_XReport" << QByteArray("x;") << "/7/";
        QTest::newRow("x, central") << true << true << "action_XReport" << QByteArray("x;") << "/0/";
        QTest::newRow("new shift, local") << true << false << "action_NewSession" << QByteArray("open_session;")
                                          << "/7/";
        QTest::newRow("z, central") << true << true << "action_ZReport" << QByteArray("z;") << "/0/";
    }

    void registerCommands()
    {
        // Every row needs a reachable FTP service with the shared test credentials.
        TELVIR_REQUIRE_SERVICE(TestServices::ftpPort, "FTP");
        QFETCH(bool, splitKassir);
        QFETCH(bool, central);
        QFETCH(QString, actionName);
        QFETCH(QByteArray, command);
        QFETCH(QString, folder);
        setIni(QStringLiteral("Base/splitKassir"), splitKassir);
        setIni(QStringLiteral("Base/userId"), 7);
        setIni(QStringLiteral("Ftp/isUseFtp"), true);
        setIni(QStringLiteral("Ftp/vFtpHost"), QString::fromLatin1(TestServices::host));
        setIni(QStringLiteral("Ftp/vFtpPort"), TestServices::ftpPort);
        setIni(QStringLiteral("Ftp/vFtpUser"), QString::fromLatin1(TestServices::ftpUser));
        setIni(QStringLiteral("Ftp/vFtpPswd"), QString::fromLatin1(TestServices::ftpPassword));
        auto w = makeWindow();
        QSignalSpy notices(w->worker(), &QUnistreamDB::sigShowMessageInTray);
        QAction *kkm = action(*w, "actionSelectKKM");
        // The choice is switched only when it differs from the row's wanted state.
        if (kkm->isChecked() != central)
            kkm->trigger();

        // The Z-report asks before sending; the queued answer confirms it.
        XMessageBox::setNextAnswer(QMessageBox::Yes); // the Z-report question
        action(*w, actionName.toLatin1().constData())->trigger();
        QTRY_VERIFY(!notices.isEmpty());
        const QString notice = notices.last().at(1).toString();
        // The notice ends with the remote path, whose folder decides the register.
        const QString remote = notice.section(QLatin1Char(' '), -1);
        QVERIFY2(remote.startsWith(folder + QStringLiteral("command-")), qPrintable(notice));
        // The FTP root is a local folder, so the upload can be read back as a file.
        QFile uploaded(QString::fromLatin1(TestServices::ftpRoot) + remote);
        QTRY_VERIFY(uploaded.exists());
        QVERIFY(uploaded.open(QIODevice::ReadOnly));
        QCOMPARE(uploaded.readAll(), command);
        // Removed so later runs do not find an old upload.
        uploaded.remove();
    }

    // The announced installer: answered No nothing is fetched; a good
    // download starts the installer and closes the window without the close
    // question; a checksum mismatch starts nothing and tells the cashier; an
    // installer over plain http from elsewhere is not even offered.
    void updateNotice_data()
    {
        // One row per outcome. "boxes" holds the expected box titles: a checksum mismatch adds a
        // second box, and an installer URL over plain http to another host gets no box at all.
        QTest::addColumn<QString>("installerUrl");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("goodChecksum");
        QTest::addColumn<bool>("launched");
        QTest::addColumn<QStringList>("boxes");
        const QString title = QStringLiteral("Новая версия программы");
        QTest::newRow("declined") << "setup.exe" << int(QMessageBox::No) << true << false << QStringList{title};
        QTest::newRow("installed") << "setup.exe" << int(QMessageBox::Yes) << true << true << QStringList{title};
        QTest::newRow("checksum mismatch") << "setup.exe" << int(QMessageBox::Yes) << false << false
                                           << QStringList{title, title};
        QTest::newRow("plain http elsewhere") << "http://192.0.2.1/setup.exe" << int(QMessageBox::No) << true
                                              << false << QStringList{};
    }

    void updateNotice()
    {
        TELVIR_REQUIRE_SERVICE(TestServices::httpPort, "HTTP");
        QFETCH(QString, installerUrl);
        QFETCH(int, answer);
        QFETCH(bool, goodChecksum);
        QFETCH(bool, launched);
        QFETCH(QStringList, boxes);

        // A folder named after the process id, so concurrent runs sharing the HTTP root do not
        // clash.
        const QString folder = QStringLiteral("telvir-ui-%1").arg(QCoreApplication::applicationPid());
        QDir www(QString::fromLatin1(TestServices::httpRoot));
        QVERIFY(www.mkpath(folder));
        // A 64 KiB installer, compared byte for byte after download.
        const QByteArray installer(64 * 1024, 'i');
        QFile exe(www.filePath(folder + QStringLiteral("/setup.exe")));
        QVERIFY(exe.open(QIODevice::WriteOnly));
        exe.write(installer);
        exe.close();
        // For a mismatch, the hash of other bytes is published in the manifest.
        const QByteArray sha = QCryptographicHash::hash(goodChecksum ? installer : QByteArray("other"),
                                                        QCryptographicHash::Sha256).toHex();
        QFile manifest(www.filePath(folder + QStringLiteral("/manifest.json")));
        QVERIFY(manifest.open(QIODevice::WriteOnly));
        // The manifest text carries markup, so the test can check that the box shows it escaped.
        manifest.write("{\"version\": \"99.0.0\", \"url\": \"" + installerUrl.toUtf8() + "\", \"text\": \"<a href='http://192.0.2.1/'>fixes</a>\", "
                       "\"sha256\": \"" + sha + "\"}");
        manifest.close();
        // Points the update check at the manifest on the local HTTP service.
        setIni(QStringLiteral("Update/manifestUrl"),
               QStringLiteral("http://%1:%2/%3/manifest.json")
                   .arg(QString::fromLatin1(TestServices::host))
                   .arg(TestServices::httpPort)
                   .arg(folder));

        QStringList started;
        XMessageBox::setNextAnswer(QMessageBox::StandardButton(answer));
        // The launcher records the path and arguments and reports success, so no installer really
        // runs.
        auto w = makeWindow([&started](const QString &path, const QStringList &args) {
            started << path << args;
            return true;
        });
        w->show();
        QSignalSpy checked(w->updateChecker(), &UpdateChecker::checkFinished);
        // Waits for the single update check to finish.
        QTRY_VERIFY(checked.count() == 1);
        if (launched) {
            // A launched installer closes the window without the close question; only the update
            // box is recorded.
            QTRY_VERIFY(!w->isVisible());
            QCOMPARE(started.mid(1), QStringList({QStringLiteral("/SILENT"), QStringLiteral("/SUPPRESSMSGBOXES")}));
            // Fetched into a folder of its own, not the shared temporary one.
            const QFileInfo target(started.value(0));
            QCOMPARE(target.fileName(), QStringLiteral("setup.exe"));
            // The download lies outside the shared temporary folder.
            QVERIFY(target.absolutePath() != QDir(QDir::tempPath()).absolutePath());
            QFile fetched(target.filePath());
            QVERIFY(fetched.open(QIODevice::ReadOnly));
            QVERIFY(fetched.readAll() == installer);
            fetched.close();
            // Removes the download folder so later runs start clean.
            QVERIFY(target.absoluteDir().removeRecursively());
        } else if (!goodChecksum) {
            QTRY_COMPARE(boxTitles().size(), 2);
            QVERIFY(XMessageBox::history().last().contains(QStringLiteral("Контрольная сумма")));
        } else {
            // With nothing to fetch, the progress bar stays hidden once the check has had time.
            QTest::qWait(300);
            QVERIFY(!w->findChild<QProgressBar *>()->isVisible());
        }
        QCOMPARE(boxTitles(), boxes);
        // The manifest's text is shown as plain text, not as markup.
        if (!boxes.isEmpty())
            QVERIFY2(XMessageBox::history().first().contains(QStringLiteral("&lt;a href='http://192.0.2.1/'&gt;fixes&lt;/a&gt;")),
                     qPrintable(XMessageBox::history().first()));
        // An installer is started only in the row that expects it, and only then is the window
        // hidden.
        QCOMPARE(started.isEmpty(), !launched);
        QCOMPARE(w->isVisible(), !launched);
        // Removes the served files and their folder.
        QFile::remove(exe.fileName());
        QFile::remove(manifest.fileName());
        www.rmdir(folder);
    }

    // The journal folder is blocked while the window is built, then the usable home is restored
    // for the tests that follow.
    void unreadableHomeLeavesTableEmpty()
    {
        TestServices::blockJournalFolder();
        auto w = makeWindow();
        TestServices::useHome(home());
        QCOMPARE(w->statusBar()->currentMessage(),
                 QStringLiteral("Не могу подключиться к локальной базе данных чеков!"));
        // With no journal the table has no model, and the status bar says so.
        QVERIFY(!table(*w)->model());
    }
};

// Creates the application object and runs every private slot as a test; the moc include is needed
// because a Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
