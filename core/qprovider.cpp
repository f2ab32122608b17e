#include "core/qprovider.h"

#include <QDebug>
#include <QStringList>

void QProvider::registerMetaType()
{
    qRegisterMetaType<QProvider::transactionInfo>("QProvider::transactionInfo");
}

// Contact amounts: a comma wins over a point as separator, the fraction is
// truncated after two digits (whatever follows is dropped), the sign applies
// to the whole amount.
std::optional<qint64> QProvider::convStringSummToMDE(QString str, Kkm::AmountError *error)
{
    qDebug() << "str=" << str;
    QString sep;
    if (str.contains(QLatin1Char('.')))
        sep = QStringLiteral(".");
    if (str.contains(QLatin1Char(',')))
        sep = QStringLiteral(",");

    str = str.trimmed();
    if (sep.isEmpty())
        return Kkm::kopecksFromParts(str, QString(), false, error);

    qDebug() << "sep=" << sep;
    const QStringList parts = str.split(sep);
    if (parts.size() != 2) {
        if (error)
            *error = Kkm::AmountError::NotANumber;
        return std::nullopt;
    }
    const std::optional<qint64> kop = Kkm::kopecksFromParts(parts.at(0), parts.at(1).left(2), false, error);
    if (kop) {
        const qint64 b = qAbs(*kop) % 100;
        qDebug() << "A=" << (*kop < 0 ? *kop + b : *kop - b) << "  B=" << b;
    }
    return kop;
}
