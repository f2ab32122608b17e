#include "gui/mainwindow.h"

#include "journal/localjournal.h"
#include "net/updatechecker.h"
#include "net/updateinstaller.h"
#include "gui/xsettingsform.h"
#include "gui/xmessagebox.h"
#include "gui/xsqlquerymodel.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QInputDialog>
#include <QLineEdit>
#include <QLabel>
#include <QProgressBar>
#include <QSqlQuery>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

const QString kConnectionName = QStringLiteral("LOCAL_TV");

// Columns of the view query (LocalJournal::viewQuery()).
enum Column {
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

} // namespace

MainWindow::MainWindow(const Parts &parts)
    : QMainWindow(nullptr)
    , ui(new Ui::MainWindow)
    , m_worker(parts.worker)
    , m_updateChecker(parts.updateChecker)
    , m_installer(parts.installer)
{
    ui->setupUi(this);
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnectionName);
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

    m_settingsForm = new XSettingsForm;
    m_settings = &m_settingsForm->settings();
    m_settings->readSettings();
    connect(m_settingsForm, &XSettingsForm::sigClearDB, m_worker, &QUnistreamDB::slotClearDB);
    connect(m_settingsForm, &XSettingsForm::sigClearDB, this, [this] { slotUpdateModel(); });
    connect(m_settingsForm, &XSettingsForm::sigExitFromDialog, this, &MainWindow::restoreSwState);

    // What the cashier can do about one transfer's receipt, from its row.
    auto *cancelReceipt = new QAction(QStringLiteral("Отменить чек"), this);
    cancelReceipt->setToolTip(QStringLiteral("Отменить фискальный чек, который не удалось отправить: "
                                             "программа перестанет его повторять"));
    connect(cancelReceipt, &QAction::triggered, this, &MainWindow::cancelSelectedReceipt);
    auto *enterByHand = new QAction(QStringLiteral("Ввести ФП/ФД вручную"), this);
    enterByHand->setToolTip(QStringLiteral("Чек напечатан, но ответ сервера печати не пришёл: "
                                           "ввести фискальные данные с бумажного чека"));
    connect(enterByHand, &QAction::triggered, this, &MainWindow::enterSelectedFiscalData);
    ui->tv->setContextMenuPolicy(Qt::ActionsContextMenu);
    ui->tv->addActions({ui->actionPrintFiskalCheck, ui->actionCopyPrint, ui->actionPrintReturnCheck,
                        ui->action_printOnCheckPrinter, cancelReceipt, enterByHand});

    if (!openJournal())
        return;
    m_model = new XSqlQueryModel;
    ui->tv->setModel(m_model);
    slotUpdateModel(false);
    restoreSwState();
    createTrayIcon();
}

MainWindow::~MainWindow()
{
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
    m_model->setQuery(LocalJournal::viewQuery(), m_db);

    struct Header {
        Column column;
        const char *title;
        int width; // 0: default
    };
    static const Header headers[] = {
        {ColProvider, "Провайдер", 100},   {ColTrId, "№ Чека", 70},
        {ColAlterControl, "№ Перевода", 150}, {ColDateTime, "Дата-время", 0},
        {ColSumma, "Сумма", 0},            {ColClients, "Клиенты", 450},
        {ColCommand, "Команда", 0},        {ColIsPrinted, "Чек распечатан?", 0},
        {ColFiskalMark, "Фиск. признак", 150}, {ColFiskalDocId, "Фиск. номер", 150},
        {ColReceiptState, "Фискальный чек", 220},
    };
    for (const Header &h : headers) {
        m_model->setHeaderData(h.column, Qt::Horizontal, tr(h.title), Qt::EditRole);
        if (h.width > 0)
            ui->tv->setColumnWidth(h.column, h.width);
    }
    ui->tv->setColumnHidden(ColId, true);
    ui->tv->setColumnHidden(ColCommand, true);
    ui->tv->setColumnHidden(ColIsPrinted, true);
    ui->tv->setColumnHidden(ColReceiptReason, true);
    for (Column hidden : {ColReceiptAutomatic, ColReceiptCreated, ColReceiptDelivered, ColReceiptTaken,
                          ColReceiptByHand})
        ui->tv->setColumnHidden(hidden, true);

    ui->tv->selectRow(0);
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->index(row, ColId).data().toInt() == keptId) {
            ui->tv->selectRow(row);
            break;
        }
    }
}

