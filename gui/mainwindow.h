#pragma once

#include "journal/localjournal.h"
#include "worker/qunistreamdb.h"

#include <QMainWindow>
#include <QSqlDatabase>

class QLabel;
class QProgressBar;
class QSystemTrayIcon;
class UpdateChecker;
class UpdateInstaller;
class XSettings;
class XSettingsForm;
class XSqlQueryModel;

namespace Ui {
class MainWindow;
}

// The program's only top-level window: shows the last 100 journal rows, the
// status bar, the tray icon and the settings dialog, and turns the cashier's
// actions into requests to the worker. It owns its widgets and its own
// journal view connection; the worker and the update machinery belong to the
// application object, which connects them to this window. GUI thread only.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // What the window asks and shows; not owned.
    struct Parts {
        QUnistreamDB *worker = nullptr;
        UpdateChecker *updateChecker = nullptr;
        UpdateInstaller *installer = nullptr;
    };

    explicit MainWindow(const Parts &parts);
    ~MainWindow() override;

    QUnistreamDB *worker() const { return m_worker; }
    XSettingsForm *settingsDialog() const { return m_settingsForm; }
    UpdateChecker *updateChecker() const { return m_updateChecker; }

    // Sends a fiscal check (fiscal true) or its copy for journal row id,
    // asking first when the check was printed before.
    void printCheck(int id, bool fiscal);

public slots:
    void on_actionSettings_triggered();
    void slotUpdateModel(bool isAlwaysUpdate = false);
    void slotOnNewTransaction();
    void slotShowErrorMessageInBar(QString msg);
    void showCashierName(QString name);
    void slotOnAutoPrintCheck(int id);
    void slotOnNonFiskalCheckDataCompleted(int id, QString fName);
    void on_action_3_triggered();
    void on_action_XReport_triggered();
    void on_action_ZReport_triggered();
    void on_action_update_model_triggered();
    void restoreSwState();
    void on_actionAutoCheck_triggered(bool checked);
    void on_actionCopyPrint_triggered();
    void on_actionPrintFiskalCheck_triggered();
    void on_actionPrintReturnCheck_triggered();
    void printCheckReturn(int id);
    void on_action_NewSession_triggered();
    void on_action_printOnCheckPrinter_triggered();
    void on_action_autoSlipCheck_triggered(bool checked);
    void slotShowMessageNewVersion(QString url, QString info);
    void slotOnDownloadComplete(QString filePath);
    void createTrayIcon();
    void on_actionSelectKKM_triggered(bool checked);
    void slotShowMessageInTray(QString title, QString msg);
    void slotOnGetRequestShowContactKassirInfo(int id);
    void slotShowKassirInfo(int id, QString info);
    void showUpdateProgress(int percent);
    void slotUpdateFailed(QString reason);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // A journal row as the view holds it.
    using Row = LocalJournal::PrintRow;

    bool openJournal();
    int selectedId() const;
    // Looks id up among the loaded rows; false (and the cashier is told)
    // when it is not there.
    bool findRow(int id, Row *row);
    void cancelSelectedReceipt();
    void enterSelectedFiscalData();
    void sendKkmCommand(const QByteArray &command);

    Ui::MainWindow *ui;
    QUnistreamDB *m_worker = nullptr;
    QSqlDatabase m_db;
    XSqlQueryModel *m_model = nullptr;
    QLabel *m_cashierLabel = nullptr;
    QLabel *m_messageLabel = nullptr;
    XSettingsForm *m_settingsForm = nullptr;
    XSettings *m_settings = nullptr; // the dialog's store
    UpdateChecker *m_updateChecker = nullptr;
    UpdateInstaller *m_installer = nullptr;
    QProgressBar *m_downloadProgress = nullptr;
    bool m_closeWithoutAsking = false;
    QSystemTrayIcon *m_tray = nullptr;
};
