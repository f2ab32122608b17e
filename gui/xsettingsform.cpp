/*
 * Binds each settings widget to an XSettings key through the widget's user property. fillFields()
 * writes the stored values into the widgets; saveFields() reads them back over a fresh read of the
 * file. startSlipNum is handled apart from the table, so the worker's progress is not overwritten.
 * Four check buttons each run a SettingsCheckRun with the values currently typed. Every way out of
 * the form (Save, Close, the title bar close button) re-reads or writes the file, resets the
 * checks and emits sigExitFromDialog. Clearing the local base first asks for confirmation, then
 * saves the form and emits sigClearDB.
 */
#include "gui/xsettingsform.h"

#include "gui/xmessagebox.h"
#include "ui_xsettingsform.h"
#include "worker/settingscheck.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QLabel>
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
    // The asserts act only in debug builds. A field without a key, or a widget whose user property
    // cannot be written, is caught there and not silently skipped.
    for (const auto &[widget, field] : fields) {
        const XSettings::Key *key = XSettings::findKey(field);
        Q_ASSERT(key);
        Q_ASSERT(widget->metaObject()->userProperty().isWritable());
        m_fields.push_back({widget, key});
    }

    // Each check runs on a thread of its own with the values typed now.
    const std::tuple<QPushButton *, QLabel *, SettingsCheck::Target> checks[] = {
        {ui->btnCheckUnistream, ui->lblCheckUnistream, SettingsCheck::Target::Unistream},
        {ui->btnCheckFtp, ui->lblCheckFtp, SettingsCheck::Target::Ftp},
        {ui->btnCheckPath, ui->lblCheckPath, SettingsCheck::Target::TaskFolder},
        {ui->btnCheckContact, ui->lblCheckContact, SettingsCheck::Target::ContactFolder},
    };
    for (const auto &[button, result, target] : checks) {
        // Check holds plain pointers and is copied into both lambdas. Each run is a child of the
        // form and lives as long as the form does.
        const Check check{button, result, new SettingsCheckRun(target, this)};
        m_checks.push_back(check);
        connect(button, &QPushButton::clicked, this, [this, check] { startCheck(check); });
        connect(check.run, &SettingsCheckRun::finished, this,
                [this, check](bool ok, const QString &text) { showCheckResult(check, ok, text); });
    }
}

XSettingsForm::~XSettingsForm()
{
    delete ui;
}

void XSettingsForm::setCheckTimeout(int ms)
{
    for (const Check &c : m_checks)
        c.run->setTimeout(ms);
}

QVariantMap XSettingsForm::typedValues() const
{
    QVariantMap values;
    for (const FieldKey &f : m_fields)
        values.insert(f.key->path(), f.widget->metaObject()->userProperty().read(f.widget));
    return values;
}

void XSettingsForm::startCheck(const Check &check)
{
    // The run refuses to start while one is running. The buttons stay as they are, and the earlier
    // run's finished signal restores them.
    if (!check.run->start(typedValues()))
        return; // one is running: its answer comes
    check.button->setEnabled(false);
    check.button->setText(QStringLiteral("Проверка..."));
    check.result->setStyleSheet(QString());
    check.result->setText(QStringLiteral("Идёт проверка..."));
}

void XSettingsForm::showCheckResult(const Check &check, bool ok, const QString &text)
{
    check.button->setEnabled(true);
    check.button->setText(QStringLiteral("Проверить"));
    check.result->setStyleSheet(ok ? QStringLiteral("color: #1a7f37;") : QStringLiteral("color: #c62828;"));
    check.result->setText(text);
}

void XSettingsForm::resetChecks()
{
    for (const Check &c : m_checks) {
        c.run->abandon();
        c.button->setEnabled(true);
        c.button->setText(QStringLiteral("Проверить"));
        c.result->setStyleSheet(QString());
        c.result->clear();
    }
}

void XSettingsForm::showSettings()
{
    qDebug() << Q_FUNC_INFO;
    resetChecks();
    m_settings.readSettings();
    fillFields();
    show();
}

void XSettingsForm::fillFields()
{
    const XSettings &s = m_settings;
    // The task folder is created when missing, before the form shows its path.
    QDir().mkpath(s.path);

    // Each widget's user property is its value: text, checked, value or plainText.
    for (const FieldKey &f : m_fields)
        f.widget->metaObject()->userProperty().write(f.widget, f.key->get(s));
    ui->sbStartCheckNum->setValue(s.startSlipNum);
    // The value is read back from the spin box, not taken from s. If the box's range adjusted the
    // number, that adjustment does not count as a change by the cashier.
    m_shownStartSlipNum = ui->sbStartCheckNum->value();
}

void XSettingsForm::saveFields()
{
    // Start from the file as it is now: the worker advances startSlipNum
    // while the dialog is open, and writing back the number shown when the
    // dialog opened would make it journal and print those transfers again.
    // So the number is taken from the form only when the cashier changed it.
    m_settings.readSettings();
    // Example: the form shows 120 and the worker advances the file to 125 meanwhile. If the box
    // still says 120, 125 is kept. If the cashier typed 100, 100 is saved.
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
        // Re-reading discards the widget values that saveFields had not applied, so the next open
        // starts from the file.
        m_settings.readSettings(); // drop the edits
        hide();
        break;
    default:
        break;
    }
    // Runs for any button of the box, including ones that neither save nor close.
    resetChecks();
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
    resetChecks();
    event->accept();
    emit sigExitFromDialog();
}
