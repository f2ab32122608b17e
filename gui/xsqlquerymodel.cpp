/*
 * Extends the journal view's model with colours, state words and a live wait column. queryChange()
 * finds the receipt columns by name once per query, and every later read goes through field() with
 * those positions. data() colours whole rows by receipt_state, or by is_printed when a row has no
 * receipt. It computes the wait cell against the current clock on each paint, so refreshWaits()
 * only needs to emit dataChanged for that column to advance it. hasWaitingRows() tells whether any
 * row still needs that.
 */
#include "gui/xsqlquerymodel.h"

#include <QColor>
#include <QSqlRecord>

const QColor XSqlQueryModel::printedColor(171, 240, 148);
const QColor XSqlQueryModel::notPrintedColor(244, 105, 105);

// Each stored state name maps to fixed words; an unknown state gives an empty string, so its cell
// shows nothing. For "failed", automatic picks the wording that announces a retry.
QString XSqlQueryModel::stateText(const QString &state, const QString &reason, bool automatic, bool byHand)
{
    if (state == QLatin1String("writing"))
        return tr("записывается");
    if (state == QLatin1String("refused"))
        return tr("отказ: %1").arg(reason);
    if (state == QLatin1String("failed"))
        return automatic ? tr("не отправлен, повтор: %1").arg(reason) : tr("не отправлен: %1").arg(reason);
    if (state == QLatin1String("waiting"))
        return tr("ждёт отправки на FTP");
    if (state == QLatin1String("delivered"))
        return tr("передан на печать");
    if (state == QLatin1String("taken"))
        return tr("взят сервером печати");
    if (state == QLatin1String("answered"))
        return byHand ? tr("напечатан, введено вручную") : tr("напечатан");
    if (state == QLatin1String("overdue"))
        // The reason tells whether the print server took the task.
        return reason.isEmpty() ? tr("нет ответа сервера печати") : tr("нет ответа: %1").arg(reason);
    if (state == QLatin1String("cancelled"))
        return tr("отменён");
    return QString();
}

QColor XSqlQueryModel::stateColor(const QString &state)
{
    // Printed, on its way, not sent yet, needing the cashier, refused and
    // cancelled each look different.
    if (state == QLatin1String("answered"))
        return printedColor;
    if (state == QLatin1String("delivered") || state == QLatin1String("taken"))
        return QColor(190, 220, 250);
    if (state == QLatin1String("waiting") || state == QLatin1String("writing"))
        return QColor(255, 232, 140);
    if (state == QLatin1String("overdue") || state == QLatin1String("failed"))
        return QColor(255, 178, 102);
    if (state == QLatin1String("cancelled"))
        return QColor(214, 214, 214);
    // Any other non-empty state, not only refused, ends here; data() never calls this with an
    // empty state.
    return notPrintedColor; // refused
}

// States absent from both lists (answered, refused, cancelled or unknown) give an invalid time,
// which leaves the wait cell empty. An invalid created stamp does the same.
QDateTime XSqlQueryModel::waitingSince(const QString &state, const QDateTime &created, const QDateTime &delivered)
{
    if (state == QLatin1String("writing") || state == QLatin1String("waiting") || state == QLatin1String("failed"))
        return created;
    if (state == QLatin1String("delivered") || state == QLatin1String("taken") || state == QLatin1String("overdue"))
        return delivered.isValid() ? delivered : created;
    return QDateTime();
}

QString XSqlQueryModel::waitText(qint64 seconds)
{
    const qint64 s = qMax<qint64>(0, seconds); // a clock set back
    // Example: 185 s gives "3 мин 05 с" (185/60 = 3, remainder padded to two digits); 3725 s gives
    // "1 ч 2 мин".
    if (s < 60)
        return tr("%1 с").arg(s);
    if (s < 3600)
        return tr("%1 мин %2 с").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    if (s < 86400)
        return tr("%1 ч %2 мин").arg(s / 3600).arg((s % 3600) / 60);
    return tr("%1 д %2 ч").arg(s / 86400).arg((s % 86400) / 3600);
}

