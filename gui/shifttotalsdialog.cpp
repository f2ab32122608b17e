/*
 * Turns the shift totals that ShiftTotals computes into three outputs: an on-screen table with a
 * list of transfers that lack a receipt, a CSV file and a slip page. Every read goes through
 * display(). display() stamps m_until, recomputes m_totals for a start and fills the widgets. CSV
 * export and slip printing then reuse m_totals and m_until as they are, without reading the
 * journal again. So the file and the slip always match what is on screen, including its "по" time.
 * The journal connection is looked up by name at each read, never held.
 */
#include "gui/shifttotalsdialog.h"

#include "core/kkmcommands.h"
#include "core/slippage.h"
#include "gui/xmessagebox.h"
#include "gui/xsqlquerymodel.h"

#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Used for every time the dialog shows, saves or prints, so the screen, the CSV and the slip agree
// on the format.
const QString kShownTime = QStringLiteral("dd.MM.yyyy HH:mm:ss");

// Column indexes of the totals table and of the missing list. They must follow the header label
// order set in the constructor.
enum TableColumn { TabProvider, TabKind, TabCount, TabSum, TabReceipted, TabReceiptedSum, TabWithout };
enum MissingColumn { MisProvider, MisKind, MisNumber, MisClients, MisSum, MisDate, MisState };

// Roubles with a decimal comma, as a Russian spreadsheet reads a number.
QString csvAmount(qint64 kop)
{
    // If kopText writes a point, e.g. "1234.56", the CSV gets "1234,56". Only points are touched.
    return Kkm::kopText(kop).replace(QLatin1Char('.'), QLatin1Char(','));
}

// One CSV field: quoted, inner quotes doubled. Text from outside that a
// spreadsheet would take for a formula starts with an apostrophe.
QString csvField(const QString &value, bool outside = false)
{
    // Only fields marked outside are checked. Example: "-500" becomes "'-500" and then
    // "\"'-500\"". Our own amounts and counts are passed without outside, so a negative amount
    // stays a number. Quotes are doubled after the prefix, so a leading quote is never mistaken
    // for a formula sign.
    QString v = value;
    if (outside && !v.isEmpty() && QStringLiteral("=+-@").contains(v.at(0)))
        v.prepend(QLatin1Char('\''));
    v.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + v + QLatin1Char('"');
}

QString countAndSum(int count, qint64 kop)
{
    return QStringLiteral("%1 на %2").arg(count).arg(Kkm::kopText(kop));
}

// Outside text on the slip: cleaned as every slip text is, then escaped.
QString slipText(const QString &text)
{
    // Cleaning comes before escaping, so the escape is the last change. Markup in provider or
    // client names ends up as literal text on the slip.
    return Kkm::cleanText(text).toHtmlEscaped();
}

// Three wordings, checked in order. A Z-report start wins. It reads "start of day" only when at is
// exactly midnight of a valid fromDate and no afterId narrows it. Any other start, such as one the
// cashier picked, just shows its time.
QString originText(const ShiftTotals::Start &start)
{
    if (start.zReport)
        return QStringLiteral("с Z-отчёта %1").arg(start.at.toString(kShownTime));
    if (start.fromDate.isValid() && start.at == QDateTime(start.fromDate, QTime(0, 0)) && start.afterId == 0)
        return QStringLiteral("с начала дня %1").arg(start.at.toString(kShownTime));
    return QStringLiteral("с %1").arg(start.at.toString(kShownTime));
}

} // namespace

