#pragma once

#include <QDateTime>
#include <QSqlQueryModel>

// The journal view's model: the rows of the view query, each painted by
// what became of its newest fiscal receipt (receipt_state), or, for rows
// from before the receipt log, green when printed (is_printed not 0) and red
// otherwise. The receipt state column shows the state in words. One column
// follows the query's own: how long that receipt has waited for its next
// step, empty once it has come to an end.
class XSqlQueryModel : public QSqlQueryModel
{
    Q_OBJECT
public:
    using QSqlQueryModel::QSqlQueryModel;

    static const QColor printedColor;    // RGB(171, 240, 148)
    static const QColor notPrintedColor; // RGB(244, 105, 105)

    // Words and colour of a receipt state as the journal stores it.
    static QString stateText(const QString &state, const QString &reason, bool automatic, bool byHand = false);
    static QColor stateColor(const QString &state);
    // A receipt in state has waited since created (still being written or
    // sent) or since delivered (at the print server); invalid when it waits
    // for nothing any more.
    static QDateTime waitingSince(const QString &state, const QDateTime &created, const QDateTime &delivered);
    static QString waitText(qint64 seconds); // "42 с", "3 мин 05 с", "2 ч 10 мин", "1 д 4 ч"
    // Journal time stamps as the receipt log writes them.
    static QDateTime journalTime(const QVariant &value);

    int waitColumn() const; // -1 without a query
    // Whether a shown row's receipt still waits: its wait column then changes
    // with the clock.
    bool hasWaitingRows() const;
    // Repaints the wait column (no query is run).
    void refreshWaits();

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    void queryChange() override;

private:
    QVariant field(int row, int column) const;
    QDateTime rowWaitingSince(int row) const;

    // Columns of the query by name, found once per query.
    struct Columns {
        int state = -1, reason = -1, automatic = -1, created = -1, delivered = -1, byHand = -1, printed = -1;
    } m_col;
};
