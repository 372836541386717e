// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What became of one station of a command given through the console service.

#include "core/Station.h"

#include <QString>

struct StationOutcome
{
    enum class Result {
        Sent, // the station's agent took it; for Ligar, the packet left from this server's LANs
        Relayed, // Ligar on another subnet: also through the agents connected from it (detail: their names)
        DirectedOnly, // Ligar on another subnet with no agent there: only its directed broadcast went
        NoAgent, // no agent to take it, here or at the console asked
        NoMac, // Ligar: the station has no MAC stored
        BadMac, // Ligar: what is stored is no address
        Routed, // the console asked carried it out
        MacStored, // Capturar Mac Adress at the console asked: the address is stored (detail)
        Refused, // the console asked would not (detail: why)
        TimedOut, // the console asked did not answer in time
        Failed, // nothing went (detail: why, when known)
        // Ligar, once its wait is over (the verified outcome):
        CameUp, // the station came up (its agent connected or a probe answered): seconds after the first
                // packet
        NotUp, // it did not come up within the wait, re-sends included
        AlreadyOn, // it was on before: no packet was sent
    };

    Station station;
    Result result = Result::Failed;
    // The name of the console the station was handed to, when it was.
    QString console;
    QString detail;
    // DirectedOnly: the station's subnet ("10.3.0.0/24") and the directed broadcast sent ("10.3.0.255").
    QString subnet;
    QString directed;
    // DirectedOnly: the limited broadcast went out as well, which reaches the station where a router
    // forwards it or the stored address is simply old; nothing to warn the operator of.
    bool limitedSent = false;
    // CameUp: seconds from the first packet until the station came up.
    int seconds = -1;

    // Whether the command went out for the station, here or at another console.
    bool reached() const
    {
        return result == Result::Sent || result == Result::Relayed || result == Result::Routed
            || result == Result::MacStored || result == Result::CameUp || result == Result::AlreadyOn;
    }
};
