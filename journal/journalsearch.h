#pragma once

#include <QDate>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

class QSqlDatabase;

// A search over the whole journal, beyond the newest rows the main window
// shows: what the cashier asks for, turned into one SELECT of the matching
// transfer rows' ids, newest first, with every piece of input a bound value.
//
// One filter leads the statement on its index (the first present of: number,
// a name of three characters or more, amount, dates, state, a shorter name);
// the others are checked on each row it yields, so the plan does not depend
// on SQLite's guesses.
//
// Names are matched on a folded copy kept beside the transfers (table
// "transfer_names", full-text with a trigram index, rowid = transfer row id),
// since SQLite folds the case of ASCII letters only.
class JournalSearch
{
public:
    struct Filter {
        QString number;    // transfer number (tr_id) or control number (alter_control), whole
        QString name;      // part of the names (fio_from_to), any case
        bool byAmount = false;
        double amount = 0; // to the kopeck
        QDate from, to;    // both days included; a null one leaves that side open
        QString state;     // state name of the newest fiscal receipt (LocalJournal::stateName); empty: any

        bool isEmpty() const;
        bool operator==(const Filter &other) const;
    };
    struct Query {
        QString sql;
        QList<QVariant> values; // for the positional placeholders, in order
    };

    static constexpr int defaultLimit = 500;

    // Ids of the newest `limit` rows that match every part of filter,
    // newest first (the whole journal's newest when the filter is empty).
    static Query idsQuery(const Filter &filter, int limit = defaultLimit);
    // The main window's view query (LocalJournal::viewQueryOver) of rows ids.
    static Query rowsQuery(const QList<int> &ids);
    // Runs idsQuery on db; false when the statement failed.
    static bool findIds(const QSqlDatabase &db, const Filter &filter, QList<int> *ids, int limit = defaultLimit);

    // How names are kept for the search and how a fragment is compared with
    // them: case folded, and "ё" as "е", which cashiers seldom type.
    static QString foldedName(const QString &text);
};

Q_DECLARE_METATYPE(JournalSearch::Filter)
