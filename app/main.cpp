#include "platform/messagehandler.h"
#include "platform/platform.h"
#include "platform/qlogger.h"
#include "platform/secretstore.h"
#include "core/xsettings.h"
#include "app/application.h"
#include "gui/mainwindow.h"

#include <QApplication>
#include <QLocale>
#include <QTextCodec>

#include <clocale>
#include <memory>

static void setUpLocale()
{
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "POSIX");
    const QByteArray lang = qgetenv("LANG");
    if (!lang.isEmpty())
        QLocale::setDefault(QLocale(QString::fromLatin1(lang)));
    QTextCodec::codecForLocale();
}

// A GUI build on Windows has no console: without the file it keeps no log.
// Read once at start; a changed setting takes effect at the next start.
static std::unique_ptr<QLogger> startFileLog()
{
    XSettings settings;
    settings.readSettings();
    if (!settings.logToFile)
        return nullptr;
    auto logger = std::make_unique<QLogger>();
    logger->removeOlderThan(settings.logDays);
    setMessageLogger(logger.get());
    return logger;
}

int main(int argc, char *argv[])
{
    setUpLocale();
    qInstallMessageHandler(telvirMessageHandler);
    const std::unique_ptr<QLogger> fileLog = startFileLog();

    auto *app = new QApplication(argc, argv);
    Platform::quitOnTerminationSignals(app);
    // From here on passwords come from the credential store. Reading them
    // now, before the window shows, reads the store once for the whole
    // process and moves those an older settings file still holds.
    Platform::useSecretStore();
    XSettings().readSettings();
    auto *program = new Application;
    program->window()->show();
    const int rc = app->exec();
    delete program;
    delete app;
    // Messages after this point, static destructors included, go to standard output only.
    setMessageLogger(nullptr);
    return rc;
}
