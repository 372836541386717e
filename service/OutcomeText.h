// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What became of one station of a command, as one short line for the results window: the texts belong
// to the outcome, so every window (and Ligar's verified outcomes, when they come) says them alike.

#include "core/StationCommand.h"
#include "service/StationOutcome.h"

#include <QString>

class OutcomeText
{
public:
    static QString of(StationCommand::Id command, const StationOutcome& outcome);
};
