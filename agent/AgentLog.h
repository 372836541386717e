// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The agent's event log: one line per event on standard error. Standalone each line starts with its local
// time; under the system journal (JournalStream) with its syslog priority instead, the journal stamping it.

#include "agent/common/JournalStream.h"

#include <QString>

class AgentLog
{
public:
    using Priority = JournalStream::Priority;

    // "yyyy-MM-dd HH:mm:ss.zzz <text>", local time, or "<N><text>" under the journal; flushed at once.
    static void write(const QString& text, Priority priority = Priority::Info);
    static void warning(const QString& text) { write(text, Priority::Warning); }
    static void error(const QString& text) { write(text, Priority::Error); }
    static QString timeStamp();
};
