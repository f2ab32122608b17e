/*
 * Builds the journal search row and turns its fields into a JournalSearch::Filter. Pressing Enter
 * in the text or amount field, or clicking the find button, calls search. search emits
 * searchRequested with the filter, or falls back to clear when the filter is empty. clear resets
 * every field and the result label and emits cleared. The date range counts only while its check
 * box is ticked. The state list holds an empty entry meaning any state, followed by one entry per
 * receipt state carrying that state's stored name.
 */
#include "gui/journalsearchbar.h"

#include "gui/xsqlquerymodel.h"
#include "journal/localjournal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

JournalSearchBar::JournalSearchBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("journalSearch"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);

    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("searchText"));
    m_text->setPlaceholderText(QStringLiteral("№ перевода, контрольный № или ФИО"));
    m_text->setClearButtonEnabled(true);
    m_text->setMinimumWidth(260);
    row->addWidget(m_text, 2);

    m_amount = new QLineEdit(this);
    m_amount->setObjectName(QStringLiteral("searchAmount"));
    m_amount->setPlaceholderText(QStringLiteral("Сумма"));
    m_amount->setClearButtonEnabled(true);
    // Up to twelve whole digits, then up to two after a point or comma, every part optional.
    // Partial input such as "12," stays accepted while it is being typed.
    m_amount->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("\\d{0,12}([.,]\\d{0,2})?")), m_amount));
    m_amount->setMaximumWidth(120);
    row->addWidget(m_amount);

    m_byDate = new QCheckBox(QStringLiteral("Дата с"), this);
    m_byDate->setObjectName(QStringLiteral("searchByDate"));
    row->addWidget(m_byDate);
    const QDate today = QDate::currentDate();
    // The range starts as the last seven days and stays disabled until the box is ticked.
    m_from = new QDateEdit(today.addDays(-7), this);
    m_from->setObjectName(QStringLiteral("searchFrom"));
    m_to = new QDateEdit(today, this);
    m_to->setObjectName(QStringLiteral("searchTo"));
    for (QDateEdit *edit : {m_from, m_to}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        edit->setEnabled(false);
    }
    row->addWidget(m_from);
    row->addWidget(new QLabel(QStringLiteral("по"), this));
    row->addWidget(m_to);
    connect(m_byDate, &QCheckBox::toggled, m_from, &QWidget::setEnabled);
    connect(m_byDate, &QCheckBox::toggled, m_to, &QWidget::setEnabled);

    m_state = new QComboBox(this);
    m_state->setObjectName(QStringLiteral("searchState"));
    // Empty data means no filter by state.
    m_state->addItem(QStringLiteral("Любой чек"), QString());
    // In the view's own words.
    using S = LocalJournal::ReceiptState;
    for (S s : {S::Answered, S::Waiting, S::Delivered, S::Taken, S::Overdue, S::Failed, S::Refused, S::Writing,
                S::Cancelled}) {
        const QString name = LocalJournal::stateName(s);
        // The view's state text up to its first colon: a text "X: detail" gives "X". The item's
        // data stays the stored name, which is what the filter carries.
        const QString words = XSqlQueryModel::stateText(name, QString(), false).section(QLatin1Char(':'), 0, 0);
        m_state->addItem(words, name);
    }
    row->addWidget(m_state);

    m_find = new QPushButton(QStringLiteral("Найти"), this);
    m_find->setObjectName(QStringLiteral("searchRun"));
    m_clear = new QPushButton(QStringLiteral("Сбросить"), this);
    m_clear->setObjectName(QStringLiteral("searchClear"));
    m_clear->setToolTip(QStringLiteral("Вернуться к последним записям журнала"));
    row->addWidget(m_find);
    row->addWidget(m_clear);
    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("searchResult"));
    row->addWidget(m_result, 1);

    connect(m_text, &QLineEdit::returnPressed, this, &JournalSearchBar::search);
    connect(m_amount, &QLineEdit::returnPressed, this, &JournalSearchBar::search);
    connect(m_find, &QPushButton::clicked, this, &JournalSearchBar::search);
    connect(m_clear, &QPushButton::clicked, this, &JournalSearchBar::clear);
}

JournalSearch::Filter JournalSearchBar::filter() const
{
    JournalSearch::Filter f;
    const QString text = m_text->text().trimmed();
    // Names carry no digits; numbers of either kind do.
    if (text.contains(QRegularExpression(QStringLiteral("\\d"))))
        f.number = text;
    else
        f.name = text;
    QString amount = m_amount->text().trimmed();
    amount.replace(QLatin1Char(','), QLatin1Char('.'));
    f.amount = amount.toDouble(&f.byAmount);
    // Unticked, from and to keep the Filter's defaults.
    if (m_byDate->isChecked()) {
        f.from = m_from->date();
        f.to = m_to->date();
    }
    f.state = m_state->currentData().toString();
    return f;
}

void JournalSearchBar::showResult(const QString &text)
{
    m_result->setText(text);
}

void JournalSearchBar::search()
{
    const JournalSearch::Filter f = filter();
    // An empty filter resets the bar instead of searching for everything.
    if (f.isEmpty())
        clear();
    else
        emit searchRequested(f);
}

void JournalSearchBar::clear()
{
    m_text->clear();
    m_amount->clear();
    m_byDate->setChecked(false);
    m_state->setCurrentIndex(0);
    m_result->clear();
    emit cleared();
}