// Builds the widgets and wires them. It reads nothing: the caller chooses the first start through
// showLastShift or showSince.
ShiftTotalsDialog::ShiftTotalsDialog(const QString &connection, QWidget *parent)
    : QDialog(parent)
    , m_connection(connection)
    , m_since(new QDateTimeEdit(this))
    , m_origin(new QLabel(this))
    , m_table(new QTableWidget(this))
    , m_summary(new QLabel(this))
    , m_missing(new QTreeWidget(this))
{
    setWindowTitle(QStringLiteral("Итоги смены"));
    resize(900, 560);
    m_since->setObjectName(QStringLiteral("since"));
    m_since->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm"));
    m_since->setCalendarPopup(true);
    m_origin->setObjectName(QStringLiteral("origin"));
    m_table->setObjectName(QStringLiteral("totals"));
    m_summary->setObjectName(QStringLiteral("summary"));
    m_missing->setObjectName(QStringLiteral("missing"));

    auto *lastZ = new QPushButton(QStringLiteral("С последнего Z-отчёта"), this);
    lastZ->setObjectName(QStringLiteral("lastZ"));
    connect(lastZ, &QPushButton::clicked, this, &ShiftTotalsDialog::showLastShift);
    // Any user edit of the start re-reads the totals at once. display() blocks this signal when it
    // sets the edit itself.
    connect(m_since, &QDateTimeEdit::dateTimeChanged, this, &ShiftTotalsDialog::showSince);
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Смена с:"), this));
    top->addWidget(m_since);
    top->addWidget(lastZ);
    top->addWidget(m_origin, 1);

    m_table->setColumnCount(7);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Провайдер"), QStringLiteral("Вид"),
                                        QStringLiteral("Переводов"), QStringLiteral("Сумма"),
                                        QStringLiteral("С чеком"), QStringLiteral("Сумма с чеком"),
                                        QStringLiteral("Без чека")});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

    m_missing->setRootIsDecorated(false);
    m_missing->setUniformRowHeights(true);
    m_missing->setHeaderLabels({QStringLiteral("Провайдер"), QStringLiteral("Вид"), QStringLiteral("№ Перевода"),
                                QStringLiteral("Клиенты"), QStringLiteral("Сумма"), QStringLiteral("Дата"),
                                QStringLiteral("Фискальный чек")});
    m_missing->setToolTip(QStringLiteral("Двойной щелчок показывает перевод в главном окне"));
    // The state column is left out, so it keeps the header's default width.
    const std::pair<MissingColumn, int> widths[] = {{MisProvider, 85}, {MisKind, 75}, {MisNumber, 120},
                                                    {MisClients, 220}, {MisSum, 90}, {MisDate, 90}};
    for (const auto &w : widths)
        m_missing->setColumnWidth(w.first, w.second);
    // The journal id rides in the provider column's user role, set in display(). Activating any
    // column of a row sends that id.
    connect(m_missing, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem *item) {
        emit sigShowTransfer(item->data(MisProvider, Qt::UserRole).toInt());
    });

    auto *buttons = new QDialogButtonBox(this);
    auto *refreshButton = buttons->addButton(QStringLiteral("Обновить"), QDialogButtonBox::ActionRole);
    auto *print = buttons->addButton(QStringLiteral("Печать"), QDialogButtonBox::ActionRole);
    print->setObjectName(QStringLiteral("print"));
    print->setToolTip(QStringLiteral("Напечатать итоги смены на принтере СЛИП-чеков"));
    auto *save = buttons->addButton(QStringLiteral("Сохранить CSV…"), QDialogButtonBox::ActionRole);
    save->setObjectName(QStringLiteral("csv"));
    // Closing rejects the dialog. Close does not destroy it, so m_totals and the shown start
    // survive for refresh().
    buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    connect(refreshButton, &QPushButton::clicked, this, &ShiftTotalsDialog::refresh);
    connect(print, &QPushButton::clicked, this, &ShiftTotalsDialog::printSlip);
    connect(save, &QPushButton::clicked, this, &ShiftTotalsDialog::saveCsv);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_table);
    layout->addWidget(m_summary);
    layout->addWidget(new QLabel(QStringLiteral("Переводы без фискального чека:"), this));
    layout->addWidget(m_missing, 1);
    layout->addWidget(buttons);
}

QString ShiftTotalsDialog::kindText(ShiftTotals::Kind kind)
{
    return kind == ShiftTotals::Return ? QStringLiteral("Возврат") : QStringLiteral("Продажа");
}

QString ShiftTotalsDialog::stateText(const ShiftTotals::Missing &m)
{
    if (m.state.isEmpty())
        return QStringLiteral("нет чека");
    return XSqlQueryModel::stateText(m.state, m.reason, m.automatic, m.byHand);
}

QSqlDatabase ShiftTotalsDialog::db() const
{
    // open is false: the named connection is only looked up, not opened here. If the window has
    // removed it, the caller gets an invalid handle instead of a stale one.
    return QSqlDatabase::database(m_connection, false);
}

void ShiftTotalsDialog::showLastShift()
{
    display(ShiftTotals::lastStart(db()));
}

void ShiftTotalsDialog::showSince(const QDateTime &at)
{
    display(ShiftTotals::startAt(db(), at));
}

void ShiftTotalsDialog::refresh()
{
    // Keeps the shown start when there is one. Before the first display, start.at is invalid, so
    // refresh falls back to the newest Z-report.
    display(m_totals.start.at.isValid() ? m_totals.start : ShiftTotals::lastStart(db()));
}

