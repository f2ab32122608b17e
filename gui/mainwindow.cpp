/*
 * Runs the main window: the journal table over a local SQLite connection, the receipts panel for
 * the selected transfer, the status bar, and the actions that hand print, cancel and register
 * commands to the worker. slotUpdateModel reloads the table, either from the newest rows or from
 * the ids the search thread found, then restores the selection and the details. Each receipt step
 * reads the receipt log, derives what is allowed in stepsFor and confirms risky reprints in
 * confirmFiscalPrint before calling the worker. Searches carry a rising request number, so only
 * the newest answer is shown.
 */
#include "gui/mainwindow.h"

#include "journal/localjournal.h"
#include "net/updatechecker.h"
#include "net/updateinstaller.h"
#include "gui/fiscaldatadialog.h"
#include "gui/healthlights.h"
#include "gui/shifttotalsdialog.h"
#include "gui/journalsearchbar.h"
#include "gui/journalsearchrunner.h"
#include "gui/xsettingsform.h"
#include "gui/xmessagebox.h"
#include "gui/xsqlquerymodel.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QSqlError>
#include <QSqlQuery>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidgetItem>

namespace {

// The window's own connection name; the destructor removes the connection by the same name.
const QString kConnectionName = QStringLiteral("LOCAL_TV");
const QString kTimeFormat = QStringLiteral("dd.MM hh:mm:ss");

// Columns of the view query (LocalJournal::viewQuery()).
enum Column {
    // selectedId, slotUpdateModel and showTransfer read ColId as the journal row id of a table
    // row.
    ColId = 0,
    ColProvider = 1,
    ColTrId = 2,
    ColAlterControl = 3,
    ColDateTime = 4,
    ColSumma = 5,
    ColClients = 6,
    ColCommand = 7,
    ColIsPrinted = 8,
    ColFiskalCheckFName = 9,
    ColFiskalMark = 10,
    ColFiskalDocId = 11,
    ColReceiptState = 12,
    ColReceiptReason = 13,
    ColReceiptAutomatic = 14,
    ColReceiptCreated = 15,
    ColReceiptDelivered = 16,
    ColReceiptTaken = 17,
    ColReceiptByHand = 18,
};

// Columns of the details panel.
enum DetailsColumn { DetKind, DetState, DetTime, DetReason, DetMark, DetDocId, DetTask };

// An unknown kind is shown as its stored text. Automatic receipts get a suffix: "sale" sent
// automatically shows as "Фискальный чек (авто)".
QString kindText(const QString &kind, bool automatic)
{
    QString text;
    if (kind == QLatin1String("sale"))
        text = QStringLiteral("Фискальный чек");
    else if (kind == QLatin1String("return"))
        text = QStringLiteral("Чек возврата");
    else if (kind == QLatin1String("copy"))
        text = QStringLiteral("Копия чека");
    else if (kind == QLatin1String("slip"))
        text = QStringLiteral("СЛИП-чек");
    else
        text = kind;
    return automatic ? text + QStringLiteral(" (авто)") : text;
}

QString timeText(const QDateTime &at)
{
    // An invalid time shows as an empty cell.
    return at.isValid() ? at.toString(kTimeFormat) : QString();
}

} // namespace

