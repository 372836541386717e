// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// kelvarin-banco ligar: wakes registered stations from the machine it runs on, one line of outcome each.

#include <QList>
#include <QString>
#include <QStringList>

class WakeCommand
{
public:
    struct Line
    {
        QString text;
        bool ok = false;
        // The station it is about (COD 0 for a name the register does not have).
        int cod = 0;
        QString nome;
    };

    // On the open database: the active stations named (letter case aside), or every active
    // station when all is set, each woken with the stored password, port and number of rounds,
    // rounds 100 ms apart. Every datagram goes out from this machine; no agent relays it.
    static QList<Line> wake(const QStringList& names, bool all);
};
