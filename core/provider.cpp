/*
 * Converts between Provider and the journal's text. Reading ignores letter case, so "CONTACT"
 * gives Contact, while writing always gives the single spelling in the switch.
 */
#include "core/provider.h"

Provider providerFromText(const QString &text)
{
    if (text.compare(QLatin1String("Unistream"), Qt::CaseInsensitive) == 0)
        return Provider::Unistream;
    if (text.compare(QLatin1String("Contact"), Qt::CaseInsensitive) == 0)
        return Provider::Contact;
    return Provider::Unknown;
}

QString providerText(Provider provider)
{
    switch (provider) {
    case Provider::Unistream:
        return QStringLiteral("Unistream");
    case Provider::Contact:
        return QStringLiteral("Contact");
    case Provider::Unknown:
        break;
    }
    return QString();
}
