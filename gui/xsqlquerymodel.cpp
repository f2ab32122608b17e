#include "gui/xsqlquerymodel.h"

#include <QColor>
#include <QSqlRecord>

const QColor XSqlQueryModel::printedColor(171, 240, 148);
const QColor XSqlQueryModel::notPrintedColor(244, 105, 105);

QString XSqlQueryModel::stateText(const QString &state, const QString &reason, bool automatic)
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
        return tr("напечатан");
    if (state == QLatin1String("overdue"))
        return tr("нет ответа сервера печати");
    if (state == QLatin1String("cancelled"))
        return tr("отменён");
    return QString();
}

QColor XSqlQueryModel::stateColor(const QString &state)
{
    if (state == QLatin1String("answered"))
        return printedColor;
    if (state == QLatin1String("delivered") || state == QLatin1String("taken"))
        return QColor(206, 238, 196);
    if (state == QLatin1String("waiting") || state == QLatin1String("writing"))
        return QColor(255, 232, 140);
    if (state == QLatin1String("overdue") || state == QLatin1String("failed"))
        return QColor(255, 178, 102);
    if (state == QLatin1String("cancelled"))
        return QColor(214, 214, 214);
    return notPrintedColor; // refused
}

QVariant XSqlQueryModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::BackgroundRole && role != Qt::DisplayRole)
        return QSqlQueryModel::data(index, role);
    // Column values come straight from the base model: record(row) itself
    // asks data() for every column.
    const QSqlRecord fields = record();
    const auto value = [&](const char *name) {
        const int column = fields.indexOf(QLatin1String(name));
        return column < 0 ? QVariant() : QSqlQueryModel::data(this->index(index.row(), column), Qt::DisplayRole);
    };
    const int stateColumn = fields.indexOf(QStringLiteral("receipt_state"));
    if (role == Qt::DisplayRole) {
        if (index.column() != stateColumn)
            return QSqlQueryModel::data(index, role);
        return stateText(value("receipt_state").toString(), value("receipt_reason").toString(),
                         value("receipt_automatic").toInt() != 0);
    }
    const QString state = value("receipt_state").toString();
    if (!state.isEmpty())
        return stateColor(state);
    return value("is_printed").toInt() != 0 ? printedColor : notPrintedColor;
}
