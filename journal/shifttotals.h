#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>

// What the transfers of one shift came to, per source and kind, and which of
// them still lack an answered fiscal receipt: what the cashier checks before
// closing the shift. Read from the journal through any connection to it (the
// window uses its own view connection); amounts in whole kopecks, each row's
// REAL amount rounded once, so sums add up exactly.
struct ShiftTotals {
    // Where a shift starts. Transfer rows carry their transfer's date only,
    // so a shift is told by the journal's row order: rows stored after the
    // Z-report that closed the previous shift (afterId, the newest row id
    // at that moment). A moment the cashier picks narrows that to rows
    // stored after the Z-reports up to it whose transfer date is that day or
    // later. A return receipt asked since the moment counts as well, whatever
    // the age of its transfer.
    struct Start {
        QDateTime at;
        int afterId = 0;
        QDate fromDate;    // null: no bound on the transfer date
        bool zReport = false; // at is the time of a Z-report this program wrote
        QString task;         // that Z-report's task
    };

    // A transfer's kind by its newest fiscal receipt: a return once a return
    // receipt was asked, a sale otherwise (a transfer without any receipt too).
    enum Kind { Sale, Return };

    struct Line {
        QString provider; // as the journal keeps it: "Unistream", "Contact"
        Kind kind = Sale;
        int count = 0;
        qint64 kop = 0;
        int receipted = 0; // with an answered fiscal receipt (fiscal data by hand included)
        qint64 receiptedKop = 0;
    };

    // A transfer without an answered fiscal receipt.
    struct Missing {
        int id = -1; // journal row
        QString provider;
        Kind kind = Sale;
        quint64 trId = 0;
        QString number; // alter_control
        QString clients;
        qint64 kop = 0;
        QString date; // the transfer's date as the journal keeps it
        // Its newest fiscal receipt as the receipt log keeps it; state empty
        // when none was asked.
        QString state;
        QString reason;
        bool automatic = false;
        bool byHand = false;
    };

    Start start;
    bool ok = false; // the journal could be read
    QList<Line> lines; // Unistream sale, return; Contact sale, return
    QList<Missing> missing; // oldest row first

    int count() const;
    qint64 kop() const;
    int receipted() const;
    qint64 receiptedKop() const;

    // The shift since the newest Z-report this program wrote that reached
    // the register; since the start of today when there is none.
    static Start lastStart(const QSqlDatabase &db, const QDateTime &now = QDateTime::currentDateTime());
    // The shift since a moment the cashier picks.
    static Start startAt(const QSqlDatabase &db, const QDateTime &at);
    static ShiftTotals compute(const QSqlDatabase &db, const Start &start);
};
