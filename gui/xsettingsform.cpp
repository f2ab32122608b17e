#include "gui/xsettingsform.h"

#include "gui/xmessagebox.h"
#include "ui_xsettingsform.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QMetaProperty>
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

    // sbStartCheckNum is not here: saveFields() takes it only when changed.
    const std::pair<QWidget *, XSettings::Field> fields[] = {
        {ui->lePath, &XSettings::path},
        {ui->cbSplitKassir, &XSettings::splitKassir},
        {ui->cbWideTape, &XSettings::wideType},
        {ui->cbAutoPrintCheck, &XSettings::autoCheck},
        {ui->cbAutoPrintSlip, &XSettings::IsAutoSlip},
        {ui->leUpdateManifestUrl, &XSettings::updateManifestUrl},

        {ui->cbUseFtp, &XSettings::isUseFtp},
        {ui->leFtpHost, &XSettings::vFtpHost},
        {ui->sbFtpPort, &XSettings::vFtpPort},
        {ui->leFtpUser, &XSettings::vFtpUser},
        {ui->leFtpPswd, &XSettings::vFtpPswd},

        {ui->leSrvDB, &XSettings::srvDB},
        {ui->lePathDB, &XSettings::pathDB},
        {ui->leUserDB, &XSettings::userDB},
        {ui->lePswdDB, &XSettings::pswdDB},
        {ui->sbUserId, &XSettings::userId},
        {ui->sbNalogNum, &XSettings::nalogNum},
        {ui->sbCommisionAgent, &XSettings::comission},
        {ui->cbPrintComissionOnFR, &XSettings::printComissionOnFR},
        {ui->leTunnelHost, &XSettings::tunnelHost},
        {ui->sbTunnelPort, &XSettings::tunnelPort},
        {ui->leTunnelLogin, &XSettings::tunnelLogin},
        {ui->leTunnelPassword, &XSettings::tunnelPassword},
        {ui->leTunnelHostKey, &XSettings::tunnelHostKey},
        {ui->txtYslovia, &XSettings::yslovia},

        {ui->sbCommisionAgentContact, &XSettings::comissionContact},
        {ui->sbCommisionAgentContact_CUR, &XSettings::comissionContactCUR},
        {ui->cbPrintComissionOnFRContact, &XSettings::printComissionOnFRContact},
        {ui->sbNalogNumContact, &XSettings::nalogNumContact},
        {ui->lePathXmlContact, &XSettings::pathXmlContact},
        {ui->txtYsloviaContact, &XSettings::ysloviaContact},

        {ui->leSNO, &XSettings::SNO},
        {ui->leFNS, &XSettings::FNS},
        {ui->leUser, &XSettings::User},
        {ui->leAddress, &XSettings::Address},
        {ui->leKassir, &XSettings::Kassir},
        {ui->leINN, &XSettings::INN},
        {ui->leSNKKT, &XSettings::SNKKT},
    };
    for (const auto &[widget, field] : fields) {
        const XSettings::Key *key = XSettings::findKey(field);
        Q_ASSERT(key);
        Q_ASSERT(widget->metaObject()->userProperty().isWritable());
        m_fields.push_back({widget, key});
    }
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

    // Each widget's user property is its value: text, checked, value or plainText.
    for (const FieldKey &f : m_fields)
        f.widget->metaObject()->userProperty().write(f.widget, f.key->get(s));
    ui->sbStartCheckNum->setValue(s.startSlipNum);
    m_shownStartSlipNum = ui->sbStartCheckNum->value();
}

void XSettingsForm::saveFields()
{
    // Start from the file as it is now: the worker advances startSlipNum
    // while the dialog is open, and writing back the number shown when the
    // dialog opened would make it journal and print those transfers again.
    // So the number is taken from the form only when the cashier changed it.
    m_settings.readSettings();
    XSettings &s = m_settings;

    for (const FieldKey &f : m_fields)
        f.key->set(s, f.widget->metaObject()->userProperty().read(f.widget));
    if (ui->sbStartCheckNum->value() != m_shownStartSlipNum)
        s.startSlipNum = ui->sbStartCheckNum->value();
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
    // Which receipts went out is lost with the rows: nothing changes unless
    // the cashier agrees, knowing how much goes.
    const int rows = m_journalRowCount ? m_journalRowCount() : -1;
    const QString what = rows >= 0
        ? QStringLiteral("Из локальной базы будут удалены все записи о переводах (%1) вместе с журналом чеков.").arg(rows)
        : QStringLiteral("Из локальной базы будут удалены все записи о переводах вместе с журналом чеков.");
    if (XMessageBox::question(this, QStringLiteral("Очистка локальной базы"),
                              what + QStringLiteral(" Сведения о том, какие чеки напечатаны, будут утрачены. "
                                                    "Очистить локальную базу?"))
        != QMessageBox::Yes)
        return;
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
