/*
 * Drives the shift-totals dialog end to end inside a full Application whose worker is not started,
 * with a temporary folder serving as working directory, home and shared task folder. Before each
 * test, init deletes the settings file, the local journal and the task folder, then writes fresh
 * ini values, so each test starts from an empty journal and seeds its own transfers.
 * showsExportsAndPrints covers the totals table, the list of transfers without a fiscal receipt,
 * CSV export, slip printing, jumping to a listed transfer and moving the start moment.
 * zReportStartsTheShift checks that sending a Z-report moves the point where the totals begin.
 */
#include "app/application.h"
#include "core/xsettings.h"
#include "common/shiftfixture.h"
#include "common/testservices.h"
#include "gui/mainwindow.h"
#include "gui/shifttotalsdialog.h"
#include "gui/xmessagebox.h"
#include "journal/localjournal.h"

#include <QAction>
#include <QDateTimeEdit>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

// Writes one key straight into the program's ini file with a throwaway QSettings. init calls it
// right after deleting that file, so the Application created later in each test reads exactly
// these values.
void setIni(const QString &key, const QVariant &value)
{
    QSettings(QString::fromLatin1(XSettings::fileName), QSettings::IniFormat).setValue(key, value);
}

// Looks up a main-window action by object name. A missing action aborts the whole run with qFatal
// instead of failing one test, because every caller dereferences the result at once.
QAction *action(MainWindow &w, const char *name)
{
    auto *a = w.findChild<QAction *>(QString::fromLatin1(name));
    if (!a)
        qFatal("no action %s", name);
    return a;
}

