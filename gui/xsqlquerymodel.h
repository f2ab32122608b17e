#pragma once

#include <QSqlQueryModel>

// The journal view's model: the rows of the view query, each painted green
// when its check was printed (is_printed not 0) and red otherwise.
class XSqlQueryModel : public QSqlQueryModel
{
    Q_OBJECT
public:
    using QSqlQueryModel::QSqlQueryModel;

    static const QColor printedColor;    // RGB(171, 240, 148)
    static const QColor notPrintedColor; // RGB(244, 105, 105)

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
};
