#pragma once

#include "core/kkmcommands.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

// Holder of the record a source hands to the journal, and of the Contact
// amount conversion. Sources derive from QObject directly, not from this.
class QProvider
{
public:
    struct transactionInfo {
        QString command;         // Unistream: the task text; Contact: the whole XML file text
        quint64 tr_id = 0;       // number of the transfer in its source
        double summa = 0.0;      // receipt total in roubles
        QString fio_from_to;     // sender and receiver in one line
        QString alter_control;   // control number told to the receiver
        QString country_from_to; // "%1 -> %2", Contact only
        QDateTime datetime;
        QString provider;        // "Unistream" or "Contact"
        QString operation;
    };

    // How a source hands a record (a QVariant of transactionInfo) to the
    // journal when it must know the outcome: the new row's id, the id of the
    // row that already holds the transfer, or a value <= 0 when nothing was
    // stored.
    using StoreFunction = std::function<int(const QVariant &record)>;

    // Registers the record under "QProvider::transactionInfo"; safe to call often.
    static void registerMetaType();

    // Decimal text to kopecks, the Contact way (see qprovider.cpp); nothing
    // for text that does not read as a number or is beyond Kkm::maxKop, with
    // error telling which.
    static std::optional<qint64> convStringSummToMDE(QString str, Kkm::AmountError *error = nullptr);
};

Q_DECLARE_METATYPE(QProvider::transactionInfo)