void ShiftTotalsDialog::display(const ShiftTotals::Start &start)
{
    // Stamped before computing, so "по" is never later than the moment the journal was read.
    m_until = QDateTime::currentDateTime();
    m_totals = ShiftTotals::compute(db(), start);
    {
        // Without the blocker, setting the edit would fire dateTimeChanged, call showSince and run
        // display() again with a start rebuilt from the time alone. That rebuild would lose a
        // Z-report or start-of-day origin.
        const QSignalBlocker blocker(m_since); // a shown start is no pick of the cashier
        m_since->setDateTime(start.at);
    }
    m_origin->setText(m_totals.ok ? originText(start) + QStringLiteral(" по %1").arg(m_until.toString(kShownTime))
                                  : QStringLiteral("Журнал не читается"));

    const auto cell = [](const QString &text, bool number) {
        auto *item = new QTableWidgetItem(text);
        if (number)
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return item;
    };
    // One row per line plus a final total row. With no lines, the table still shows the total row
    // with zeros.
    m_table->setRowCount(m_totals.lines.size() + 1);
    const auto fill = [&](int row, const QString &provider, const QString &kind, int count, qint64 kop,
                          int receipted, qint64 receiptedKop) {
        m_table->setItem(row, TabProvider, cell(provider, false));
        m_table->setItem(row, TabKind, cell(kind, false));
        m_table->setItem(row, TabCount, cell(QString::number(count), true));
        m_table->setItem(row, TabSum, cell(Kkm::kopText(kop), true));
        m_table->setItem(row, TabReceipted, cell(QString::number(receipted), true));
        m_table->setItem(row, TabReceiptedSum, cell(Kkm::kopText(receiptedKop), true));
        // The count without a receipt is count minus receipted. Example: 5 transfers, 3 receipted
        // gives 2, and that cell gets the not-printed colour. A zero is left plain.
        auto *without = cell(QString::number(count - receipted), true);
        if (count > receipted)
            without->setBackground(XSqlQueryModel::notPrintedColor);
        m_table->setItem(row, TabWithout, without);
    };
    int row = 0;
    for (const ShiftTotals::Line &l : qAsConst(m_totals.lines))
        fill(row++, l.provider, kindText(l.kind), l.count, l.kop, l.receipted, l.receiptedKop);
    fill(row, QStringLiteral("Итого"), QString(), m_totals.count(), m_totals.kop(), m_totals.receipted(),
         m_totals.receiptedKop());
    // Runs after fill(), so the total row has an item in every column and item() is never null
    // here.
    for (int column = 0; column < m_table->columnCount(); ++column) {
        QFont bold = m_table->item(row, column)->font();
        bold.setBold(true);
        m_table->item(row, column)->setFont(bold);
    }

    // The summary counts missing entries, not count minus receipted in the table. The two come
    // from different fields of m_totals.
    const int without = m_totals.missing.size();
    m_summary->setText(without == 0 ? QStringLiteral("Все переводы смены с фискальным чеком")
                                    : QStringLiteral("Без фискального чека: %1").arg(without));
    m_summary->setStyleSheet(QStringLiteral("font-weight: bold; color: %1")
                                 .arg(without == 0 ? QStringLiteral("#207020") : QStringLiteral("#b02020")));

    // Cleared before refilling, so refresh never duplicates entries.
    m_missing->clear();
    for (const ShiftTotals::Missing &m : qAsConst(m_totals.missing)) {
        auto *item = new QTreeWidgetItem(m_missing, {m.provider, kindText(m.kind), m.number, m.clients,
                                                     Kkm::kopText(m.kop), m.date, stateText(m)});
        item->setData(MisProvider, Qt::UserRole, m.id);
        item->setTextAlignment(MisSum, Qt::AlignRight | Qt::AlignVCenter);
        // No state means no receipt was ever made. That case gets the not-printed colour; any
        // other state gets the colour the main view gives it.
        item->setBackground(MisState, m.state.isEmpty() ? XSqlQueryModel::notPrintedColor
                                                        : XSqlQueryModel::stateColor(m.state));
        // The tooltip repeats the state, since the column may be too narrow for the full state
        // text.
        item->setToolTip(MisState, item->text(MisState));
    }
}

