/*
 * Builds the worker, the HTTP download manager, the installer that downloads through it, the
 * update checker and the main window. It connects their signals to the window's slots and then
 * starts the worker (unless the options say not to) and the update checker. The members are
 * created in declaration order, and the destructor releases them in a fixed order of its own. The
 * window only gets raw pointers to parts that stay owned here, so it must go before any of them.
 */
#include "app/application.h"

#include "gui/mainwindow.h"
#include "net/downloadmanagerhttp.h"
#include "net/updatechecker.h"

Application::Application()
    : Application(Options())
{
}

// The installer is given m_download.get(), which works only because m_download is declared, and so
// built, before m_installer.
Application::Application(const Options &options)
    : m_worker(std::make_unique<QUnistreamDB>(options.workerWaits))
    , m_download(std::make_unique<DownloadManagerHTTP>())
    , m_installer(std::make_unique<UpdateInstaller>(m_download.get()))
    , m_updateChecker(std::make_unique<UpdateChecker>())
{
    // An empty launcher is never passed on, so the installer keeps the start it was built with.
    if (options.launcher)
        m_installer->setLauncher(options.launcher);
    // The window is made last because it takes pointers to the worker, the checker and the
    // installer.
    m_window = std::make_unique<MainWindow>(
        MainWindow::Parts{m_worker.get(), m_updateChecker.get(), m_installer.get()});
    // Connections are made before anything starts, so a signal sent at start still reaches the
    // window.
    wire();
    if (options.startWorker)
        m_worker->start();
    m_updateChecker->start();
}

Application::~Application()
{
    // The window goes first, while every part it points to still exists.
    m_window.reset();
    m_worker.reset(); // ends the scan loops and waits for the threads
    m_updateChecker.reset();
    // The installer goes before the download manager whose pointer it holds.
    m_installer.reset();
    m_download.reset();
}

void Application::wire()
{
    MainWindow *w = m_window.get();
    QUnistreamDB *worker = m_worker.get();
    connect(worker, &QUnistreamDB::sigNewTransaction, w, &MainWindow::slotOnNewTransaction);
    connect(worker, &QUnistreamDB::sigCashierName, w, &MainWindow::showCashierName);
    connect(worker, &QUnistreamDB::sigNewTransactionPrint, w, &MainWindow::slotOnAutoPrintCheck);
    connect(worker, &QUnistreamDB::sigDataForNonFiskalCheckCompleted, w,
            &MainWindow::slotOnNonFiskalCheckDataCompleted);
    connect(worker, &QUnistreamDB::sigErrorMessage, w, &MainWindow::slotShowErrorMessageInBar);
    connect(worker, &QUnistreamDB::sigShowMessageInTray, w, &MainWindow::slotShowMessageInTray);
    connect(worker, &QUnistreamDB::sigNotice, w, &MainWindow::slotNotice);
    // Health notices come from an object the worker exposes rather than from the worker itself, so
    // they need a connection of their own.
    connect(&worker->health(), &Health::sigNotice, w, &MainWindow::slotNotice);
    connect(worker, &QUnistreamDB::sigKassirInfo, w, &MainWindow::slotShowKassirInfo);

    connect(m_updateChecker.get(), &UpdateChecker::sigNeedUpdate, w, &MainWindow::slotShowMessageNewVersion);
    connect(m_installer.get(), &UpdateInstaller::launched, w, &MainWindow::slotOnDownloadComplete);
    connect(m_installer.get(), &UpdateInstaller::failed, w, &MainWindow::slotUpdateFailed);
    connect(m_installer.get(), &UpdateInstaller::progress, w, &MainWindow::showUpdateProgress);
}
