// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The agent's event log: one time-stamped line per event on standard error (journald keeps it under systemd).

#include <QString>

class AgentLog
{
public:
    // "yyyy-MM-dd HH:mm:ss.zzz <text>", local time, flushed at once.
    static void write(const QString& text);
    static QString timeStamp();
};
