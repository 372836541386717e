// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// kelvarin-banco reiniciar, desligar, capturar-mac and estado on a shared register when no console of
// this machine answers on its local socket: the tool asks the consoles that hold the stations' agents
// through the command table, as a console would (it enters the register as a caller for the while, so
// the consoles take its requests, and waits for their answers with the same expiry).

#include "service/CommandSocketReply.h"
#include "service/CommandSocketRequest.h"

#include <QList>
#include <QString>
#include <QStringList>

class RelayCommand
{
public:
    struct Result
    {
        // No console of the register is alive: nobody to ask.
        bool noConsole = false;
        // Names the register does not have (nothing was asked); empty when all were found.
        QStringList unknown;
        // The room, or the register, has no active station.
        bool noStations = false;
        QList<CommandSocketReply::Line> lines;
    };

    // On the open shared register. The request's target picks the stations as the console would.
    static Result run(const CommandSocketRequest& request);
};
