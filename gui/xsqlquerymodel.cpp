#include "gui/xsqlquerymodel.h"

#include <QColor>
#include <QSqlRecord>

const QColor XSqlQueryModel::printedColor(171, 240, 148);
const QColor XSqlQueryModel::notPrintedColor(244, 105, 105);

QVariant XSqlQueryModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::BackgroundRole)
        return QSqlQueryModel::data(index, role);
    const QVariant printed = record(index.row()).value(QStringLiteral("is_printed"));
    return printed.toInt() != 0 ? printedColor : notPrintedColor;
}