QDateTime XSqlQueryModel::journalTime(const QVariant &value)
{
    // A null or non-ISO value gives an invalid QDateTime, which waitingSince() passes on as "no
    // wait".
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
}

void XSqlQueryModel::queryChange()
{
    // A column missing from the query stays -1, and field() reads it as an empty QVariant: no
    // state, not printed, no reason.
    const QSqlRecord fields = record();
    const auto column = [&fields](const char *name) { return fields.indexOf(QLatin1String(name)); };
    m_col.state = column("receipt_state");
    m_col.reason = column("receipt_reason");
    m_col.automatic = column("receipt_automatic");
    m_col.created = column("receipt_created");
    m_col.delivered = column("receipt_delivered");
    m_col.byHand = column("receipt_by_hand");
    m_col.printed = column("is_printed");
}

int XSqlQueryModel::waitColumn() const
{
    const int own = QSqlQueryModel::columnCount();
    // The extra column sits just past the query's last one, e.g. column 19 for a 19-column query.
    // It exists only with a receipt_state column, so a query without one gets no wait column.
    return own > 0 && m_col.state >= 0 ? own : -1;
}

int XSqlQueryModel::columnCount(const QModelIndex &parent) const
{
    // A flat table: no index has children.
    if (parent.isValid())
        return 0;
    return QSqlQueryModel::columnCount() + (waitColumn() >= 0 ? 1 : 0);
}

QVariant XSqlQueryModel::field(int row, int column) const
{
    // Straight from the base model: record(row) itself asks data() for every column.
    return column < 0 ? QVariant() : QSqlQueryModel::data(index(row, column), Qt::DisplayRole);
}

QDateTime XSqlQueryModel::rowWaitingSince(int row) const
{
    return waitingSince(field(row, m_col.state).toString(), journalTime(field(row, m_col.created)),
                        journalTime(field(row, m_col.delivered)));
}

bool XSqlQueryModel::hasWaitingRows() const
{
    for (int row = 0; row < rowCount(); ++row)
        if (rowWaitingSince(row).isValid())
            return true;
    return false;
}

void XSqlQueryModel::refreshWaits()
{
    const int column = waitColumn();
    // Only the wait column of all rows is announced; with no rows or no wait column nothing is
    // emitted.
    if (column >= 0 && rowCount() > 0)
        emit dataChanged(index(0, column), index(rowCount() - 1, column), {Qt::DisplayRole});
}

QVariant XSqlQueryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section == waitColumn() && role == Qt::DisplayRole)
        return tr("Ожидание");
    return QSqlQueryModel::headerData(section, orientation, role);
}

QVariant XSqlQueryModel::data(const QModelIndex &index, int role) const
{
    const bool waitCell = index.column() == waitColumn();
    // The wait column has no data in the base model, so other roles return empty there and pass
    // through for real columns.
    if (role != Qt::BackgroundRole && role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return waitCell ? QVariant() : QSqlQueryModel::data(index, role);
    const int row = index.row();
    const QString state = field(row, m_col.state).toString();
    // The background covers every cell of the row, the wait cell included.
    if (role == Qt::BackgroundRole) {
        if (!state.isEmpty())
            return stateColor(state);
        return field(row, m_col.printed).toInt() != 0 ? printedColor : notPrintedColor;
    }
    if (waitCell) {
        if (role != Qt::DisplayRole)
            return QVariant();
        const QDateTime since = rowWaitingSince(row);
        // Measured against the clock at paint time, so the text grows without re-running the
        // query.
        return since.isValid() ? waitText(since.secsTo(QDateTime::currentDateTime())) : QString();
    }
    // Only the state column answers the tooltip role; every other cell shows its stored text with
    // no tip.
    if (index.column() != m_col.state)
        return role == Qt::DisplayRole ? QSqlQueryModel::data(index, role) : QVariant();
    // The whole text as a tip: reasons are longer than the column.
    return stateText(state, field(row, m_col.reason).toString(), field(row, m_col.automatic).toInt() != 0,
                     field(row, m_col.byHand).toInt() != 0);
}
