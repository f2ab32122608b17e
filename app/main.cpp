#include "app/messagehandler.h"
#include "app/platform.h"
#include "app/qlogger.h"
#include "app/resources.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QLocale>
#include <QTextCodec>

#include <clocale>

// The process-wide file logger exists before main() runs; its "PATH=" line
// therefore goes out in Qt's default format.
static QLogger processLogger;

static void setUpLocale()
{
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "POSIX");
    const QByteArray lang = qgetenv("LANG");
    if (!lang.isEmpty())
        QLocale::setDefault(QLocale(QString::fromLatin1(lang)));
    QTextCodec::codecForLocale();
}

int main(int argc, char *argv[])
{
    telvirInitResources();
    setUpLocale();
    qInstallMessageHandler(telvirMessageHandler);

    auto *app = new QApplication(argc, argv);
    Platform::quitOnTerminationSignals(app);
    auto *window = new MainWindow;
    window->show();
    const int rc = app->exec();
    delete window;
    delete app;
    return rc;
}
