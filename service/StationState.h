// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the console knows of a station being on: its agent connected (here or at another console of a
// shared register), on without an agent (a probe answered), or no answer; and since when.
#include <QDateTime>
#include <QString>

struct StationState
{
    enum class Kind {
        Unknown, // not probed yet
        AgentHere,
        AgentElsewhere,
        OnWithoutAgent,
        NoAnswer,
    };
    Kind kind = Kind::Unknown;
    QDateTime sinceUtc;
    // Who is logged in at the station, when its agent says; empty when nobody or not known (the agents of
    // the plain protocol never say).
    QString user;
};