// Flattens the table into one string per row, with cells joined by '|', so a whole table compares
// in one QCOMPARE. For example, cells "A", "B" and "" give "A|B|". Every cell must hold an item,
// since item() is dereferenced without a check.
QStringList tableRows(const QTableWidget *t)
{
    QStringList rows;
    for (int r = 0; r < t->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < t->columnCount(); ++c)
            cells << t->item(r, c)->text();
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// Flattens the tree the same way as tableRows, but only for top-level items; children are not
// visited.
QStringList treeRows(const QTreeWidget *t)
{
    QStringList rows;
    for (int r = 0; r < t->topLevelItemCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < t->columnCount(); ++c)
            cells << t->topLevelItem(r)->text(c);
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// Formats a moment with seconds, as the origin label, the CSV header and the slip show it, so
// expected texts can be built from fixture times.
QString shown(const QDateTime &at)
{
    return at.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

} // namespace

// Each test seeds the journal first and then builds its own Application, whose window opens the
// dialog through the menu. Files are reset by init; the temporary folder and the saved working
// directory and HOME last for the whole run.
class TestShiftTotalsDialog : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Saved in initTestCase and put back in cleanupTestCase, because the tests run with the
    // working directory inside the temporary folder.
    QString m_oldCwd;
    QByteArray m_oldHome;

    // The shared task folder that Base/path points at. init recreates it empty before every test.
    QString tasks() const { return m_dir.filePath(QStringLiteral("tasks")); }

    // Builds the program with startWorker off. The caller must keep the returned pointer alive for
    // as long as it uses the window taken from it.
    std::unique_ptr<Application> makeProgram()
    {
        Application::Options o;
        o.startWorker = false;
        return std::make_unique<Application>(o);
    }

    // The dialog as the Касса menu opens it.
    static ShiftTotalsDialog *openTotals(MainWindow &w)
    {
        QMenu *kassa = nullptr;
        for (QAction *m : w.menuBar()->actions())
            if (m->text() == QStringLiteral("Касса"))
                kassa = m->menu();
        // Finds the menu by its visible title "Касса" and gives up unless the totals action sits
        // in that menu, so the test also proves where the cashier reaches the dialog.
        if (!kassa || !kassa->actions().contains(action(w, "action_ShiftTotals")))
            return nullptr;
        action(w, "action_ShiftTotals")->trigger();
        // The dialog is looked up as a child of the window after the trigger, and a hidden one
        // counts as not opened. zReportStartsTheShift relies on a second call returning the same
        // object.
        auto *dialog = w.findChild<ShiftTotalsDialog *>();
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }

    // The task files in the shared folder whose names start with prefix.
    QStringList taskFiles(const QString &prefix) const
    {
        // Lists only regular files directly in the folder. For example, the prefix "slip-" becomes
        // the pattern "slip-*".
        return QDir(tasks()).entryList({prefix + QLatin1Char('*')}, QDir::Files);
    }

private slots:
    // Runs once. It moves home and the working directory into the temporary folder, and sets
    // XMessageBox to unattended so that no message box blocks the run.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_oldCwd = QDir::currentPath();
        m_oldHome = qgetenv("HOME");
        QDir().mkpath(m_dir.filePath(QStringLiteral("home")));
        TestServices::useHome(m_dir.filePath(QStringLiteral("home")));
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
        // The order matters: the old settings file and journal go first, then the ini values are
        // written fresh. Base/path sends the program's tasks into the folder the tests inspect.
        QFile::remove(QString::fromLatin1(XSettings::fileName));
        QFile::remove(LocalJournal::databasePath());
        QDir(tasks()).removeRecursively();
        QDir().mkpath(tasks());
        setIni(QStringLiteral("Base/path"), tasks());
        setIni(QStringLiteral("Base/pathXmlContact"), m_dir.filePath(QStringLiteral("contact")));
        setIni(QStringLiteral("Base/userId"), 7);
        // Forgets earlier message boxes, so one test's messages are not seen by the next.
        XMessageBox::clearHistory();
    }

    void showsExportsAndPrints()
    {
        {
            // The fixture is written in its own scope, which closes this journal before the
            // program is built and reads it.
            LocalJournal journal;
            QVERIFY(ShiftFixture::write(journal));
        }
        auto program = makeProgram();
        MainWindow &w = *program->window();
        ShiftTotalsDialog *dialog = openTotals(w);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Итоги смены"));
        const QString today = QDate::currentDate().toString(Qt::ISODate);

        // The start is the fixture's Z-report at ShiftFixture::at(0, 9). Only the beginning of the
        // label is compared, because its end carries the current time.
        QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("origin"))
                    ->text()
                    .startsWith(QStringLiteral("с Z-отчёта %1 по ").arg(shown(ShiftFixture::at(0, 9)))));
        QCOMPARE(dialog->findChild<QDateTimeEdit *>(QStringLiteral("since"))->dateTime(), ShiftFixture::at(0, 9));
        auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("totals"));
        // Each row holds provider, kind, count, sum, count with a fiscal receipt, sum with a
        // receipt, and count without one. The total row adds the columns: counts 2+2+2+1 = 7, sums
        // 0.30+750.00+1001.25+300.00 = 2051.55, with 4 receipted and 3 without.
        QCOMPARE(tableRows(table), QStringList({"Unistream|Продажа|2|0.30|2|0.30|0",
                                                "Unistream|Возврат|2|750.00|2|750.00|0",
                                                "Contact|Продажа|2|1001.25|0|0.00|2",
                                                "Contact|Возврат|1|300.00|0|0.00|1", "Итого||7|2051.55|4|750.30|3"}));
        // The 3 matches the last column of the total row and the three entries in the missing list
        // below.
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("summary"))->text(),
                 QStringLiteral("Без фискального чека: 3"));
        auto *missing = dialog->findChild<QTreeWidget *>(QStringLiteral("missing"));
        // The first client text starts with '=' and contains quotes; the CSV and the slip check
        // below treat it differently. The date column is today's date for each entry.
        QCOMPARE(treeRows(missing),
                 QStringList({QStringLiteral("Contact|Продажа|N-1005|=Смирнов С. -> \"Попов\" П.|0.70|%1|"
                                             "ждёт отправки на FTP").arg(today),
                              QStringLiteral("Contact|Продажа|N-1006|Волков В. -> Лебедев Л.|1000.55|%1|"
                                             "не отправлен, повтор: нет данных перевода").arg(today),
                              QStringLiteral("Contact|Возврат|N-1008|Морозов М. -> Соколов С.|300.00|%1|"
                                             "передан на печать").arg(today)}));

        // CSV: the fixed part byte for byte; the period line carries the clock.
        const QString csvPath = m_dir.filePath(QStringLiteral("itogi.csv"));
        QVERIFY(dialog->exportCsv(csvPath));
        QFile csv(csvPath);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray bytes = csv.readAll();
        // The file starts with the UTF-8 byte order mark; mid(3) drops it before splitting.
        QVERIFY(bytes.startsWith(QByteArrayLiteral("\xEF\xBB\xBF")));
        // Splitting on '\n' leaves the '\r' at the end of each line, so joining with '\n' later
        // rebuilds the CRLF text byte for byte.
        QList<QByteArray> lines = bytes.mid(3).split('\n');
        // The first line holds the title and the period, and it ends with the moment the totals
        // run to. So only its start is compared, and then the line is removed.
        QVERIFY(lines.first().startsWith(QStringLiteral("\"Итоги смены\";\"с Z-отчёта %1\";\"по ")
                                             .arg(shown(ShiftFixture::at(0, 9))).toUtf8()));
        lines.removeFirst();
        // The CSV uses a decimal comma where the table shows a dot. The client text starting with
        // '=' gets a leading apostrophe, inner quotes are doubled, and a blank line separates the
        // totals from the list.
        const QString expected = QStringLiteral(
            "\"Провайдер\";\"Вид\";\"Переводов\";\"Сумма\";\"С чеком\";\"Сумма с чеком\";\"Без чека\"\r\n"
            "\"Unistream\";\"Продажа\";\"2\";\"0,30\";\"2\";\"0,30\";\"0\"\r\n"
            "\"Unistream\";\"Возврат\";\"2\";\"750,00\";\"2\";\"750,00\";\"0\"\r\n"
            "\"Contact\";\"Продажа\";\"2\";\"1001,25\";\"0\";\"0,00\";\"2\"\r\n"
            "\"Contact\";\"Возврат\";\"1\";\"300,00\";\"0\";\"0,00\";\"1\"\r\n"
            "\"Итого\";\"\";\"7\";\"2051,55\";\"4\";\"750,30\";\"3\"\r\n"
            "\r\n"
            "\"Провайдер\";\"Вид\";\"№ Перевода\";\"Клиенты\";\"Сумма\";\"Дата\";\"Фискальный чек\"\r\n"
            "\"Contact\";\"Продажа\";\"N-1005\";\"'=Смирнов С. -> \"\"Попов\"\" П.\";\"0,70\";\"%1\";"
            "\"ждёт отправки на FTP\"\r\n"
            "\"Contact\";\"Продажа\";\"N-1006\";\"Волков В. -> Лебедев Л.\";\"1000,55\";\"%1\";"
            "\"не отправлен, повтор: нет данных перевода\"\r\n"
            "\"Contact\";\"Возврат\";\"N-1008\";\"Морозов М. -> Соколов С.\";\"300,00\";\"%1\";"
            "\"передан на печать\"\r\n").arg(today);
        QCOMPARE(QString::fromUtf8(lines.join('\n')), expected);

        // The slip: a slip task in the shared folder, its texts cleaned.
        QVERIFY(taskFiles(QStringLiteral("slip-")).isEmpty());
        // The slip file is polled for with QTRY_COMPARE, so it may appear some time after the
        // click returns.
        dialog->findChild<QPushButton *>(QStringLiteral("print"))->click();
        QTRY_COMPARE(taskFiles(QStringLiteral("slip-")).size(), 1);
        QFile task(QDir(tasks()).filePath(taskFiles(QStringLiteral("slip-")).first()));
        QVERIFY(task.open(QIODevice::ReadOnly)); // written whole before it gets its name
        const QByteArray line = task.readAll();
        // The task is "printSlip;", then base64url without padding, then ";\n". The payload
        // therefore starts at byte 10 and has size - 12 bytes: 10 for the prefix and 2 for the
        // suffix.
        QVERIFY(line.startsWith("printSlip;"));
        QVERIFY(line.endsWith(";\n"));
        const QString html = QString::fromUtf8(QByteArray::fromBase64(
            line.mid(10, line.size() - 12), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        // Each expected line is checked for presence, not for order. Unlike the CSV, the slip
        // escapes '>' as &gt; and drops the quotes around the second name.
        const QStringList htmlLines = html.split(QLatin1Char('\n'));
        for (const QString &expectedLine :
             {QStringLiteral("<b>ИТОГИ СМЕНЫ</b>"), QStringLiteral("с Z-отчёта %1").arg(shown(ShiftFixture::at(0, 9))),
              QStringLiteral("<b>Unistream, продажа:</b>"), QStringLiteral(" переводов: 2 на 0.30"),
              QStringLiteral("<b>Contact, возврат:</b>"), QStringLiteral(" с фискальным чеком: 0 на 0.00"),
              QStringLiteral("<b>ИТОГО:</b> 7 на 2051.55"), QStringLiteral(" с фискальным чеком: 4 на 750.30"),
              QStringLiteral("<b>БЕЗ ФИСКАЛЬНОГО ЧЕКА: 3</b>"),
              QStringLiteral("Contact №N-1005 0.70 =Смирнов С. -&gt; Попов П. — ждёт отправки на FTP"),
              QStringLiteral("Contact №N-1006 1000.55 Волков В. -&gt; Лебедев Л. — "
                             "не отправлен, повтор: нет данных перевода")})
            QVERIFY2(htmlLines.contains(expectedLine), qPrintable(expectedLine + QLatin1Char('\n') + html));

        // A listed transfer shown in the main view.
        emit missing->itemActivated(missing->topLevelItem(2), 0);
        // Activating the third listed entry, N-1008, moves the current index of the main table
        // "tv" to a row whose first column reads 8.
        const QModelIndex current = w.findChild<QTableView *>(QStringLiteral("tv"))->currentIndex();
        QCOMPARE(current.sibling(current.row(), 0).data().toInt(), 8);

        // A moment the cashier picks: after today's Z, between the two returns.
        dialog->findChild<QDateTimeEdit *>(QStringLiteral("since"))->setDateTime(ShiftFixture::at(0, 10, 15));
        // Setting the editor recomputes the totals right away. The start becomes 10:15, and the
        // return row drops from 2 transfers for 750.00 to 1 for 500.00, so the other return,
        // 250.00, came before that moment.
        QCOMPARE(dialog->totals().start.at, ShiftFixture::at(0, 10, 15));
        QCOMPARE(tableRows(table).at(1), QStringLiteral("Unistream|Возврат|1|500.00|1|500.00|0"));
        // "lastZ" puts the start back at the Z-report moment.
        dialog->findChild<QPushButton *>(QStringLiteral("lastZ"))->click();
        QCOMPARE(dialog->totals().start.at, ShiftFixture::at(0, 9));
    }

    // The Z-report the cashier sends is recorded where its task is written:
    // the totals then start there.
    void zReportStartsTheShift()
    {
        // Stores transfers with the same provider and sum, told apart only by id. The lambda
        // reuses info and opens a fresh journal for each call.
        QProvider::transactionInfo info;
        info.provider = QStringLiteral("Unistream");
        info.summa = 100;
        info.datetime = QDateTime::currentDateTime();
        const auto store = [&info](quint64 trId) {
            LocalJournal journal;
            info.tr_id = trId;
            info.alter_control = QString::number(trId);
            return journal.storeTransaction(info);
        };
        store(1);
        store(2);
        auto program = makeProgram();
        MainWindow &w = *program->window();
        ShiftTotalsDialog *dialog = openTotals(w);
        QVERIFY(dialog);
        // With no Z-report in the journal, the totals start at the beginning of the day and cover
        // both stored transfers.
        QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("origin"))->text().startsWith(QStringLiteral("с начала дня")));
        QCOMPARE(dialog->totals().count(), 2);

        // The Z-report asks for confirmation, and the queued Yes answers it without a window.
        XMessageBox::setNextAnswer(QMessageBox::Yes);
        action(w, "action_ZReport")->trigger();
        // The command task appears in the shared folder. The journal is then polled, with a new
        // journal connection each time, until lastStart reports a start taken from a Z-report.
        QTRY_COMPARE(taskFiles(QStringLiteral("command-")).size(), 1);
        ShiftTotals::Start start;
        QTRY_VERIFY((start = [] {
                         LocalJournal journal;
                         return ShiftTotals::lastStart(QSqlDatabase::database(journal.connectionName()));
                     }()).zReport);
        // The recorded start names the very task file that was written, and it lies after transfer
        // 2, the last one stored before the Z-report.
        QCOMPARE(start.task, QDir(tasks()).filePath(taskFiles(QStringLiteral("command-")).first()));
        QCOMPARE(start.afterId, 2);

        // A transfer after the Z-report. Reopening returns the same dialog, which now counts only
        // this transfer and lists it first among the transfers without a fiscal receipt.
        store(3);
        QVERIFY(openTotals(w) == dialog);
        QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("origin"))->text().startsWith(QStringLiteral("с Z-отчёта")));
        QCOMPARE(dialog->totals().count(), 1);
        QCOMPARE(dialog->totals().missing.first().trId, quint64(3));
    }
};

// QTEST_MAIN creates a QApplication here, which the main window and dialog need.
QTEST_MAIN(TestShiftTotalsDialog)
#include "tst_shifttotalsdialog.moc"
