#pragma once

#include "net/updateinstaller.h"
#include "worker/qunistreamdb.h"

#include <QObject>

#include <memory>

class DownloadManagerHTTP;
class MainWindow;
class UpdateChecker;

// Builds the program and wires it: the worker and its threads, the update
// check, download and installer launch, and the main window, which only
// shows and asks. Owns all of them; GUI thread only.
class Application : public QObject
{
    Q_OBJECT
public:
    struct Options {
        bool startWorker = true;         // tests may keep the scan loops from running
        QUnistreamDB::Waits workerWaits; // tests shorten them
        UpdateInstaller::Launcher launcher; // empty: the platform's elevated start
    };

    Application();
    explicit Application(const Options &options);
    ~Application() override; // the window first, then the worker's threads

    MainWindow *window() const { return m_window.get(); }
    QUnistreamDB *worker() const { return m_worker.get(); }

private:
    void wire();

    std::unique_ptr<QUnistreamDB> m_worker;
    std::unique_ptr<DownloadManagerHTTP> m_download;
    std::unique_ptr<UpdateInstaller> m_installer;
    std::unique_ptr<UpdateChecker> m_updateChecker;
    std::unique_ptr<MainWindow> m_window;
};
