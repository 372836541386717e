// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One workstation of the register as the whole program passes it around: key, the four texts, the room and
// the deleted mark.

#include <QString>

struct Station
{
    int cod = 0;
    QString nome;
    QString host;
    QString ip;
    QString macAdress;
    QString del; // "N" active, "S" deleted
    // The room (SALA) the station stands in; empty when none was given. Rooms group stations for the
    // list, for commands on a whole room and for plans.
    QString sala;
    // The station's own Wake-on-LAN password (SecureOn), 12 hex digits; empty: the site's password.
    QString senhaWol;
};
