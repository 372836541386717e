// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The console's lines on standard error: as they always were on a terminal or in a file, and with their
// syslog priority in front when standard error is the system journal (JournalStream), so that a filter by
// priority finds the console's errors. Qt's own warnings go the same way.

#include "agent/common/JournalStream.h"

#include <QString>

class StandardError
{
public:
    using Priority = JournalStream::Priority;

    static void write(const QString& text, Priority priority = Priority::Error);
    // Under the journal only: Qt's messages get a priority from their kind; otherwise Qt's own
    // handler stays.
    static void installMessageHandler();
};
