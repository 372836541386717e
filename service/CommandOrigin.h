// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Who gave a command to the console service: the console's own operator, the command line, the HTTP API
// or a power plan. The audit log records it beside every outcome, and rights are checked against it.
#include <QString>

struct CommandOrigin
{
    enum class Kind { Console, CommandLine, Api, Plan };
    Kind kind = Kind::Console;
    // The operating-system user at the console or command line; the operator's name for the API.
    QString user;
    // What else names the origin: the plan's name, the API caller's address.
    QString name;
};