MainWindow::MainWindow(const Parts &parts)
    : QMainWindow(nullptr)
    , ui(new Ui::MainWindow)
    , m_worker(parts.worker)
    , m_updateChecker(parts.updateChecker)
    , m_installer(parts.installer)
{
    ui->setupUi(this);
    // The connection is only registered here; openJournal sets the file and opens it.
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnectionName);
    m_searchBar = new JournalSearchBar(ui->centralWidget);
    ui->verticalLayout->insertWidget(0, m_searchBar);
    // The runner lives on its own thread, so found reaches showFound through the event loop.
    m_searchRunner = JournalSearchRunner::start(this);
    connect(m_searchBar, &JournalSearchBar::searchRequested, this, &MainWindow::startSearch);
    connect(m_searchBar, &JournalSearchBar::cleared, this, &MainWindow::clearSearch);
    connect(m_searchRunner, &JournalSearchRunner::found, this, &MainWindow::showFound);
    showMaximized();

    m_cashierLabel = new QLabel(this);
    m_cashierLabel->setTextFormat(Qt::PlainText); // the name comes from the bank database
    m_cashierLabel->setMinimumWidth(300);
    statusBar()->addPermanentWidget(m_cashierLabel);
    m_messageLabel = new QLabel(this);
    m_messageLabel->setMinimumWidth(600);
    statusBar()->addPermanentWidget(m_messageLabel);
    m_downloadProgress = new QProgressBar(this);
    m_downloadProgress->setMaximumWidth(200);
    m_downloadProgress->setFormat(QStringLiteral("Обновление: %p%"));
    m_downloadProgress->hide();
    statusBar()->addPermanentWidget(m_downloadProgress);
    // The lights watch the worker's Health and repaint on each change it signals.
    statusBar()->addPermanentWidget(new HealthLights(&m_worker->health(), this));

    // The form has no parent and is deleted in the destructor. Its settings object is the one this
    // window reads for the switches and the cashier id.
    m_settingsForm = new XSettingsForm;
    m_settings = &m_settingsForm->settings();
    m_settings->readSettings();
    connect(m_settingsForm, &XSettingsForm::sigClearDB, m_worker, &QUnistreamDB::slotClearDB);
    connect(m_settingsForm, &XSettingsForm::sigClearDB, this, [this] { slotUpdateModel(); });
    connect(m_settingsForm, &XSettingsForm::sigExitFromDialog, this, &MainWindow::restoreSwState);

    // The settings form asks for the journal's row count through this. It gets -1 when the journal
    // is closed or the count query fails.
    m_settingsForm->setJournalRowCount([this] {
        QSqlQuery q(m_db);
        return m_db.isOpen() && q.exec(QStringLiteral("select count(*) from transactions")) && q.next()
            ? q.value(0).toInt()
            : -1;
    });

    // What the cashier can do about one transfer's receipt, from its row and
    // from the details panel; each is enabled by the state of the newest
    // fiscal receipt.
    m_retryReceipt = new QAction(QStringLiteral("Повторить"), this);
    m_retryReceipt->setObjectName(QStringLiteral("actionRetryReceipt"));
    m_retryReceipt->setToolTip(QStringLiteral("Отправить фискальный чек ещё раз"));
    connect(m_retryReceipt, &QAction::triggered, this, &MainWindow::retrySelectedReceipt);
    m_cancelReceipt = new QAction(QStringLiteral("Отменить чек"), this);
    m_cancelReceipt->setObjectName(QStringLiteral("actionCancelReceipt"));
    m_cancelReceipt->setToolTip(QStringLiteral("Отменить фискальный чек, который не удалось отправить: "
                                               "программа перестанет его повторять"));
    connect(m_cancelReceipt, &QAction::triggered, this, &MainWindow::cancelSelectedReceipt);
    m_enterByHand = new QAction(QStringLiteral("Ввести ФП/ФД вручную"), this);
    m_enterByHand->setObjectName(QStringLiteral("actionEnterFiscalData"));
    m_enterByHand->setToolTip(QStringLiteral("Чек напечатан, но ответ сервера печати не пришёл: "
                                             "ввести фискальные данные с бумажного чека"));
    connect(m_enterByHand, &QAction::triggered, this, &MainWindow::enterSelectedFiscalData);
    auto *separator = new QAction(this);
    separator->setSeparator(true);
    ui->tv->setContextMenuPolicy(Qt::ActionsContextMenu);
    // The table's right-click menu holds the print actions and, after a separator, the three
    // receipt steps that the buttons below also use.
    ui->tv->addActions({ui->actionPrintFiskalCheck, ui->actionCopyPrint, ui->actionPrintReturnCheck,
                        ui->action_printOnCheckPrinter, separator, m_retryReceipt, m_cancelReceipt, m_enterByHand});
    ui->btnRetryReceipt->setDefaultAction(m_retryReceipt);
    ui->btnCancelReceipt->setDefaultAction(m_cancelReceipt);
    ui->btnEnterFiscalData->setDefaultAction(m_enterByHand);
    // The journal keeps most of the height, in rows no taller than their
    // text; the receipts most of the rest.
    ui->tv->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    ui->splitter->setStretchFactor(0, 3);
    ui->splitter->setStretchFactor(1, 1);
    // These sizes only set the proportions: a 3:2 split of the space the splitter actually has.
    ui->splitter->setSizes({3000, 2000});
    ui->bottomSplitter->setStretchFactor(0, 3);
    ui->bottomSplitter->setStretchFactor(1, 2);
    ui->bottomSplitter->setSizes({3000, 2000});
    // DetTask, the last column, is given no width here.
    const std::pair<DetailsColumn, int> widths[] = {{DetKind, 190}, {DetState, 240}, {DetTime, 110},
                                                    {DetReason, 200}, {DetMark, 100}, {DetDocId, 60}};
    for (const auto &w : widths)
        ui->receipts->setColumnWidth(w.first, w.second);
    ui->events->setColumnWidth(0, 110);
    ui->events->setColumnWidth(1, 60);

    m_waitTimer = new QTimer(this);
    m_waitTimer->setObjectName(QStringLiteral("waitTimer"));
    // It ticks once a second only while some row is still waiting; slotUpdateModel starts and
    // stops it.
    m_waitTimer->setInterval(1000);
    connect(m_waitTimer, &QTimer::timeout, this, [this] {
        if (m_model)
            m_model->refreshWaits();
    });
    // Run before the journal opens: with no model there is no current row, so the panel starts
    // empty.
    showDetails();

    // If the journal cannot be opened, the window keeps no model and no tray icon, and
    // slotUpdateModel returns early every time.
    if (!openJournal())
        return;
    m_model = new XSqlQueryModel;
    ui->tv->setModel(m_model);
    // Row changes caused by slotUpdateModel's own reload are ignored. It refreshes the details
    // itself once the reload is done.
    connect(ui->tv->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        if (!m_reloading)
            showDetails();
    });
    slotUpdateModel(false);
    restoreSwState();
    createTrayIcon();
}

