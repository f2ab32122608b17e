/*
 * Shows every message box of the program through ask(). It first records "title|text" in
 * g_history. It then returns the next queued answer if one exists. Otherwise, in unattended mode,
 * it returns the escape answer without showing anything. Only when neither applies does it show a
 * real QMessageBox with Russian button texts. question, information and warning differ only in
 * icon and buttons. The queue, the mode and the history are shared for the whole process.
 */
#include "gui/xmessagebox.h"

#include <QAbstractButton>
#include <QQueue>

#include <utility>

namespace {
QQueue<QMessageBox::StandardButton> g_answers;
bool g_unattended = false;
QStringList g_history;

// Picks the escape answer by priority: No, then Cancel, then Ok. Example: Yes|No gives No,
// Ok|Cancel gives Cancel, and Ok alone gives Ok.
QMessageBox::StandardButton escapeAnswer(QMessageBox::StandardButtons buttons)
{
    if (buttons & QMessageBox::No)
        return QMessageBox::No;
    if (buttons & QMessageBox::Cancel)
        return QMessageBox::Cancel;
    return QMessageBox::Ok;
}
} // namespace

QMessageBox::StandardButton XMessageBox::ask(QMessageBox::Icon icon, QWidget *parent,
                                             const QString &title, const QString &text,
                                             QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton)
{
    // Recorded before any answer is chosen, so queued and unattended boxes appear in the history
    // too.
    g_history << title + QLatin1Char('|') + text;
    // A queued answer wins even in unattended mode. It is used as is, even if the box does not
    // offer that button.
    if (!g_answers.isEmpty())
        return g_answers.dequeue();
    if (g_unattended)
        return escapeAnswer(buttons);

    QMessageBox box(icon, title, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    // Russian button texts whether or not Qt's own translation is installed.
    const std::pair<QMessageBox::StandardButton, const char *> texts[] = {
        {QMessageBox::Yes, "Да"}, {QMessageBox::No, "Нет"}, {QMessageBox::Ok, "ОК"}, {QMessageBox::Cancel, "Отмена"}};
    for (const auto &t : texts)
        if (QAbstractButton *b = box.button(t.first))
            b->setText(QString::fromUtf8(t.second));
    // With only standard buttons, exec() returns the pressed button's StandardButton value.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QMessageBox::StandardButton XMessageBox::question(QWidget *parent, const QString &title,
                                                  const QString &text,
                                                  QMessageBox::StandardButtons buttons,
                                                  QMessageBox::StandardButton defaultButton)
{
    return ask(QMessageBox::Question, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton XMessageBox::information(QWidget *parent, const QString &title,
                                                     const QString &text)
{
    return ask(QMessageBox::Information, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

QMessageBox::StandardButton XMessageBox::warning(QWidget *parent, const QString &title,
                                                 const QString &text)
{
    return ask(QMessageBox::Warning, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void XMessageBox::setNextAnswer(QMessageBox::StandardButton answer) { g_answers.enqueue(answer); }
void XMessageBox::setUnattended(bool on) { g_unattended = on; }
bool XMessageBox::isUnattended() { return g_unattended; }
QStringList XMessageBox::history() { return g_history; }
// Queued answers are dropped along with the history, so leftovers from one test cannot answer the
// next.
void XMessageBox::clearHistory()
{
    g_history.clear();
    g_answers.clear();
}
