#include "journal/localjournal.h"
#include "worker/qunistreamdb.h"
#include "net/updatechecker.h"
#include "gui/xsettingsform.h"
#include "app/application.h"
#include "gui/mainwindow.h"
#include "gui/xmessagebox.h"
#include "gui/xsqlquerymodel.h"

#include "common/testservices.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

void setIni(const QString &key, const QVariant &value)
{
    QSettings(QString::fromLatin1(XSettings::fileName), QSettings::IniFormat).setValue(key, value);
}

QAction *action(MainWindow &w, const char *name)
{
    auto *a = w.findChild<QAction *>(QString::fromLatin1(name));
    if (!a)
        qFatal("no action %s", name);
    return a;
}

QTableView *table(MainWindow &w) { return w.findChild<QTableView *>(QStringLiteral("tv")); }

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
    for (const QList<QVariant> &n : notices)
        kinds << n.at(1).toString().section(QStringLiteral(" локально"), 0, 0)
                     .section(QStringLiteral(" по FTP"), 0, 0);
    return kinds;
}

QStringList boxTitles()
{
    QStringList titles;
    for (const QString &b : XMessageBox::history())
        titles << b.section(QLatin1Char('|'), 0, 0);
    return titles;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_oldCwd;
    QByteArray m_oldHome;

    QString home() const { return m_dir.filePath(QStringLiteral("home")); }
    QString tasks() const { return m_dir.filePath(QStringLiteral("tasks")); }

    // The program as main() builds it, scan loops off; used as its window.
    struct Program {
        std::unique_ptr<Application> app;
        MainWindow *operator->() const { return app->window(); }
        MainWindow &operator*() const { return *app->window(); }
        MainWindow *get() const { return app->window(); }
    };

    Program makeWindow(UpdateInstaller::Launcher launcher = {})
    {
        Application::Options o;
        o.startWorker = false;
        o.workerWaits.newTransactionPrintMs = 5;
        o.launcher = std::move(launcher);
        return Program{std::make_unique<Application>(o)};
    }

    // Adds a Contact row straight to the journal; returns its id.
    int addRow(quint64 trId, bool printed = false)
    {
        LocalJournal journal;
        const int id = journal.storeTransaction(contactRecord(trId));
        if (printed)
            journal.markCheckAsPrinted(id, true);
        return id;
    }

    static QProvider::transactionInfo contactRecord(quint64 trId)
    {
        QProvider::transactionInfo info;
        info.command = QStringLiteral("<RESPONSE><trnAmount>100</trnAmount><trnRate>1</trnRate></RESPONSE>");
        info.tr_id = trId;
        info.summa = 100.0;
        info.fio_from_to = QStringLiteral("Иванов -> Петров");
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
        return q.next() ? q.value(0).toInt() : -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_oldCwd = QDir::currentPath();
        m_oldHome = qgetenv("HOME");
        QDir().mkpath(home());
        TestServices::useHome(home());
        qputenv("TMPDIR", m_dir.filePath(QStringLiteral("tmp")).toUtf8());
        QDir().mkpath(m_dir.filePath(QStringLiteral("tmp")));
        QDir::setCurrent(m_dir.path());
        QProvider::registerMetaType();
        XMessageBox::setUnattended(true);
    }
    void cleanupTestCase()
    {
        QDir::setCurrent(m_oldCwd);
        qputenv("HOME", m_oldHome);
    }
    void init()
    {
        QFile::remove(QString::fromLatin1(XSettings::fileName));
        QFile::remove(LocalJournal::databasePath());
        setIni(QStringLiteral("Base/path"), tasks());
        setIni(QStringLiteral("Base/pathXmlContact"), m_dir.filePath(QStringLiteral("contact")));
        XMessageBox::clearHistory();
    }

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
    }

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
        setIni(QStringLiteral("Slip/autoCheck"), true);
        auto w = makeWindow();
        QVERIFY(action(*w, "actionAutoCheck")->isChecked());
        QApplication::setActiveWindow(w.get());
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QTest::keyClick(w.get(), Qt::Key_F9);
        QCOMPARE(boxTitles(), QStringList{QStringLiteral("Настройки")});
        QVERIFY(!w->settingsDialog()->isVisible());
    }

    void restoredSwitches_data()
    {
        QTest::addColumn<bool>("splitKassir");
        QTest::addColumn<bool>("autoSlip");
        QTest::newRow("split cashiers, auto slip") << true << true;
        QTest::newRow("one register") << false << false;
    }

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

    void printActions()
    {
        QFETCH(QString, actionName);
        QFETCH(bool, printedBefore);
        QFETCH(int, answer);
        QFETCH(QString, question);
        QFETCH(QString, sent);
        QFETCH(int, printedAfter);
        addRow(500);
        const int id = addRow(501, printedBefore);
        addRow(502);
        auto w = makeWindow();
        QSignalSpy notices(w->worker(), &QUnistreamDB::sigShowMessageInTray);
        table(*w)->selectRow(1); // id 501
        QCOMPARE(selectedId(*w), id);

        if (!question.isEmpty())
            XMessageBox::setNextAnswer(QMessageBox::StandardButton(answer));
        action(*w, actionName.toLatin1().constData())->trigger();

        QCOMPARE(boxTitles(), question.isEmpty() ? QStringList() : QStringList{question});
        if (!question.isEmpty()) // the receipt's number, as on the customer's paper
            QVERIFY2(XMessageBox::history().first().contains(QStringLiteral("№501")),
                     qPrintable(XMessageBox::history().first()));
        // Requests are served on the worker's threads.
        QTRY_COMPARE(sentKinds(notices), sent.isEmpty() ? QStringList() : QStringList{sent});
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
        w->printCheck(999, true);
        QVERIFY(notices.isEmpty());
        QCOMPARE(isPrinted(1), 0);
        bool told = false;
        for (QLabel *l : w->statusBar()->findChildren<QLabel *>())
            told = told || l->text().contains(QStringLiteral("999"));
        QVERIFY(told);
    }

    // A burst of new transfers larger than the view: each still gets its
    // automatic receipt, the oldest included.
    void burstBeyondTheViewIsPrinted()
    {
        setIni(QStringLiteral("Slip/autoCheck"), true);
        setIni(QStringLiteral("SlipPrint/IsAutoSlip"), false);
        auto w = makeWindow();
        QSignalSpy announced(w->worker(), &QUnistreamDB::sigNewTransactionPrint);
        const int n = 120;
        for (int i = 1; i <= n; ++i)
            QCOMPARE(w->worker()->storeTransaction(QVariant::fromValue(contactRecord(quint64(900 + i)))), i);
        QTRY_COMPARE(announced.count(), n);
        for (int id = 1; id <= n; ++id)
            QTRY_COMPARE(isPrinted(id), 1);
    }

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

        const int id = w->worker()->storeTransaction(QVariant::fromValue(contactRecord(801)));
        QCOMPARE(id, 2);
        QTRY_COMPARE(announced.count(), 1);
        QCOMPARE(table(*w)->model()->index(0, 0).data().toInt(), id); // view refreshed first
        QCOMPARE(sentKinds(notices), sent);
        QCOMPARE(isPrinted(id), autoCheck ? 1 : 0);
        QVERIFY(XMessageBox::history().isEmpty());
    }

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
        QCOMPARE(isPrinted(id), 1);
    }

    void viewShowsLast100RowsAndKeepsSelection()
    {
        {
            LocalJournal journal;
            for (int i = 1; i <= 150; ++i)
                journal.storeTransaction(contactRecord(quint64(1000 + i)));
        }
        auto w = makeWindow();
        QAbstractItemModel *m = table(*w)->model();
        QCOMPARE(m->rowCount(), 100);
        QCOMPARE(m->index(0, 0).data().toInt(), 150);
        QCOMPARE(m->index(99, 0).data().toInt(), 51);
        QCOMPARE(m->headerData(2, Qt::Horizontal).toString(), QStringLiteral("№ Чека"));
        QCOMPARE(table(*w)->columnWidth(6), 450);
        for (int hidden : {0, 7, 8})
            QVERIFY(table(*w)->isColumnHidden(hidden));
        QCOMPARE(selectedId(*w), 150);

        table(*w)->selectRow(30); // id 120
        addRow(2000);
        action(*w, "action_update_model")->trigger();
        QCOMPARE(m->index(0, 0).data().toInt(), 151);
        QCOMPARE(selectedId(*w), 120);

        table(*w)->selectRow(99); // id 52, about to drop out
        addRow(2001);
        w->slotOnNewTransaction();
        QCOMPARE(selectedId(*w), 152);
    }

    void rowColours()
    {
        addRow(1, true);
        addRow(2, false);
        auto w = makeWindow();
        QAbstractItemModel *m = table(*w)->model();
        QCOMPARE(m->index(1, 3).data(Qt::BackgroundRole).value<QColor>(), QColor(171, 240, 148));
        QCOMPARE(m->index(0, 3).data(Qt::BackgroundRole).value<QColor>(), QColor(244, 105, 105));
        QCOMPARE(m->index(0, 3).data(Qt::DisplayRole).toString(), QStringLiteral("20"));
    }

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

    // Clearing from the dialog empties the journal and the view and stores
    // the number to resume the Unistream scan after.
    void clearJournalFromDialog()
    {
        addRow(1);
        addRow(2);
        auto w = makeWindow();
        QCOMPARE(table(*w)->model()->rowCount(), 2);
        action(*w, "actionSettings")->trigger();
        XSettingsForm *dialog = w->settingsDialog();
        dialog->findChild<QSpinBox *>(QStringLiteral("sbStartCheckNum"))->setValue(-1);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("pushButton")), Qt::LeftButton);
        QCOMPARE(table(*w)->model()->rowCount(), 0);
        QCOMPARE(XSettings().getStartSlipNum(), -1);
    }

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
        if (kkm->isChecked() != central)
            kkm->trigger();

        XMessageBox::setNextAnswer(QMessageBox::Yes); // the Z-report question
        action(*w, actionName.toLatin1().constData())->trigger();
        QTRY_VERIFY(!notices.isEmpty());
        const QString notice = notices.last().at(1).toString();
        const QString remote = notice.section(QLatin1Char(' '), -1);
        QVERIFY2(remote.startsWith(folder + QStringLiteral("command-")), qPrintable(notice));
        QFile uploaded(QString::fromLatin1(TestServices::ftpRoot) + remote);
        QTRY_VERIFY(uploaded.exists());
        QVERIFY(uploaded.open(QIODevice::ReadOnly));
        QCOMPARE(uploaded.readAll(), command);
        uploaded.remove();
    }

    // The announced installer: answered No nothing is fetched; a good
    // download starts the installer and closes the window without the close
    // question; a checksum mismatch starts nothing and tells the cashier; an
    // installer over plain http from elsewhere is not even offered.
    void updateNotice_data()
    {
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

        const QString folder = QStringLiteral("telvir-ui-%1").arg(QCoreApplication::applicationPid());
        QDir www(QString::fromLatin1(TestServices::httpRoot));
        QVERIFY(www.mkpath(folder));
        const QByteArray installer(64 * 1024, 'i');
        QFile exe(www.filePath(folder + QStringLiteral("/setup.exe")));
        QVERIFY(exe.open(QIODevice::WriteOnly));
        exe.write(installer);
        exe.close();
        const QByteArray sha = QCryptographicHash::hash(goodChecksum ? installer : QByteArray("other"),
                                                        QCryptographicHash::Sha256).toHex();
        QFile manifest(www.filePath(folder + QStringLiteral("/manifest.json")));
        QVERIFY(manifest.open(QIODevice::WriteOnly));
        manifest.write("{\"version\": \"99.0.0\", \"url\": \"" + installerUrl.toUtf8() + "\", \"text\": \"<a href='http://192.0.2.1/'>fixes</a>\", "
                       "\"sha256\": \"" + sha + "\"}");
        manifest.close();
        setIni(QStringLiteral("Update/manifestUrl"),
               QStringLiteral("http://%1:%2/%3/manifest.json")
                   .arg(QString::fromLatin1(TestServices::host))
                   .arg(TestServices::httpPort)
                   .arg(folder));

        QStringList started;
        XMessageBox::setNextAnswer(QMessageBox::StandardButton(answer));
        auto w = makeWindow([&started](const QString &path, const QStringList &args) {
            started << path << args;
            return true;
        });
        w->show();
        QSignalSpy checked(w->updateChecker(), &UpdateChecker::checkFinished);
        QTRY_VERIFY(checked.count() == 1);
        if (launched) {
            QTRY_VERIFY(!w->isVisible());
            QCOMPARE(started.mid(1), QStringList({QStringLiteral("/SILENT"), QStringLiteral("/SUPPRESSMSGBOXES")}));
            // Fetched into a folder of its own, not the shared temporary one.
            const QFileInfo target(started.value(0));
            QCOMPARE(target.fileName(), QStringLiteral("setup.exe"));
            QVERIFY(target.absolutePath() != QDir(QDir::tempPath()).absolutePath());
            QFile fetched(target.filePath());
            QVERIFY(fetched.open(QIODevice::ReadOnly));
            QVERIFY(fetched.readAll() == installer);
            fetched.close();
            QVERIFY(target.absoluteDir().removeRecursively());
        } else if (!goodChecksum) {
            QTRY_COMPARE(boxTitles().size(), 2);
            QVERIFY(XMessageBox::history().last().contains(QStringLiteral("Контрольная сумма")));
        } else {
            QTest::qWait(300);
            QVERIFY(!w->findChild<QProgressBar *>()->isVisible());
        }
        QCOMPARE(boxTitles(), boxes);
        // The manifest's text is shown as plain text, not as markup.
        if (!boxes.isEmpty())
            QVERIFY2(XMessageBox::history().first().contains(QStringLiteral("&lt;a href='http://192.0.2.1/'&gt;fixes&lt;/a&gt;")),
                     qPrintable(XMessageBox::history().first()));
        QCOMPARE(started.isEmpty(), !launched);
        QCOMPARE(w->isVisible(), !launched);
        QFile::remove(exe.fileName());
        QFile::remove(manifest.fileName());
        www.rmdir(folder);
    }

    void unreadableHomeLeavesTableEmpty()
    {
        TestServices::blockJournalFolder();
        auto w = makeWindow();
        TestServices::useHome(home());
        QCOMPARE(w->statusBar()->currentMessage(),
                 QStringLiteral("Не могу подключиться к локальной базе данных чеков!"));
        QVERIFY(!table(*w)->model());
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
