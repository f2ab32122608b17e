#pragma once

#include "core/xsettings.h"

#include <QMainWindow>

#include <functional>
#include <vector>

class QAbstractButton;
class QLabel;
class QPushButton;
class SettingsCheckRun;

namespace Ui {
class XSettingsForm;
}

// The settings dialog: five tabs whose fields map onto the keys of its own
// XSettings. Created and used by the main window on the GUI thread.
class XSettingsForm : public QMainWindow
{
    Q_OBJECT
public:
    explicit XSettingsForm(QWidget *parent = nullptr);
    ~XSettingsForm() override;

    XSettings &settings() { return m_settings; }

    // Re-reads the file, fills the form and shows the window.
    void showSettings();
    void fillFields();
    void saveFields();

    // How many transfer rows the journal holds, for the question before
    // clearing it; without it the question names no number.
    void setJournalRowCount(std::function<int()> count) { m_journalRowCount = std::move(count); }

    // How long each "Проверить" waits for its answer (15 s).
    void setCheckTimeout(int ms);

signals:
    void sigClearDB();
    void sigExitFromDialog();
    void sigContactShowKassirInfo(int id);

private slots:
    void on_buttonBox_clicked(QAbstractButton *button);
    void on_pushButton_clicked();
    void on_cbSplitKassir_clicked(bool checked);
    void on_btnKassirInfo_clicked();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // A widget that shows one key as it is stored.
    struct FieldKey {
        QWidget *widget;
        const XSettings::Key *key;
    };

    // A "Проверить" button, where its answer is shown, and its check.
    struct Check {
        QPushButton *button;
        QLabel *result;
        SettingsCheckRun *run;
    };

    // The values as typed, keyed as the file keys them.
    QVariantMap typedValues() const;
    void startCheck(const Check &check);
    void showCheckResult(const Check &check, bool ok, const QString &text);
    // Drops running checks and their answers: the dialog is closed or shown anew.
    void resetChecks();

    Ui::XSettingsForm *ui;
    XSettings m_settings;
    std::vector<FieldKey> m_fields;
    int m_shownStartSlipNum = 0; // what fillFields() put into sbStartCheckNum
    std::function<int()> m_journalRowCount;
    std::vector<Check> m_checks;
};
