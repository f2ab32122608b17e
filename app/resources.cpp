/*
 * Registers the statically linked telvir resource file with Qt's resource system.
 */
#include "app/resources.h"

#include <QtGlobal>

void telvirInitResources()
{
    Q_INIT_RESOURCE(telvir);
}
