#pragma once

#include "journal/journalsearch.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;

// The main window's search row over the whole journal: number or name, amount,
// dates, receipt state. Enter or "Найти" asks for a search, "Сбросить" goes
// back to the newest rows.
class JournalSearchBar : public QWidget
{
    Q_OBJECT
public:
    explicit JournalSearchBar(QWidget *parent = nullptr);

    // What the fields ask for: text with a digit is a transfer or control
    // number, other text a part of the names.
    JournalSearch::Filter filter() const;
    // "Найдено: n" under the fields; empty hides it.
    void showResult(const QString &text);

public slots:
    void search();
    void clear(); // empties the fields and says so

signals:
    void searchRequested(const JournalSearch::Filter &filter);
    void cleared();

private:
    QLineEdit *m_text = nullptr;
    QLineEdit *m_amount = nullptr;
    QCheckBox *m_byDate = nullptr;
    QDateEdit *m_from = nullptr;
    QDateEdit *m_to = nullptr;
    QComboBox *m_state = nullptr;
    QPushButton *m_find = nullptr;
    QPushButton *m_clear = nullptr;
    QLabel *m_result = nullptr;
};
