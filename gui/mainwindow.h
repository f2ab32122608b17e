#pragma once

#include "journal/journalsearch.h"
#include "journal/localjournal.h"
#include "worker/qunistreamdb.h"

#include <QDateTime>
#include <QList>
#include <QMainWindow>
#include <QSqlDatabase>

class JournalSearchBar;
class JournalSearchRunner;
class QAction;
class QLabel;
class QProgressBar;
class QSystemTrayIcon;
class QTimer;
class ShiftTotalsDialog;
class UpdateChecker;
class UpdateInstaller;
class XSettings;
class XSettingsForm;
class XSqlQueryModel;

namespace Ui {
class MainWindow;
}

// The program's only top-level window: shows the last 100 journal rows, the
// receipts of the selected one (with the next steps their state allows), the
// session's notices, the status bar, the tray icon and the settings dialog,
// and turns the cashier's actions into requests to the worker. It owns its widgets and its own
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

    // How many notices the event panel keeps, newest first.
    static constexpr int keptNotices = 200;

    explicit MainWindow(const Parts &parts);
    ~MainWindow() override;

    QUnistreamDB *worker() const { return m_worker; }
    XSettingsForm *settingsDialog() const { return m_settingsForm; }
    UpdateChecker *updateChecker() const { return m_updateChecker; }

    // Sends a fiscal check (fiscal true) or its copy for journal row id,
    // asking first when the check was printed before, may have been, or is
    // still on its way.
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
    void on_action_ShiftTotals_triggered();
    // Selects journal row id in the view when it is among the loaded rows.
    void showTransfer(int id);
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
    // A notice of the worker, for the event panel.
    void slotNotice(QDateTime at, quint64 trId, QString message);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // A journal row as the view holds it.
    using Row = LocalJournal::PrintRow;

    // One receipt of a transfer as the receipt log holds it, with its changes.
    struct ReceiptInfo {
        struct Event {
            QString state;
            QString reason;
            QDateTime at;
        };
        int id = -1;
        QString kind; // "sale", "return", "copy", "slip"
        bool automatic = false;
        QString task;
        QString state;
        QString reason;
        QString mark;
        QString docId;
        QDateTime changed;
        QDateTime taken;
        bool byHand = false;
        QList<Event> events;

        bool isFiscal() const;
        bool takenUnanswered() const; // the print server took it and said nothing
    };
    using Receipts = QList<ReceiptInfo>;
    // What the cashier may do next about a transfer's newest fiscal receipt.
    struct Steps {
        bool retry = false;
        bool cancel = false;
        bool byHand = false;
    };

    bool openJournal();
    int selectedId() const;
    // Looks id up among the loaded rows; false (and the cashier is told)
    // when it is not there.
    bool findRow(int id, Row *row);
    // Every receipt of row id, oldest first, through the view's connection.
    Receipts readReceipts(int id);
    static const ReceiptInfo *newestFiscal(const Receipts &receipts);
    static Steps stepsFor(const Receipts &receipts);
    // Asks what a second fiscal receipt of row would risk; true: send it.
    bool confirmFiscalPrint(const Row &row, const Receipts &receipts);
    void showDetails(); // of the selected row, and the steps it allows
    void retrySelectedReceipt();
    void cancelSelectedReceipt();
    void enterSelectedFiscalData();
    void sendKkmCommand(const QByteArray &command);
    // Search over the whole journal: the rows found replace the newest ones
    // in the view until the search is cleared.
    void startSearch(const JournalSearch::Filter &filter);
    // Asks the search's thread, without a word in the search row.
    void askSearch(const JournalSearch::Filter &filter);
    void showFound(int request, const QList<int> &ids, bool ok);
    void clearSearch();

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
    QAction *m_retryReceipt = nullptr;
    QAction *m_cancelReceipt = nullptr;
    QAction *m_enterByHand = nullptr;
    ShiftTotalsDialog *m_shiftTotals = nullptr;
    QTimer *m_waitTimer = nullptr; // repaints the wait column while a shown receipt waits
    bool m_reloading = false;      // the view is being reloaded: selection changes are not yet final
    JournalSearchBar *m_searchBar = nullptr;
    JournalSearchRunner *m_searchRunner = nullptr;
    int m_searchRequest = 0;   // the newest search asked for; older answers are dropped
    bool m_searching = false;  // the view shows m_foundIds, not the newest rows
    QList<int> m_foundIds;
    JournalSearch::Filter m_searchFilter; // what m_foundIds answer
};
