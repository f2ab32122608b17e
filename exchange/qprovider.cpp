/*
 * Registers QProvider::transactionInfo with Qt's meta-type system under its qualified name.
 */
#include "exchange/qprovider.h"

void QProvider::registerMetaType()
{
    qRegisterMetaType<QProvider::transactionInfo>("QProvider::transactionInfo");
}
