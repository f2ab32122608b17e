#include "gui/xsettingsform.h"

#include "ui_xsettingsform.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QPushButton>

XSettingsForm::XSettingsForm(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::XSettingsForm)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setWindowModality(Qt::ApplicationModal);
    ui->buttonBox->button(QDialogButtonBox::Save)->setText(QStringLiteral("Сохранить"));
    ui->buttonBox->button(QDialogButtonBox::Close)->setText(QStringLiteral("Закрыть"));
}

XSettingsForm::~XSettingsForm()
{
    delete ui;
}

void XSettingsForm::showSettings()
{
    qDebug() << Q_FUNC_INFO;
    m_settings.readSettings();
    fillFields();
    show();
}

void XSettingsForm::fillFields()
{
    const XSettings &s = m_settings;
    QDir().mkpath(s.path);

    ui->lePath->setText(s.path);
    ui->cbSplitKassir->setChecked(s.splitKassir);
    ui->cbWideTape->setChecked(s.wideType);
    ui->cbAutoPrintCheck->setChecked(s.autoCheck);
    ui->cbAutoPrintSlip->setChecked(s.IsAutoSlip);
    ui->leUpdateManifestUrl->setText(s.updateManifestUrl);

    ui->cbUseFtp->setChecked(s.isUseFtp);
    ui->leFtpHost->setText(s.vFtpHost);
    ui->sbFtpPort->setValue(s.vFtpPort);
    ui->leFtpUser->setText(s.vFtpUser);
    ui->leFtpPswd->setText(s.vFtpPswd);

    ui->leSrvDB->setText(s.srvDB);
    ui->lePathDB->setText(s.pathDB);
    ui->leUserDB->setText(s.userDB);
    ui->lePswdDB->setText(s.pswdDB);
    ui->sbStartCheckNum->setValue(s.startSlipNum);
    m_shownStartSlipNum = ui->sbStartCheckNum->value();
    ui->sbUserId->setValue(s.userId);
    ui->sbNalogNum->setValue(s.nalogNum);
    ui->sbCommisionAgent->setValue(s.comission);
    ui->cbPrintComissionOnFR->setChecked(s.printComissionOnFR);
    ui->leTunnelHost->setText(s.tunnelHost);
    ui->sbTunnelPort->setValue(s.tunnelPort);
    ui->leTunnelLogin->setText(s.tunnelLogin);
    ui->leTunnelPassword->setText(s.tunnelPassword);
    ui->leTunnelHostKey->setText(s.tunnelHostKey);
    ui->txtYslovia->setPlainText(s.yslovia);

    ui->sbCommisionAgentContact->setValue(s.comissionContact);
    ui->sbCommisionAgentContact_CUR->setValue(s.comissionContactCUR);
    ui->cbPrintComissionOnFRContact->setChecked(s.printComissionOnFRContact);
    ui->sbNalogNumContact->setValue(s.nalogNumContact);
    ui->lePathXmlContact->setText(s.pathXmlContact);
    ui->txtYsloviaContact->setPlainText(s.ysloviaContact);

    ui->leSNO->setText(s.SNO);
    ui->leFNS->setText(s.FNS);
    ui->leUser->setText(s.User);
    ui->leAddress->setText(s.Address);
    ui->leKassir->setText(s.Kassir);
    ui->leINN->setText(s.INN);
    ui->leSNKKT->setText(s.SNKKT);
}

void XSettingsForm::saveFields()
{
    // Start from the file as it is now: the worker advances startSlipNum
    // while the dialog is open, and writing back the number shown when the
    // dialog opened would make it journal and print those transfers again.
    // So the number is taken from the form only when the cashier changed it.
    m_settings.readSettings();
    XSettings &s = m_settings;

    s.path = ui->lePath->text();
    s.splitKassir = ui->cbSplitKassir->isChecked();
    s.wideType = ui->cbWideTape->isChecked();
    s.autoCheck = ui->cbAutoPrintCheck->isChecked();
    s.IsAutoSlip = ui->cbAutoPrintSlip->isChecked();
    s.updateManifestUrl = ui->leUpdateManifestUrl->text();

    s.isUseFtp = ui->cbUseFtp->isChecked();
    s.vFtpHost = ui->leFtpHost->text();
    s.vFtpPort = ui->sbFtpPort->value();
    s.vFtpUser = ui->leFtpUser->text();
    s.vFtpPswd = ui->leFtpPswd->text();

    s.srvDB = ui->leSrvDB->text();
    s.pathDB = ui->lePathDB->text();
    s.userDB = ui->leUserDB->text();
    s.pswdDB = ui->lePswdDB->text();
    if (ui->sbStartCheckNum->value() != m_shownStartSlipNum)
        s.startSlipNum = ui->sbStartCheckNum->value();
    s.userId = ui->sbUserId->value();
    s.nalogNum = ui->sbNalogNum->value();
    s.comission = ui->sbCommisionAgent->value();
    s.printComissionOnFR = ui->cbPrintComissionOnFR->isChecked();
    s.tunnelHost = ui->leTunnelHost->text();
    s.tunnelPort = ui->sbTunnelPort->value();
    s.tunnelLogin = ui->leTunnelLogin->text();
    s.tunnelPassword = ui->leTunnelPassword->text();
    s.tunnelHostKey = ui->leTunnelHostKey->text();
    s.yslovia = ui->txtYslovia->toPlainText();

    s.comissionContact = ui->sbCommisionAgentContact->value();
    s.comissionContactCUR = ui->sbCommisionAgentContact_CUR->value();
    s.printComissionOnFRContact = ui->cbPrintComissionOnFRContact->isChecked();
    s.nalogNumContact = ui->sbNalogNumContact->value();
    s.pathXmlContact = ui->lePathXmlContact->text();
    s.ysloviaContact = ui->txtYsloviaContact->toPlainText();

    s.SNO = ui->leSNO->text();
    s.FNS = ui->leFNS->text();
    s.User = ui->leUser->text();
    s.Address = ui->leAddress->text();
    s.Kassir = ui->leKassir->text();
    s.INN = ui->leINN->text();
    s.SNKKT = ui->leSNKKT->text();
}

void XSettingsForm::on_buttonBox_clicked(QAbstractButton *button)
{
    switch (ui->buttonBox->standardButton(button)) {
    case QDialogButtonBox::Save:
        saveFields();
        m_settings.writeSettings();
        hide();
        break;
    case QDialogButtonBox::Close:
        m_settings.readSettings(); // drop the edits
        hide();
        break;
    default:
        break;
    }
    emit sigExitFromDialog();
}

void XSettingsForm::on_pushButton_clicked()
{
    saveFields();
    // Clearing reloads from the number in the field, changed or not.
    m_settings.startSlipNum = ui->sbStartCheckNum->value();
    m_settings.writeSettings();
    m_settings.readSettings();
    fillFields();
    qDebug() << "Очистка БД";
    emit sigClearDB();
}

void XSettingsForm::on_cbSplitKassir_clicked(bool checked)
{
    Q_UNUSED(checked)
}

void XSettingsForm::on_btnKassirInfo_clicked()
{
    qCritical() << "Id=" << ui->sbUserId->value();
    emit sigContactShowKassirInfo(ui->sbUserId->value());
}

void XSettingsForm::closeEvent(QCloseEvent *event)
{
    // The title bar's close button acts like Close.
    m_settings.readSettings();
    event->accept();
    emit sigExitFromDialog();
}