QByteArray ShiftTotalsDialog::csv(const ShiftTotals &totals, const QDateTime &until)
{
    QStringList rows;
    const auto row = [&rows](const QStringList &fields) { rows << fields.join(QLatin1Char(';')); };
    // First line: a title, the origin and the end time, so a saved file names the period it
    // covers.
    row({csvField(QStringLiteral("Итоги смены")), csvField(originText(totals.start)),
         csvField(QStringLiteral("по %1").arg(until.toString(kShownTime)))});
    row({csvField(QStringLiteral("Провайдер")), csvField(QStringLiteral("Вид")), csvField(QStringLiteral("Переводов")),
         csvField(QStringLiteral("Сумма")), csvField(QStringLiteral("С чеком")),
         csvField(QStringLiteral("Сумма с чеком")), csvField(QStringLiteral("Без чека"))});
    const auto line = [&](const QString &provider, const QString &kind, int count, qint64 kop, int receipted,
                          qint64 receiptedKop) {
        row({csvField(provider), csvField(kind), csvField(QString::number(count)), csvField(csvAmount(kop)),
             csvField(QString::number(receipted)), csvField(csvAmount(receiptedKop)),
             csvField(QString::number(count - receipted))});
    };
    // Same order as the screen table: one line per provider and kind, then the total. counts and
    // amounts are quoted too, which a spreadsheet still reads as numbers once the decimal comma is
    // in place.
    for (const ShiftTotals::Line &l : totals.lines)
        line(l.provider, kindText(l.kind), l.count, l.kop, l.receipted, l.receiptedKop);
    line(QStringLiteral("Итого"), QString(), totals.count(), totals.kop(), totals.receipted(), totals.receiptedKop());
    // An empty line separates the totals table from the missing list.
    rows << QString();
    row({csvField(QStringLiteral("Провайдер")), csvField(QStringLiteral("Вид")),
         csvField(QStringLiteral("№ Перевода")), csvField(QStringLiteral("Клиенты")), csvField(QStringLiteral("Сумма")),
         csvField(QStringLiteral("Дата")), csvField(QStringLiteral("Фискальный чек"))});
    // Number, clients and state come from the journal or the receipt log, so they get the formula
    // guard. Provider, kind, amount and date do not.
    for (const ShiftTotals::Missing &m : totals.missing)
        row({csvField(m.provider), csvField(kindText(m.kind)), csvField(m.number, true), csvField(m.clients, true),
             csvField(csvAmount(m.kop)), csvField(m.date), csvField(stateText(m), true)});
    // The byte order mark goes once before the whole text. The last row also ends in CRLF.
    return QByteArrayLiteral("\xEF\xBB\xBF") + (rows.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}

QString ShiftTotalsDialog::slipHtml(const ShiftTotals &totals, const QDateTime &until)
{
    SlipPage page;
    page.addTitle(QStringLiteral("<b>ИТОГИ СМЕНЫ</b>"));
    // Origin and end time are built here but still pass through slipText like any other text.
    page.addRow(10, slipText(originText(totals.start)));
    page.addRow(10, slipText(QStringLiteral("по %1").arg(until.toString(kShownTime))));
    for (const ShiftTotals::Line &l : totals.lines) {
        page.addRow(10, QStringLiteral("<b>%1, %2:</b>").arg(slipText(l.provider), kindText(l.kind).toLower()));
        page.addRow(10, QStringLiteral(" переводов: %1").arg(countAndSum(l.count, l.kop)));
        page.addRow(10, QStringLiteral(" с фискальным чеком: %1").arg(countAndSum(l.receipted, l.receiptedKop)));
    }
    page.addRow(12, QStringLiteral("<b>ИТОГО:</b> %1").arg(countAndSum(totals.count(), totals.kop())));
    page.addRow(10, QStringLiteral(" с фискальным чеком: %1")
                        .arg(countAndSum(totals.receipted(), totals.receiptedKop())));
    // The closing block either confirms that every transfer has a receipt or lists each one
    // missing, with the state shown on screen.
    if (totals.missing.isEmpty()) {
        page.addRow(10, QStringLiteral("<b>Все переводы смены с фискальным чеком</b>"), true);
    } else {
        page.addRow(11, QStringLiteral("<b>БЕЗ ФИСКАЛЬНОГО ЧЕКА: %1</b>").arg(totals.missing.size()), true);
        for (const ShiftTotals::Missing &m : totals.missing)
            page.addRow(9, QStringLiteral("%1 №%2 %3 %4 — %5")
                               .arg(slipText(m.provider), slipText(m.number), Kkm::kopText(m.kop),
                                    slipText(m.clients), slipText(stateText(m))));
    }
    return page.html();
}

bool ShiftTotalsDialog::exportCsv(const QString &path) const
{
    // QSaveFile writes to a temporary file and replaces path only on commit. A failed write leaves
    // any earlier file untouched, and commit returns false.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(csv(m_totals, m_until));
    return file.commit();
}

void ShiftTotalsDialog::saveCsv()
{
    // The suggested name uses m_until, the time the shown totals were read, not the time of
    // saving.
    const QString suggested = QStringLiteral("itogi-%1.csv").arg(m_until.toString(QStringLiteral("yyyy-MM-dd_HHmm")));
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить итоги смены"), suggested,
                                                      QStringLiteral("CSV (*.csv)"));
    // An empty path means the cashier cancelled the file dialog.
    if (path.isEmpty())
        return;
    if (!exportCsv(path))
        XMessageBox::warning(this, QStringLiteral("Итоги смены"),
                             QStringLiteral("Не могу записать файл %1").arg(path));
}

void ShiftTotalsDialog::printSlip()
{
    // Sends the HTML of the totals as last displayed. The dialog does not print itself; whoever is
    // connected to sigPrintSlip does.
    emit sigPrintSlip(slipHtml(m_totals, m_until));
}
