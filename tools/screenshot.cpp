// Renders the main window over a sample journal and every tab of the settings
// dialog into PNG files, for the documentation. Run by scripts/screenshot
// under a virtual X server; the argument is the output folder.

#include "journal/localjournal.h"
#include "gui/xsettingsform.h"
#include "app/application.h"
#include "gui/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTimer>

namespace {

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

void writeSampleJournal()
{
    struct Sample {
        const char *provider;
        quint64 trId;
        const char *control;
        double summa;
        const char *clients;
        bool printed;
    };
    const Sample samples[] = {
        {"Unistream", 48201, "1402-5530-2217", 15000.00, "Смирнов И. П. -> Ковалёва Е. С.", true},
        {"Contact", 90311, "A7J3K9", 3200.50, "Ахмедов Р. Т. -> Ахмедова Л. Р.", true},
        {"Unistream", 48205, "1402-5530-2290", 8700.00, "Кузнецов А. А. -> Кузнецова М. А.", true},
        {"Unistream", 48209, "1402-5530-2301", 120000.00, "Орлов Д. В. -> Орлова Н. Д.", false},
        {"Contact", 90318, "B2Q8M1", 560.00, "Волков С. С. -> Волкова Т. И.", true},
        {"Unistream", 48213, "1402-5530-2344", 2500.00, "Попова Е. Г. -> Попов К. Е.", false},
    };
    LocalJournal journal;
    QDateTime when = QDateTime::currentDateTime().addSecs(-3600);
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
        if (!s.printed)
            continue;
        const QString task = QStringLiteral("/0/sale-%1.txt").arg(id);
        journal.setFiskalCheckFName(id, task);
        journal.markCheckAsPrinted(id, true);
        journal.saveFiskalInfoByCheck(task, QString::number(1200 + id), QString::number(3512734101LL + id * 7919));
    }
}

bool save(QWidget *w, const QString &file)
{
    QEventLoop settle; // let the window lay out and paint
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    const bool ok = w->grab().save(file);
    qInfo("%s %s", ok ? "wrote" : "could not write", qPrintable(file));
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        qCritical("usage: telvir-screenshot <output folder>");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);

    QTemporaryDir root;
    qputenv("HOME", root.path().toUtf8());
    QDir::setCurrent(root.path());
    writeSampleSettings(root.path());
    writeSampleJournal();

    bool ok = true;
    {
        Application::Options options;
        options.startWorker = false; // no scans: the picture shows the sample journal
        Application program(options);
        MainWindow &window = *program.window();
        window.showCashierName(QStringLiteral("Петрова А. В."));
        window.slotUpdateModel();
        ok = save(&window, out + QStringLiteral("/mainwindow.png")) && ok;

        XSettingsForm *dialog = window.settingsDialog();
        dialog->showSettings();
        auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            ok = save(dialog, QStringLiteral("%1/settings-%2-%3.png")
                                  .arg(out).arg(i + 1).arg(tabs->widget(i)->objectName()))
                && ok;
        }
        dialog->hide();
    }
    return ok ? 0 : 1;
}
