/*
 * Collects the fiscal document number and the fiscal mark of one transfer, either from a queue of
 * preset entries or from a modal dialog with two digit-only fields. ask() takes from the file-wide
 * queue first, one entry per call, so entries queued in advance answer later calls in the order
 * they were queued. Only when the queue is empty does it check unattended mode and then show the
 * dialog. While the dialog is open, updateOk runs on every edit of either field and keeps OK
 * enabled only while both trimmed fields are non-empty.
 */
#include "gui/fiscaldatadialog.h"

#include "gui/xmessagebox.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPair>
#include <QPushButton>
#include <QQueue>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {
// Preset entries, oldest first. They are shared by every ask call in the process and belong to no
// dialog.
QQueue<QPair<QString, QString>> g_entries;
} // namespace

FiscalDataDialog::FiscalDataDialog(quint64 trId, QWidget *parent)
    : QDialog(parent)
    , m_docId(new QLineEdit(this))
    , m_mark(new QLineEdit(this))
    , m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setWindowTitle(QStringLiteral("Фискальные данные"));
    m_docId->setObjectName(QStringLiteral("leDocId"));
    m_mark->setObjectName(QStringLiteral("leMark"));
    // Both are numbers on the paper receipt; a letter is a typing slip.
    for (QLineEdit *edit : {m_docId, m_mark})
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\s*\\d{1,20}\\s*")), edit));

    auto *form = new QFormLayout;
    form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    form->addRow(QStringLiteral("ФД (номер фискального документа) чека по переводу №%1:").arg(trId), m_docId);
    form->addRow(QStringLiteral("ФП (фискальный признак) чека по переводу №%1:").arg(trId), m_mark);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_buttons);
    m_buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("ОК"));
    m_buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_docId, &QLineEdit::textChanged, this, &FiscalDataDialog::updateOk);
    connect(m_mark, &QLineEdit::textChanged, this, &FiscalDataDialog::updateOk);
    // Runs once here, so OK starts disabled while both fields are still empty.
    updateOk();
}

QString FiscalDataDialog::docId() const
{
    return m_docId->text().trimmed();
}

QString FiscalDataDialog::mark() const
{
    return m_mark->text().trimmed();
}

void FiscalDataDialog::updateOk()
{
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!docId().isEmpty() && !mark().isEmpty());
}

bool FiscalDataDialog::ask(QWidget *parent, quint64 trId, QString *docId, QString *mark)
{
    // A queued entry is used even in unattended mode. An entry whose values trim to nothing counts
    // as a cancel, yet docId and mark are still overwritten with the empty text.
    if (!g_entries.isEmpty()) {
        const QPair<QString, QString> entry = g_entries.dequeue();
        *docId = entry.first.trimmed();
        *mark = entry.second.trimmed();
        return !docId->isEmpty() && !mark->isEmpty();
    }
    if (XMessageBox::isUnattended())
        return false;
    FiscalDataDialog dialog(trId, parent);
    // Both values come back trimmed, through docId() and mark().
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *docId = dialog.docId();
    *mark = dialog.mark();
    return true;
}

void FiscalDataDialog::setNextEntry(const QString &docId, const QString &mark)
{
    g_entries.enqueue({docId, mark});
}
