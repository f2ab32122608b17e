// Renders the main window over a sample journal (a transfer in each state of
// its fiscal receipt, the details of the newest and a few notices) and every
// tab of the settings dialog into PNG files, for the documentation. Run by scripts/screenshot
// under a virtual X server; the argument is the output folder.

#include "journal/localjournal.h"
#include "gui/xsettingsform.h"
#include "app/application.h"
#include "gui/mainwindow.h"
#include "gui/shifttotalsdialog.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QSqlError>
#include <QStatusBar>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTimer>

namespace {

// Fills every shown setting with a fixed sample and stores it with writeSettings; the task folder
// and the Contact folder both lie under root, so no path outside the temporary folder is named.
void writeSampleSettings(const QString &root)
{
    XSettings s;
    s.path = root + QStringLiteral("/tasks");
    s.pathXmlContact = root + QStringLiteral("/contact");
    s.userId = 7;
    s.splitKassir = true;
    s.startSlipNum = 48213;
    s.User = QStringLiteral("ООО «Пример»");
    s.Address = QStringLiteral("г. Москва, ул. Примерная, 1");
    s.Kassir = QStringLiteral("Петрова А. В.");
    s.INN = QStringLiteral("7700000000");
    s.SNKKT = QStringLiteral("0000000000012345");
    s.writeSettings();
}

// One receipt of the sample, as the worker would have left it.
struct SampleReceipt {
    const char *state; // null: printed before the receipt log existed
    int minutesAgo;    // asked for
    // taken adds a taken time and a taken event; byHand and automatic are stored as 1 or 0; reason
    // goes on the receipt and only on the event of its final state.
    bool taken = false;
    bool byHand = false;
    bool automatic = false;
    const char *reason = "";
};

// One transfer row: its fields fill a QProvider::transactionInfo, and receipt decides whether
// receipt log rows or the transfer row alone record the printing.
struct Sample {
    const char *provider;
    quint64 trId;
    const char *control;
    double summa;
    const char *clients;
    SampleReceipt receipt;
};

// Writes the receipt log rows of one sample: the receipt, each change of its
// state, and what the transfer row keeps of it.
void writeSampleReceipt(QSqlDatabase &db, int id, const SampleReceipt &r, const QDateTime &now)
{
    // Only called when r.state is set (see writeSampleJournal), so state is never empty here.
    const QString state = QString::fromLatin1(r.state);
    const QDateTime created = now.addSecs(-60 * r.minutesAgo);
    const bool answered = state == QLatin1String("answered");
    // Every state past delivery counts as delivered, cancelled included, so the cancelled sample
    // gets a delivered time and event like the others.
    const bool delivered = QStringList{"delivered", "taken", "overdue", "answered", "cancelled"}.contains(state);
    const QDateTime deliveredAt = created.addSecs(2);
    const QDateTime takenAt = created.addSecs(20);
    // When the final state was reached, counted from created: answered after 45 s, overdue after
    // 180 s, the other delivered states at the taken time (20 s), the rest after 1 s. For the
    // answered sample of 95 minutes ago that is 95 minutes less 45 s before now.
    const QDateTime changed = answered                              ? created.addSecs(45)
                              : state == QLatin1String("overdue") ? created.addSecs(180)
                              : delivered                          ? takenAt
                                                                   : created.addSecs(1);
    // The task name carries created to the millisecond, and the samples' minutesAgo values all
    // differ, so no two samples share a task name.
    const QString task = QStringLiteral("/srv/warden/0/sale-%1.txt")
                             .arg(created.toString(QStringLiteral("yyyy-MM-dd_hh_mm_ss_zzz")));
    // Only an answered receipt has fiscal data; for id 3 the document id is 1203 and the mark is
    // 3512734101 + 3 × 7919 = 3512757858.
    const QString docId = answered ? QString::number(1200 + id) : QString();
    const QString mark = answered ? QString::number(3512734101LL + id * 7919) : QString();
    const auto stamp = [](const QDateTime &at) { return QVariant(at.toString(Qt::ISODateWithMs)); };

    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO receipts (transaction_id, kind, automatic, task, state, reason, fiscal_mark, "
                             "fiscal_doc_id, created, changed, delivered, taken, by_hand) "
                             "VALUES (?, 'sale', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // Twelve values for the twelve placeholders in column order, kind being the literal 'sale'; an
    // empty QVariant binds NULL, so delivered and taken stay NULL when they did not happen.
    for (const QVariant &v : {QVariant(id), QVariant(r.automatic ? 1 : 0), QVariant(task), QVariant(state),
                              QVariant(QString::fromUtf8(r.reason)), QVariant(mark), QVariant(docId), stamp(created),
                              stamp(changed), delivered ? stamp(deliveredAt) : QVariant(),
                              r.taken ? stamp(takenAt) : QVariant(), QVariant(r.byHand ? 1 : 0)})
        q.addBindValue(v);
    // A failed insert stops the tool with qFatal; the events below need the new receipt's id.
    if (!q.exec())
        qFatal("sample receipt: %s", qPrintable(q.lastError().text()));
    const int receiptId = q.lastInsertId().toInt();

    // The trail always starts with writing at created, adds delivered and taken when they
    // happened, and ends with the final state unless that is already last: answered and taken
    // gives writing, delivered, taken, answered; writing gives writing alone; cancelled gives
    // writing, delivered, cancelled.
    QList<QPair<QString, QDateTime>> events{{QStringLiteral("writing"), created}};
    if (delivered)
        events.append({QStringLiteral("delivered"), deliveredAt});
    if (r.taken)
        events.append({QStringLiteral("taken"), takenAt});
    if (events.last().first != state)
        events.append({state, changed});
    for (const auto &e : events) {
        QSqlQuery ev(db);
        ev.prepare(QStringLiteral("INSERT INTO receipt_events (receipt_id, state, reason, at) VALUES (?, ?, ?, ?)"));
        ev.addBindValue(receiptId);
        ev.addBindValue(e.first);
        // The reason goes only on the final state's event, e.g. on the refused event of the
        // refused sample and not on its writing event.
        ev.addBindValue(e.first == state ? QString::fromUtf8(r.reason) : QString());
        ev.addBindValue(stamp(e.second));
        ev.exec();
    }

    // The transfer row mirrors the receipt: printed once delivered, task name kept only while
    // delivered and unanswered, fiscal mark and document id only when answered, empty strings
    // otherwise.
    QSqlQuery row(db);
    row.prepare(QStringLiteral("UPDATE transactions SET is_printed=?, fiskal_check_fname=?, fiskal_mark=?, "
                               "fiskal_doc_id=? WHERE id=?"));
    row.addBindValue(delivered ? 1 : 0);
    row.addBindValue(answered || !delivered ? QString() : task);
    row.addBindValue(mark);
    row.addBindValue(docId);
    row.addBindValue(id);
    row.exec();
}

void writeSampleJournal()
{
    // Oldest first; every state of a fiscal receipt appears.
    const Sample samples[] = {
        {"Unistream", 48201, "1402-5530-2217", 15000.00, "Смирнов И. П. -> Ковалёва Е. С.", {nullptr, 0}},
        {"Contact", 90311, "A7J3K9", 3200.50, "Ахмедов Р. Т. -> Ахмедова Л. Р.", {"answered", 95, true}},
        {"Unistream", 48205, "1402-5530-2290", 8700.00, "Кузнецов А. А. -> Кузнецова М. А.",
         {"answered", 80, true, true}},
        {"Unistream", 48207, "1402-5530-2295", 4300.00, "Лебедев П. С. -> Лебедева О. П.",
         {"cancelled", 70, false, false, false, "отменён кассиром"}},
        {"Contact", 90314, "C5L2P7", 0.00, "Иванов С. А. -> Иванова Д. С.",
         {"refused", 60, false, false, false, "сумма перевода или курс не прочитаны"}},
        {"Contact", 90318, "B2Q8M1", 560.00, "Волков С. С. -> Волкова Т. И.",
         {"failed", 41, false, false, true, "нет данных перевода"}},
        {"Unistream", 48209, "1402-5530-2301", 120000.00, "Орлов Д. В. -> Орлова Н. Д.", {"waiting", 9}},
        {"Unistream", 48210, "1402-5530-2318", 1800.00, "Зайцев М. И. -> Зайцева А. М.", {"writing", 0}},
        {"Contact", 90322, "D9R4T6", 7350.00, "Морозов К. Н. -> Морозова В. К.", {"delivered", 1}},
        {"Unistream", 48211, "1402-5530-2325", 26000.00, "Павлов Г. Е. -> Павлова И. Г.", {"taken", 2, true}},
        {"Contact", 90325, "F1S7W3", 990.00, "Соколов Н. А. -> Соколова Р. Н.",
         {"overdue", 12, false, false, false, "сервер печати не берёт задание"}},
        {"Unistream", 48213, "1402-5530-2344", 2500.00, "Попова Е. Г. -> Попов К. Е.",
         {"overdue", 7, true, false, true, "сервер печати взял задание, но не ответил"}},
    };
    LocalJournal journal;
    // Receipt rows go through the journal's own named connection, so they land in the same
    // database as the transfers stored through LocalJournal.
    QSqlDatabase db = QSqlDatabase::database(journal.connectionName());
    const QDateTime now = QDateTime::currentDateTime();
    // Transfers start two hours ago and come ten minutes apart, so the twelfth is dated ten
    // minutes before now.
    QDateTime when = now.addSecs(-3600 * 2);
    int n = 0;
    for (const Sample &s : samples) {
        QProvider::transactionInfo info;
        info.provider = QString::fromLatin1(s.provider);
        info.tr_id = s.trId;
        info.alter_control = QString::fromLatin1(s.control);
        info.summa = s.summa;
        info.fio_from_to = QString::fromUtf8(s.clients);
        info.datetime = when.addSecs(600 * n++);
        info.operation = QStringLiteral("sale");
        info.command = QStringLiteral("<RESPONSE/>");
        const int id = journal.storeTransaction(info);
        // Samples with a state get receipt log rows; the first sample, with a null state, only
        // sets the transfer row's own fields below.
        if (s.receipt.state) {
            writeSampleReceipt(db, id, s.receipt, now);
            continue;
        }
        // Printed before the receipt log: the transfer row alone tells.
        const QString task = QStringLiteral("/0/sale-%1.txt").arg(id);
        journal.setFiskalCheckFName(id, task);
        journal.markCheckAsPrinted(id, true);
        // The fiscal data use the same formula as the answered receipts of writeSampleReceipt and
        // are passed the task name just stored on the row.
        journal.saveFiskalInfoByCheck(task, QString::number(1200 + id), QString::number(3512734101LL + id * 7919));
    }
}

// A few notices of the session, oldest first, as the worker words them.
void showSampleNotices(MainWindow &window)
{
    const QDateTime now = QDateTime::currentDateTime();
    const struct {
        int minutesAgo;
        quint64 trId;
        const char *text;
    } notices[] = {
        {70, 48207, "Чек по переводу №48207 отменён: задание удалено и не будет напечатано"},
        {62, 48205, "ФП и ФД чека по переводу №48205 введены вручную"},
        {41, 90318, "Чек по переводу №90318 НЕ отправлен: нет данных перевода. Программа будет повторять попытку, "
                    "пока чек не уйдёт или не будет отменён"},
        {7, 48213, "Фискальный чек отправлен локально в файл /srv/warden/0/sale-48213.txt"},
        {1, 90322, "Фискальный чек отправлен локально в файл /srv/warden/0/sale-90322.txt"},
    };
    // Each notice goes through the window's slotNotice, dated minutesAgo before now and tied to
    // its transfer number.
    for (const auto &n : notices)
        window.slotNotice(now.addSecs(-60 * n.minutesAgo), n.trId, QString::fromUtf8(n.text));
}

// The lights as a counter sees them when the bank database is away and the
// FTP server lags: red, yellow, green.
void showSampleHealth(Health &health)
{
    // Wraps one Health::report call; since is left null, so Health dates each trouble itself.
    const auto report = [&health](Health::Light light, Health::Report::Kind kind, const char *reason,
                                  const char *detail) {
        Health::Report r;
        r.kind = kind;
        r.reason = QString::fromUtf8(reason);
        r.detail = QString::fromUtf8(detail);
        health.report(light, r);
    };
    const char *const lost = "Unable to complete network request to host \"10.0.0.5\"";
    // The same Failure twice: the first turns the Unistream light yellow and the second red, and
    // because the reason repeats, the light keeps the time of the first report.
    report(Health::Light::Unistream, Health::Report::Failure, "Нет связи с БД Unistream", lost);
    report(Health::Light::Unistream, Health::Report::Failure, "Нет связи с БД Unistream", lost);
    report(Health::Light::Contact, Health::Report::Ok, "Папка Contact в порядке", "");
    report(Health::Light::Delivery, Health::Report::Warning, "Задания ждут отправки на FTP", "ждут отправки: 2");
    // The oldest untaken task is 90 s old against a 180000 ms answer wait; with the default 60000
    // ms warning age the print server light turns yellow, detail 1 min (90000 / 60000, truncated).
    health.reportUntaken(QDateTime::currentDateTime().addSecs(-90), 180000);
    report(Health::Light::Journal, Health::Report::Ok, "Журнал открыт и принимает записи", "");
}

bool save(QWidget *w, const QString &file)
{
    // The 300 ms timer quits the local loop, and the queued layout and paint events run meanwhile.
    QEventLoop settle; // let the window lay out and paint
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    // grab renders the widget into a pixmap, and the .png suffix picks the format when it is
    // saved.
    const bool ok = w->grab().save(file);
    qInfo("%s %s", ok ? "wrote" : "could not write", qPrintable(file));
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    // QApplication is built before the argument check; a usage error exits 2, any picture that
    // could not be written exits 1, success exits 0.
    QApplication app(argc, argv);
    if (argc < 2) {
        qCritical("usage: telvir-screenshot <output folder>");
        return 2;
    }
    // Made absolute before the working folder changes below, so a relative argument still means
    // the folder the tool was run from.
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);

    QTemporaryDir root;
    // HOME and the working folder point at the temporary folder before the samples are written, so
    // anything written relative to them goes there and is removed with root.
    qputenv("HOME", root.path().toUtf8());
    QDir::setCurrent(root.path());
    writeSampleSettings(root.path());
    writeSampleJournal();

    // The Application and its window live only in this block and are destroyed before root removes
    // the temporary folder.
    bool ok = true;
    {
        Application::Options options;
        options.startWorker = false; // no scans: the picture shows the sample journal
        Application program(options);
        MainWindow &window = *program.window();
        window.showCashierName(QStringLiteral("Петрова А. В."));
        window.slotUpdateModel();
        showSampleNotices(window);
        // save comes before && ok, so every picture is still attempted after one fails.
        ok = save(&window, out + QStringLiteral("/mainwindow.png")) && ok;
        // The lights are fed only after mainwindow.png is saved, and then only the status bar is
        // grabbed.
        showSampleHealth(program.worker()->health());
        ok = save(window.statusBar(), out + QStringLiteral("/health-lights.png")) && ok;

        XSettingsForm *dialog = window.settingsDialog();
        dialog->showSettings();
        // Each tab is made current and the whole dialog is grabbed; the tab at index i with object
        // name X goes to settings-(i+1)-X.png.
        auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            ok = save(dialog, QStringLiteral("%1/settings-%2-%3.png")
                                  .arg(out).arg(i + 1).arg(tabs->widget(i)->objectName()))
                && ok;
        }
        dialog->hide();

        // The shift totals of the sample: no Z-report on record, so since the start of today.
        window.findChild<QAction *>(QStringLiteral("action_ShiftTotals"))->trigger();
        ok = save(window.findChild<ShiftTotalsDialog *>(), out + QStringLiteral("/shift-totals.png")) && ok;
    }
    return ok ? 0 : 1;
}
