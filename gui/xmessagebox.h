#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

// The program's message boxes. Every question and notice the windows show
// goes through here, so a test can preset the answers instead of a person
// pressing buttons: setNextAnswer() queues answers for the boxes to come,
// and in unattended mode a box with no queued answer is not shown at all and
// answers with its escape button (No, or Ok for a notice). Each box is
// recorded as "title|text" in the history. GUI thread only.
class XMessageBox
{
public:
    static QMessageBox::StandardButton question(QWidget *parent, const QString &title,
                                                const QString &text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton information(QWidget *parent, const QString &title,
                                                   const QString &text);
    static QMessageBox::StandardButton warning(QWidget *parent, const QString &title,
                                               const QString &text);

    static void setNextAnswer(QMessageBox::StandardButton answer);
    static void setUnattended(bool on);
    static bool isUnattended();
    static QStringList history();
    static void clearHistory();

private:
    static QMessageBox::StandardButton ask(QMessageBox::Icon icon, QWidget *parent,
                                           const QString &title, const QString &text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton);
};