// The search thread is stopped first, while the window it signals still exists. The model is
// detached from the view before it is deleted. The connection handle is dropped before
// removeDatabase, so no copy of it is still held.
MainWindow::~MainWindow()
{
    m_searchRunner->stop();
    delete m_tray;
    ui->tv->setModel(nullptr);
    delete m_model;
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(kConnectionName);
    delete m_settingsForm;
    delete ui;
}

void MainWindow::showUpdateProgress(int percent)
{
    m_downloadProgress->setValue(percent);
}

// Closing first makes each call reopen the file at LocalJournal::databasePath(), creating its
// folder if needed. On failure the status bar shows the message for five seconds and false comes
// back.
bool MainWindow::openJournal()
{
    m_db.close();
    if (!m_db.isOpen()) {
        QDir().mkpath(LocalJournal::folderPath());
        m_db.setDatabaseName(LocalJournal::databasePath());
        if (!m_db.open()) {
            const QString msg = QStringLiteral("Не могу подключиться к локальной базе данных чеков!");
            statusBar()->showMessage(msg, 5000);
            qCritical() << msg;
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- journal view

void MainWindow::slotUpdateModel(bool isAlwaysUpdate)
{
    Q_UNUSED(isAlwaysUpdate)
    const int keptId = selectedId();
    if (!openJournal() || !m_model)
        return;

    m_worker->getCountTransactions();
    m_reloading = true;
    // While a search is shown, the table holds only the rows found, read with the query
    // JournalSearch builds from their ids with positional bound values.
    if (m_searching) {
        const JournalSearch::Query rows = JournalSearch::rowsQuery(m_foundIds);
        QSqlQuery q(m_db);
        q.prepare(rows.sql);
        for (const QVariant &v : rows.values)
            q.addBindValue(v);
        q.exec();
        m_model->setQuery(q);
    } else {
        m_model->setQuery(LocalJournal::viewQuery(), m_db);
    }

    // One shown column: its index, an optional title and a width.
    struct Header {
        int column;
        const char *title; // null: the model's own
        int width;         // 0: default
    };
    // In the order shown; the rest are hidden. The last one stretches.
    const Header headers[] = {
        {ColProvider, "Провайдер", 85},       {ColTrId, "№ Чека", 60},
        {ColAlterControl, "№ Перевода", 125}, {ColDateTime, "Дата-время", 90},
        {ColSumma, "Сумма", 70},              {ColReceiptState, "Фискальный чек", 260},
        {m_model->waitColumn(), nullptr, 95}, {ColClients, "Клиенты", 240},
        {ColFiskalMark, "Фиск. признак", 100}, {ColFiskalDocId, "Фиск. номер", 0},
    };
    QHeaderView *header = ui->tv->horizontalHeader();
    // Every column is hidden first; only those listed are shown again, in the listed order.
    for (int column = 0; column < m_model->columnCount(); ++column)
        ui->tv->setColumnHidden(column, true);
    int visual = 0;
    for (const Header &h : headers) {
        // Below zero, the column is skipped. Only waitColumn() here is not a fixed constant.
        if (h.column < 0)
            continue;
        if (h.title)
            m_model->setHeaderData(h.column, Qt::Horizontal, tr(h.title), Qt::EditRole);
        ui->tv->setColumnHidden(h.column, false);
        // Moving each shown section to the next visual slot puts them in the order of the table,
        // whatever order the model gives.
        header->moveSection(header->visualIndex(h.column), visual++);
        if (h.width > 0)
            ui->tv->setColumnWidth(h.column, h.width);
    }

    // Row 0 is the fallback when the kept id is no longer listed, for example after a search that
    // leaves it out.
    ui->tv->selectRow(0);
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->index(row, ColId).data().toInt() == keptId) {
            ui->tv->selectRow(row);
            break;
        }
    }
    m_reloading = false;
    showDetails();
    // Only a receipt still waiting changes with the clock.
    if (m_model->hasWaitingRows())
        m_waitTimer->start();
    else
        m_waitTimer->stop();
}

// Gives -1 with nothing selected. Any cell of the current row works, since the id is read from its
// ColId sibling.
int MainWindow::selectedId() const
{
    const QModelIndex current = ui->tv->currentIndex();
    if (!current.isValid())
        return -1;
    return current.sibling(current.row(), ColId).data().toInt();
}

void MainWindow::startSearch(const JournalSearch::Filter &filter)
{
    m_searchBar->showResult(QStringLiteral("Поиск…"));
    askSearch(filter);
}

void MainWindow::askSearch(const JournalSearch::Filter &filter)
{
    // Each request gets a new number, and showFound drops any answer whose number is not the
    // latest. The filter is kept so slotOnNewTransaction can ask again.
    const int request = ++m_searchRequest;
    m_searchFilter = filter;
    JournalSearchRunner *runner = m_searchRunner;
    // Queued, so run executes on the runner's thread; the lambda holds its own copy of the filter.
    QMetaObject::invokeMethod(
        runner, [runner, request, filter] { runner->run(request, filter); }, Qt::QueuedConnection);
}

void MainWindow::showFound(int request, const QList<int> &ids, bool ok)
{
    if (request != m_searchRequest)
        return; // a newer search, or the search was cleared
    if (!ok) {
        m_searchBar->showResult(QStringLiteral("Не удалось выполнить поиск в журнале"));
        return;
    }
    // From now on every reload, including those for new transfers, shows only the found ids until
    // clearSearch.
    m_searching = true;
    m_foundIds = ids;
    slotUpdateModel(false);
    // A count that reaches the limit means there may be more matches, so the text says only the
    // latest are shown.
    m_searchBar->showResult(ids.size() >= JournalSearch::defaultLimit
                                ? QStringLiteral("Показаны последние %1 найденных").arg(ids.size())
                                : QStringLiteral("Найдено: %1").arg(ids.size()));
}

void MainWindow::clearSearch()
{
    // Raising the number makes showFound drop the answer of any search still running.
    ++m_searchRequest;
    const bool was = m_searching;
    m_searching = false;
    m_foundIds.clear();
    // Only a search that was actually shown needs the table reloaded with the newest rows.
    if (was)
        slotUpdateModel(false);
}

bool MainWindow::findRow(int id, Row *row)
{
    qDebug() << "Search id=" << id;
    // From the journal, not the view: the view holds only the newest 100
    // rows, and a burst of new transfers pushes older ones out before their
    // automatic receipts are made.
    if (m_worker->getPrintRow(id, row))
        return true;
    // Printing some other row's transfer instead would be worse than nothing.
    const QString msg = QStringLiteral("Запись №%1 не найдена в журнале, чек не отправлен").arg(id);
    qWarning() << msg;
    slotShowErrorMessageInBar(msg);
    return false;
}

bool MainWindow::ReceiptInfo::isFiscal() const
{
    return kind == QLatin1String("sale") || kind == QLatin1String("return");
}

bool MainWindow::ReceiptInfo::takenUnanswered() const
{
    // Taken by the print server but not answered, including a receipt that went overdue after it
    // was taken.
    return taken.isValid() && (state == QLatin1String("taken") || state == QLatin1String("overdue"));
}

MainWindow::Receipts MainWindow::readReceipts(int id)
{
    Receipts out;
    // An id of zero or below, such as -1 from selectedId with no selection, gives no receipts.
    if (!m_db.isOpen() || id <= 0)
        return out;
    QSqlQuery q(m_db);
    q.prepare(LocalJournal::receiptEventsQuery());
    q.bindValue(QStringLiteral(":id"), id);
    if (!q.exec()) {
        qWarning() << "Журнал чеков окна:" << q.lastError().text();
        return out;
    }
    // The query returns one row per receipt event. A new ReceiptInfo starts whenever the receipt
    // id changes, so each receipt's rows must come together.
    while (q.next()) {
        if (out.isEmpty() || out.last().id != q.value(0).toInt()) {
            ReceiptInfo r;
            r.id = q.value(0).toInt();
            r.kind = q.value(1).toString();
            r.automatic = q.value(2).toInt() != 0;
            r.task = q.value(3).toString();
            r.state = q.value(4).toString();
            r.reason = q.value(5).toString();
            r.mark = q.value(6).toString();
            r.docId = q.value(7).toString();
            r.changed = XSqlQueryModel::journalTime(q.value(9));
            r.taken = XSqlQueryModel::journalTime(q.value(11));
            r.byHand = q.value(12).toInt() != 0;
            out << r;
        }
        // A receipt with no events comes as one row with a null event column, and gets no event.
        if (!q.value(13).isNull())
            out.last().events << ReceiptInfo::Event{q.value(13).toString(), q.value(14).toString(),
                                                    XSqlQueryModel::journalTime(q.value(15))};
    }
    return out;
}

// Walks from the end, so it returns the last sale or return in the query's order, or nullptr when
// there is none.
const MainWindow::ReceiptInfo *MainWindow::newestFiscal(const Receipts &receipts)
{
    for (auto it = receipts.crbegin(); it != receipts.crend(); ++it)
        if (it->isFiscal())
            return &*it;
    return nullptr;
}

// retry: failed, refused, or taken but unanswered. cancel: still untaken or failed, and also the
// very last receipt. byHand: taken but unanswered. So a delivered, untaken sale followed by a copy
// gives no cancel, because the copy is last.
MainWindow::Steps MainWindow::stepsFor(const Receipts &receipts)
{
    Steps steps;
    const ReceiptInfo *fiscal = newestFiscal(receipts);
    if (!fiscal)
        return steps;
    const QString &state = fiscal->state;
    const bool failed = state == QLatin1String("failed");
    // Refused and failed receipts can be sent again, and so can one taken but unanswered, after
    // confirmFiscalPrint warns of a second receipt.
    steps.retry = failed || state == QLatin1String("refused") || fiscal->takenUnanswered();
    // Still where it was put: the print server has not got it.
    const bool untaken = state == QLatin1String("waiting")
        || ((state == QLatin1String("delivered") || state == QLatin1String("overdue")) && !fiscal->taken.isValid());
    // The worker cancels the transfer's newest receipt of any kind: only
    // when that is this one does it cancel what the cashier means.
    steps.cancel = (untaken || failed) && fiscal == &receipts.last();
    // Only the cashier's paper receipt can settle a taken receipt that got no answer.
    steps.byHand = fiscal->takenUnanswered();
    return steps;
}

// Only sales are checked, not returns. At most one question is asked: the first case that applies,
// in the order below. With no case, printing goes ahead without asking.
bool MainWindow::confirmFiscalPrint(const Row &row, const Receipts &receipts)
{
    // The newest sale in each state that may yet print, or may have: answered,
    // taken by the print server without a word, on its way, at the server.
    const ReceiptInfo *answered = nullptr;
    const ReceiptInfo *taken = nullptr;
    const ReceiptInfo *onItsWay = nullptr;
    const ReceiptInfo *atServer = nullptr;
    // Scanning from the end keeps the newest sale for each case.
    for (auto it = receipts.crbegin(); it != receipts.crend(); ++it) {
        if (it->kind != QLatin1String("sale"))
            continue;
        const QString &state = it->state;
        if (!answered && state == QLatin1String("answered"))
            answered = &*it;
        if (!taken && it->takenUnanswered())
            taken = &*it;
        if (!onItsWay && (state == QLatin1String("waiting") || state == QLatin1String("writing")))
            onItsWay = &*it;
        if (!atServer && (state == QLatin1String("delivered") || state == QLatin1String("overdue"))
            && !it->taken.isValid())
            atServer = &*it;
    }
    QString question;
    if (answered) {
        question = QStringLiteral("Фискальный кассовый чек №%1 уже был ранее распечатан (ФД №%2). "
                                  "Вы уверены что хотите его распечатать опять?")
                       .arg(row.trId)
                       .arg(answered->docId);
    } else if (taken) {
        question = QStringLiteral("Фискальный чек по переводу №%1 мог быть уже напечатан: сервер печати взял "
                                  "задание, но не ответил. Если отправить чек ещё раз, может получиться второй "
                                  "фискальный чек. Если чек напечатан, введите ФП/ФД с бумажного чека вручную. "
                                  "Отправить чек ещё раз?")
                       .arg(row.trId);
    } else if (onItsWay) {
        // A receipt still on its way would print as well once it arrives.
        question = QStringLiteral("Фискальный чек по переводу №%1 ещё ждёт отправки на ККМ и будет "
                                  "напечатан, когда появится связь. Отправить ещё один чек?")
                       .arg(row.trId);
    } else if (atServer) {
        question = QStringLiteral("Фискальный чек по переводу №%1 уже передан на печать, но сервер печати его ещё "
                                  "не взял: если отправить ещё один, могут напечататься оба. Первый можно отменить "
                                  "командой «Отменить чек». Отправить ещё один чек?")
                       .arg(row.trId);
    } else if (!newestFiscal(receipts) && row.printed) {
        // Printed before the receipt log kept the receipts.
        question = QStringLiteral("Фискальный кассовый чек №%1 уже был ранее распечатан. "
                                  "Вы уверены что хотите его распечатать опять?")
                       .arg(row.trId);
    }
    // True when nothing needed asking or when the cashier answered Yes.
    return question.isEmpty()
        || XMessageBox::question(this, QStringLiteral("Печать чека"), question) == QMessageBox::Yes;
}

// Rebuilds the receipts tree from the journal for the selected row: one top item per receipt, with
// its state changes as children. It then sets the three receipt actions from stepsFor.
void MainWindow::showDetails()
{
    const int id = selectedId();
    const Receipts receipts = readReceipts(id);
    QTreeWidget *tree = ui->receipts;
    tree->clear();
    for (const ReceiptInfo &r : receipts) {
        auto *item = new QTreeWidgetItem(tree);
        item->setText(DetKind, kindText(r.kind, r.automatic));
        item->setText(DetState, XSqlQueryModel::stateText(r.state, r.reason, r.automatic, r.byHand));
        item->setToolTip(DetState, item->text(DetState));
        item->setBackground(DetState, XSqlQueryModel::stateColor(r.state));
        item->setText(DetTime, timeText(r.changed));
        item->setText(DetReason, r.reason);
        item->setText(DetMark, r.mark);
        item->setText(DetDocId, r.docId);
        item->setText(DetTask, r.task);
        item->setToolTip(DetTask, r.task);
        for (const ReceiptInfo::Event &e : r.events) {
            auto *change = new QTreeWidgetItem(item);
            change->setText(DetState, XSqlQueryModel::stateText(e.state, e.reason, r.automatic));
            change->setText(DetTime, timeText(e.at));
            change->setText(DetReason, e.reason);
        }
    }
    tree->expandAll();
    const QModelIndex current = ui->tv->currentIndex();
    // The title shows the transfer number from the table's ColTrId, not the journal id.
    ui->boxReceipts->setTitle(id > 0 ? QStringLiteral("Чеки перевода №%1")
                                           .arg(current.sibling(current.row(), ColTrId).data().toString())
                                     : QStringLiteral("Чеки перевода"));
    // Recomputed on every selection change and reload, so the actions follow the newest state
    // read.
    const Steps steps = stepsFor(receipts);
    m_retryReceipt->setEnabled(steps.retry);
    m_cancelReceipt->setEnabled(steps.cancel);
    m_enterByHand->setEnabled(steps.byHand);
}

void MainWindow::slotOnNewTransaction()
{
    // A search shown is asked again: a transfer stored meanwhile, or a
    // receipt whose state changed, may match it now (or no longer).
    if (m_searching)
        askSearch(m_searchFilter);
    slotUpdateModel(false);
}

void MainWindow::on_action_update_model_triggered()
{
    slotUpdateModel(false);
}

// ---------------------------------------------------------------- status bar and tray

void MainWindow::slotShowErrorMessageInBar(QString msg)
{
    // The message is cleared by a two-second timer on the label.
    m_messageLabel->setText(msg);
    QTimer::singleShot(2000, m_messageLabel, &QLabel::clear);
}

void MainWindow::showCashierName(QString name)
{
    // The user id is read from the settings at each call.
    m_cashierLabel->setText(QStringLiteral("Кассир: %1 (ID=%2)").arg(name).arg(m_settings->getUserId()));
}

void MainWindow::createTrayIcon()
{
    // Created without a parent; the destructor deletes it.
    m_tray = new QSystemTrayIcon(QIcon(QStringLiteral(":/icons/application-icon.png")));
    m_tray->setToolTip(QStringLiteral("Тельвир — Tarvik"));
    m_tray->show();
}

void MainWindow::slotShowMessageInTray(QString title, QString msg)
{
    // m_tray exists only when the journal opened; without it, messages are dropped.
    if (m_tray)
        m_tray->showMessage(title, msg, QSystemTrayIcon::NoIcon, 30000);
}

void MainWindow::slotNotice(QDateTime at, quint64 trId, QString message)
{
    QTreeWidget *events = ui->events;
    // A zero transfer number leaves that column blank.
    auto *item = new QTreeWidgetItem({timeText(at), trId ? QString::number(trId) : QString(), message});
    item->setToolTip(2, message);
    events->insertTopLevelItem(0, item);
    // The newest notice goes on top; beyond keptNotices, the oldest at the bottom are deleted.
    while (events->topLevelItemCount() > keptNotices)
        delete events->takeTopLevelItem(events->topLevelItemCount() - 1);
}

// ---------------------------------------------------------------- printing

void MainWindow::printCheck(int id, bool fiscal)
{
    Row row;
    if (!findRow(id, &row))
        return;
    // A fiscal print is checked against the receipt log. A copy asks below only when the journal
    // marks the row printed.
    if (fiscal && !confirmFiscalPrint(row, readReceipts(id)))
        return;
    if (!fiscal && row.printed
        && XMessageBox::question(this, QStringLiteral("Печать чека"),
                                 QStringLiteral("Фискальный кассовый чек №%1 уже был ранее распечатан. "
                                                "Вы уверены что хотите его распечатать опять?")
                                     .arg(row.trId))
               != QMessageBox::Yes)
        return;
    // The journal id and the transfer number both go to the worker, with the provider taken from
    // the journal row.
    m_worker->printSaleCheck(quint64(id), row.trId, fiscal, row.provider);
}

void MainWindow::on_actionPrintFiskalCheck_triggered()
{
    printCheck(selectedId(), true);
}

void MainWindow::on_actionCopyPrint_triggered()
{
    printCheck(selectedId(), false);
}

void MainWindow::retrySelectedReceipt()
{
    const int id = selectedId();
    const Receipts receipts = readReceipts(id);
    const ReceiptInfo *fiscal = newestFiscal(receipts);
    // Checked again here, because the receipts may have changed since showDetails enabled the
    // action.
    if (!fiscal || !stepsFor(receipts).retry)
        return;
    // A failed or refused return is retried through the return action, which asks its own
    // question.
    if (fiscal->kind == QLatin1String("return")) {
        on_actionPrintReturnCheck_triggered();
        return;
    }
    Row row;
    if (!findRow(id, &row) || !confirmFiscalPrint(row, receipts))
        return;
    if (fiscal->automatic && fiscal->state == QLatin1String("failed")) {
        // The program tries a failed automatic receipt again every cycle:
        // left as it is, it would go out beside the one sent now. The worker
        // cancels it first (its requests run in order).
        if (fiscal != &receipts.last()) {
            // Not the last receipt: the worker's cancel would hit a newer receipt, so nothing is
            // sent.
            XMessageBox::information(this, QStringLiteral("Печать чека"),
                                     QStringLiteral("Фискальный чек по переводу №%1 программа отправляет повторно "
                                                    "сама, пока он не уйдёт.")
                                         .arg(row.trId));
            return;
        }
        m_worker->cancelReceipt(quint64(id), row.provider);
    }
    m_worker->printSaleCheck(quint64(id), row.trId, true, row.provider);
}

void MainWindow::cancelSelectedReceipt()
{
    const int id = selectedId();
    Row row;
    // The worker cancels the transfer's newest receipt; stepsFor enables this only when that
    // receipt is the fiscal one.
    if (findRow(id, &row))
        m_worker->cancelReceipt(quint64(id), row.provider);
}

void MainWindow::enterSelectedFiscalData()
{
    const int id = selectedId();
    Row row;
    if (!findRow(id, &row))
        return;
    QString docId;
    QString mark;
    // Only an entry confirmed with both values reaches the worker.
    if (FiscalDataDialog::ask(this, row.trId, &docId, &mark))
        m_worker->enterFiscalData(quint64(id), row.provider, docId, mark);
}

void MainWindow::on_actionPrintReturnCheck_triggered()
{
    const int id = selectedId();
    Row row;
    if (!findRow(id, &row))
        return;
    // The number the cashier checks against the customer's receipt is the
    // transfer's, which that receipt carries; the journal's row id is not on it.
    if (XMessageBox::question(this, QStringLiteral("Печать чека ВОЗВРАТА"),
                              QStringLiteral("Вы собираетесь оформить чек <b>ВОЗВРАТА</b> на кассовый чек №%1.<br /> "
                                             "Вы уверены что хотите его распечатать?")
                                  .arg(row.trId))
        == QMessageBox::Yes)
        printCheckReturn(id);
}

// Asks nothing; the callers have already asked or checked.
void MainWindow::printCheckReturn(int id)
{
    Row row;
    if (findRow(id, &row))
        m_worker->printReturnSaleCheck(quint64(id), row.trId, true, row.provider);
}

void MainWindow::on_action_printOnCheckPrinter_triggered()
{
    const int id = selectedId();
    Row row;
    if (findRow(id, &row))
        m_worker->printSlipSaleCheck(quint64(id), row.trId, row.provider);
}

// The table is reloaded first, so the new transfer shows before any print starts.
void MainWindow::slotOnAutoPrintCheck(int id)
{
    slotUpdateModel(false);
    // With automatic fiscal printing on, the automatic slip path below is not taken at all.
    if (ui->actionAutoCheck->isChecked()) {
        qDebug() << "Auto print is on";
        Row row;
        // A row the journal already marks printed gets no automatic receipt.
        if (findRow(id, &row) && !row.printed)
            m_worker->printAutoFiscalCheck(quint64(id), row.trId, row.provider);
        return;
    }
    // An empty name here makes the handler below print both the slip and a sale copy.
    if (ui->action_autoSlipCheck->isChecked())
        slotOnNonFiskalCheckDataCompleted(id, QString());
}

// fName decides which copy follows the slip. A name containing "sale-", or no name at all, gives a
// sale copy; one containing "return-" gives a return copy.
void MainWindow::slotOnNonFiskalCheckDataCompleted(int id, QString fName)
{
    // The answer came: the journal announces no other change for it.
    slotUpdateModel(false);
    if (!ui->action_autoSlipCheck->isChecked())
        return;
    Row row;
    if (!findRow(id, &row))
        return;
    qDebug() << "Provider =" << row.provider << " Id =" << id;
    m_worker->printSlipSaleCheck(quint64(id), row.trId, row.provider);
    if (fName.contains(QLatin1String("sale-")) || fName.isEmpty())
        m_worker->printSaleCheck(quint64(id), row.trId, false, row.provider);
    if (fName.contains(QLatin1String("return-")))
        m_worker->printReturnSaleCheck(quint64(id), row.trId, false, row.provider);
}

// ---------------------------------------------------------------- register commands

void MainWindow::sendKkmCommand(const QByteArray &command)
{
    // The main register is used only while its switch is both shown and ticked; otherwise commands
    // go to the local one.
    const bool onMainKkm = ui->actionSelectKKM->isVisible() && ui->actionSelectKKM->isChecked();
    m_worker->printKkmCommand(command, onMainKkm);
}

void MainWindow::on_action_XReport_triggered()
{
    // The literal commands go to the worker as written.
    sendKkmCommand(QByteArrayLiteral("x;"));
}

void MainWindow::on_action_ZReport_triggered()
{
    // Closing the shift is asked first; any answer but Yes sends nothing.
    if (XMessageBox::question(this, QStringLiteral("Закрытие смены"),
                              QStringLiteral("Вы дейстительно хотите закрыть смену на ККМ?"))
        == QMessageBox::Yes)
        sendKkmCommand(QByteArrayLiteral("z;"));
}

void MainWindow::on_action_ShiftTotals_triggered()
{
    // Created once and kept; each call shows it again on the newest shift.
    if (!m_shiftTotals) {
        m_shiftTotals = new ShiftTotalsDialog(m_db.connectionName(), this);
        connect(m_shiftTotals, &ShiftTotalsDialog::sigPrintSlip, m_worker, &QUnistreamDB::printSlip);
        connect(m_shiftTotals, &ShiftTotalsDialog::sigShowTransfer, this, &MainWindow::showTransfer);
    }
    m_shiftTotals->showLastShift();
    m_shiftTotals->show();
    m_shiftTotals->raise();
    m_shiftTotals->activateWindow();
}

// Only the rows now in the table are searched, so a transfer outside them gives the message below.
void MainWindow::showTransfer(int id)
{
    for (int row = 0; m_model && row < m_model->rowCount(); ++row) {
        if (m_model->index(row, ColId).data().toInt() == id) {
            ui->tv->selectRow(row);
            ui->tv->scrollTo(m_model->index(row, ColId));
            activateWindow();
            return;
        }
    }
    slotShowErrorMessageInBar(QStringLiteral("Этого перевода нет среди последних 100 строк журнала в главном окне"));
}

void MainWindow::on_action_NewSession_triggered()
{
    sendKkmCommand(QByteArrayLiteral("open_session;"));
}

// ---------------------------------------------------------------- switches and settings

void MainWindow::on_actionAutoCheck_triggered(bool checked)
{
    ui->actionAutoCheck->setChecked(checked);
    // While automatic printing is on, manual fiscal printing and the settings are disabled.
    ui->actionPrintFiskalCheck->setEnabled(!checked);
    ui->actionSettings->setEnabled(!checked);
}

void MainWindow::on_action_autoSlipCheck_triggered(bool checked)
{
    ui->action_autoSlipCheck->setChecked(checked);
}

void MainWindow::on_actionSelectKKM_triggered(bool checked)
{
    ui->actionSelectKKM->setText(checked ? QStringLiteral("Центральный ККМ") : QStringLiteral("Локальный ККМ"));
}

// Settings are read again from the file each time, including after the settings dialog closes.
void MainWindow::restoreSwState()
{
    m_settings->readSettings();
    // setChecked() does not trigger the actions' slots.
    ui->actionAutoCheck->setChecked(m_settings->autoCheck);
    ui->action_autoSlipCheck->setChecked(m_settings->IsAutoSlip);
    // With splitKassir set, the switch is shown and starts on the central register; without it,
    // the switch is hidden and set to local.
    if (m_settings->splitKassir) {
        on_actionSelectKKM_triggered(true);
        ui->actionSelectKKM->setVisible(true);
    } else {
        ui->actionSelectKKM->setVisible(false);
        on_actionSelectKKM_triggered(false);
    }
}

void MainWindow::on_actionSettings_triggered()
{
    if (ui->actionAutoCheck->isChecked()) {
        XMessageBox::warning(this, QStringLiteral("Настройки"),
                             QStringLiteral("Вход в Настройки программы невозможен, так как активирована "
                                            "функция автоматической печати чека АвтоЧЕК."));
        return;
    }
    // UniqueConnection keeps repeated visits from adding the same connection again.
    connect(m_settingsForm, &XSettingsForm::sigContactShowKassirInfo, this,
            &MainWindow::slotOnGetRequestShowContactKassirInfo, Qt::UniqueConnection);
    m_settingsForm->showSettings();
}

void MainWindow::slotOnGetRequestShowContactKassirInfo(int id)
{
    qWarning() << "ID=" << id;
    // The bank database answers on the worker's thread; the box follows.
    m_worker->requestKassirInfo(id);
}

// Shows the worker's answer to requestKassirInfo.
void MainWindow::slotShowKassirInfo(int id, QString info)
{
    XMessageBox::information(this, QStringLiteral("Информация по кассиру ИД=%1").arg(id), info);
}

// ---------------------------------------------------------------- update

void MainWindow::slotShowMessageNewVersion(QString url, QString info)
{
    if (m_installer->isBusy())
        return; // one download at a time; this one is under way
    if (XMessageBox::question(this, QStringLiteral("Новая версия программы"),
                              QStringLiteral("<b>Вышла новая версия программы.</b> Рекомендуется провести "
                                             "обновление.<br /> <i>%1</>")
                                  .arg(info.toHtmlEscaped())) // the server's text, shown as it is
        != QMessageBox::Yes)
        return;
    // The bar starts from zero for each download.
    m_downloadProgress->setValue(0);
    m_downloadProgress->show();
    // The installer logs the address and the target in its own folder, and
    // starts nothing whose checksum differs from the announced one.
    m_installer->start(QUrl(url), m_updateChecker->manifest().sha256);
}

void MainWindow::slotOnDownloadComplete(QString filePath)
{
    qDebug() << Q_FUNC_INFO << "Download complete" << filePath;
    m_downloadProgress->hide();
    // Set so that closeEvent closes without asking.
    m_closeWithoutAsking = true;
    close();
}

void MainWindow::slotUpdateFailed(QString reason)
{
    m_downloadProgress->hide();
    XMessageBox::warning(this, QStringLiteral("Новая версия программы"), reason);
}

// ---------------------------------------------------------------- closing

void MainWindow::on_action_3_triggered()
{
    close();
}

// Any answer but Yes keeps the window open and leaves the worker running.
void MainWindow::closeEvent(QCloseEvent *event)
{
    // The installer replacing the program closes it without the question.
    // The worker still ends its cycle: killed mid-write it could leave the
    // journal damaged or a delivered task to be sent again.
    if (!m_closeWithoutAsking
        && XMessageBox::question(this, QStringLiteral("Закрытие программы"),
                                 QStringLiteral("Вы дейстительно хотите закрыть программу?"))
               != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    // The worker is told to stop before the window accepts the close.
    m_worker->stope();
    event->accept();
}