int MainWindow::selectedId() const
{
    const QModelIndex current = ui->tv->currentIndex();
    if (!current.isValid())
        return -1;
    return current.sibling(current.row(), ColId).data().toInt();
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

void MainWindow::slotOnNewTransaction()
{
    slotUpdateModel(false);
}

void MainWindow::on_action_update_model_triggered()
{
    slotUpdateModel(false);
}

// ---------------------------------------------------------------- status bar and tray

void MainWindow::slotShowErrorMessageInBar(QString msg)
{
    m_messageLabel->setText(msg);
    QTimer::singleShot(2000, m_messageLabel, &QLabel::clear);
}

void MainWindow::showCashierName(QString name)
{
    m_cashierLabel->setText(QStringLiteral("Кассир: %1 (ID=%2)").arg(name).arg(m_settings->getUserId()));
}

void MainWindow::createTrayIcon()
{
    m_tray = new QSystemTrayIcon(QIcon(QStringLiteral(":/icons/application-icon.png")));
    m_tray->setToolTip(QStringLiteral("Тельвир — Tarvik"));
    m_tray->show();
}

void MainWindow::slotShowMessageInTray(QString title, QString msg)
{
    if (m_tray)
        m_tray->showMessage(title, msg, QSystemTrayIcon::NoIcon, 30000);
}

// ---------------------------------------------------------------- printing

void MainWindow::printCheck(int id, bool fiscal)
{
    Row row;
    if (!findRow(id, &row))
        return;
    // A receipt still on its way would print as well once it arrives.
    if (fiscal
        && (row.fiscalState == QLatin1String("waiting") || row.fiscalState == QLatin1String("writing"))
        && XMessageBox::question(this, QStringLiteral("Печать чека"),
                                 QStringLiteral("Фискальный чек по переводу №%1 ещё ждёт отправки на ККМ и будет "
                                                "напечатан, когда появится связь. Отправить ещё один чек?")
                                     .arg(row.trId))
               != QMessageBox::Yes)
        return;
    if (row.printed
        && XMessageBox::question(this, QStringLiteral("Печать чека"),
                                 QStringLiteral("Фискальный кассовый чек №%1 уже был ранее распечатан. "
                                                "Вы уверены что хотите его распечатать опять?")
                                     .arg(row.trId))
               != QMessageBox::Yes)
        return;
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

void MainWindow::cancelSelectedReceipt()
{
    const int id = selectedId();
    Row row;
    if (findRow(id, &row))
        m_worker->cancelReceipt(quint64(id), row.provider);
}

void MainWindow::enterSelectedFiscalData()
{
    const int id = selectedId();
    Row row;
    if (!findRow(id, &row))
        return;
    bool ok = false;
    const QString docId = QInputDialog::getText(this, QStringLiteral("Фискальные данные"),
                                                QStringLiteral("ФД (номер фискального документа) чека по переводу №%1:")
                                                    .arg(row.trId),
                                                QLineEdit::Normal, QString(), &ok);
    if (!ok || docId.trimmed().isEmpty())
        return;
    const QString mark = QInputDialog::getText(this, QStringLiteral("Фискальные данные"),
                                               QStringLiteral("ФП (фискальный признак) чека по переводу №%1:")
                                                   .arg(row.trId),
                                               QLineEdit::Normal, QString(), &ok);
    if (!ok || mark.trimmed().isEmpty())
        return;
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

void MainWindow::slotOnAutoPrintCheck(int id)
{
    slotUpdateModel(false);
    if (ui->actionAutoCheck->isChecked()) {
        qDebug() << "Auto print is on";
        Row row;
        if (findRow(id, &row) && !row.printed)
            m_worker->printAutoFiscalCheck(quint64(id), row.trId, row.provider);
        return;
    }
    if (ui->action_autoSlipCheck->isChecked())
        slotOnNonFiskalCheckDataCompleted(id, QString());
}

void MainWindow::slotOnNonFiskalCheckDataCompleted(int id, QString fName)
{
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
    const bool onMainKkm = ui->actionSelectKKM->isVisible() && ui->actionSelectKKM->isChecked();
    m_worker->printKkmCommand(command, onMainKkm);
}

void MainWindow::on_action_XReport_triggered()
{
    sendKkmCommand(QByteArrayLiteral("x;"));
}

void MainWindow::on_action_ZReport_triggered()
{
    if (XMessageBox::question(this, QStringLiteral("Закрытие смены"),
                              QStringLiteral("Вы дейстительно хотите закрыть смену на ККМ?"))
        == QMessageBox::Yes)
        sendKkmCommand(QByteArrayLiteral("z;"));
}

void MainWindow::on_action_NewSession_triggered()
{
    sendKkmCommand(QByteArrayLiteral("open_session;"));
}

// ---------------------------------------------------------------- switches and settings

void MainWindow::on_actionAutoCheck_triggered(bool checked)
{
    ui->actionAutoCheck->setChecked(checked);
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

void MainWindow::restoreSwState()
{
    m_settings->readSettings();
    // setChecked() does not trigger the actions' slots.
    ui->actionAutoCheck->setChecked(m_settings->autoCheck);
    ui->action_autoSlipCheck->setChecked(m_settings->IsAutoSlip);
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
    m_worker->stope();
    event->accept();
}
