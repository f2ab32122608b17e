#pragma once

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QLineEdit;

// Asks the cashier for the fiscal document number (ФД) and the fiscal mark
// (ФП) printed on the paper receipt of a transfer whose print server took
// the task but never answered. Like XMessageBox, a test presets the entry
// (setNextEntry) instead of typing it, and in XMessageBox's unattended mode
// a dialog with no entry queued is not shown and counts as cancelled. GUI
// thread only.
class FiscalDataDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FiscalDataDialog(quint64 trId, QWidget *parent = nullptr);

    QString docId() const;
    QString mark() const;

    // False when the cashier cancelled; both values are filled otherwise.
    static bool ask(QWidget *parent, quint64 trId, QString *docId, QString *mark);
    static void setNextEntry(const QString &docId, const QString &mark);

private:
    void updateOk();

    QLineEdit *m_docId;
    QLineEdit *m_mark;
    QDialogButtonBox *m_buttons;
};
