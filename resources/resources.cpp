// SPDX-License-Identifier: GPL-3.0-or-later
#include "Resources.h"

#include <QtCore/qglobal.h>

// A resource file compiled into a static library is only linked in when something
// refers to its initialiser, so the program and the tests call this first.
void kelvarinInitResources()
{
    Q_INIT_RESOURCE(kelvarin);
}
