#include "platform/messagehandler.h"
#include "platform/platform.h"
#include "platform/qlogger.h"
#include "gui/mainwindow.h"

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
