// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One workstation of the register as the whole program passes it around: key, the four texts and the deleted
// mark.

#include <QString>

struct Station
{
    int cod = 0;
    QString nome;
    QString host;
    QString ip;
    QString macAdress;
    QString del; // "N" active, "S" deleted
};
