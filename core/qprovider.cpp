#include "core/qprovider.h"

#include "core/kkmcommands.h"

#include <QDebug>
#include <QStringList>

void QProvider::registerMetaType()
{
    qRegisterMetaType<QProvider::transactionInfo>("QProvider::transactionInfo");
}

// Contact amounts: a comma wins over a point as separator, the fraction is
// truncated after two digits, anything that is not a number reads as 0.
// The arithmetic is 32-bit signed; the result is only widened.
quint64 QProvider::convStringSummToMDE(QString str)
{
    qDebug() << "str=" << str;
    QString sep;
    if (str.contains(QLatin1Char('.')))
        sep = QStringLiteral(".");
    if (str.contains(QLatin1Char(',')))
        sep = QStringLiteral(",");

    qint32 result = 0;
    if (sep.isEmpty()) {
        result = Kkm::wrap32(qint64(str.toInt()) * 100);
    } else {
        qDebug() << "sep=" << sep;
        const QStringList parts = str.split(sep);
        if (parts.size() != 2)
            return 0;
        const qint32 a = Kkm::wrap32(qint64(parts.at(0).toInt()) * 100);
        const QString &fraction = parts.at(1);
        qint32 b = 0;
        if (fraction.size() == 1)
            b = fraction.toInt() * 10;
        else if (fraction.size() > 1)
            b = fraction.left(2).toInt();
        qDebug() << "A=" << a << "  B=" << b;
        result = Kkm::wrap32(qint64(a) + b);
    }
    return static_cast<quint64>(static_cast<qint64>(result));
}
