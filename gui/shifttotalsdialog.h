#pragma once

#include "journal/shifttotals.h"

#include <QByteArray>
#include <QDateTime>
#include <QDialog>
#include <QSqlDatabase>

class QDateTimeEdit;
class QLabel;
class QTableWidget;
class QTreeWidget;

// "Итоги смены": what the transfers of the shift came to per source and
// kind, how many of them have an answered fiscal receipt, and the list of
// those that have none, so the cashier closes the shift knowing every
// transfer has its receipt. The shift runs from the newest Z-report this
// program wrote (from the start of today without one) or from a moment the
// cashier picks. Printable as a slip (sigPrintSlip) and saved as CSV.
// Reads through the window's own journal connection. GUI thread only.
class ShiftTotalsDialog : public QDialog
{
    Q_OBJECT
public:
    // connection: the name of the window's journal connection, looked up at
    // each read (the window owns it and may remove it first).
    explicit ShiftTotalsDialog(const QString &connection, QWidget *parent = nullptr);

    const ShiftTotals &totals() const { return m_totals; }

    // The shift since the newest Z-report (since the start of today).
    void showLastShift();
    // The shift since a moment the cashier picked.
    void showSince(const QDateTime &at);
    // Reads the totals again for the shown start.
    void refresh();

    // Writes the totals as CSV to path (what the save button does after
    // asking for the file); false when the file cannot be written.
    bool exportCsv(const QString &path) const;
    // Sends the slip (what the print button does).
    void printSlip();

    // UTF-8 with a byte order mark, ';' between quoted fields, CRLF line
    // ends and decimal commas: what a spreadsheet on Windows opens right.
    static QByteArray csv(const ShiftTotals &totals, const QDateTime &until);
    // The slip page (SlipPage HTML) of the totals.
    static QString slipHtml(const ShiftTotals &totals, const QDateTime &until);
    // "Продажа", "Возврат".
    static QString kindText(ShiftTotals::Kind kind);
    // A transfer's receipt state as the main view shows it ("нет чека" without one).
    static QString stateText(const ShiftTotals::Missing &m);

signals:
    void sigPrintSlip(QString html);
    // The cashier asks to see journal row id in the main view.
    void sigShowTransfer(int id);

private:
    void display(const ShiftTotals::Start &start);
    void saveCsv();

    QSqlDatabase db() const;

    QString m_connection;
    ShiftTotals m_totals;
    QDateTime m_until; // when the totals were read
    QDateTimeEdit *m_since;
    QLabel *m_origin;
    QTableWidget *m_table;
    QLabel *m_summary;
    QTreeWidget *m_missing;
};
