#pragma once

#include <QSqlQueryModel>

// The journal view's model: the rows of the view query, each painted by
// what became of its newest fiscal receipt (receipt_state), or, for rows
// from before the receipt log, green when printed (is_printed not 0) and red
// otherwise. The receipt state column shows the state in words.
class XSqlQueryModel : public QSqlQueryModel
{
    Q_OBJECT
public:
    using QSqlQueryModel::QSqlQueryModel;

    static const QColor printedColor;    // RGB(171, 240, 148)
    static const QColor notPrintedColor; // RGB(244, 105, 105)

    // Words and colour of a receipt state as the journal stores it.
    static QString stateText(const QString &state, const QString &reason, bool automatic);
    static QColor stateColor(const QString &state);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
};
