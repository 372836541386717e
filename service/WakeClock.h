// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The time a wake is watched by: how long since it began, and a call when a moment comes. The console runs
// on the system's monotonic clock (SystemWakeClock); a test gives one it moves itself, so a wait of minutes
// takes none.

#include <QObject>
#include <functional>

class WakeClock
{
public:
    virtual ~WakeClock() = default;
    // Milliseconds on a clock that only moves forward; only differences mean anything.
    virtual qint64 nowMs() const = 0;
    // Calls callback from the event loop once nowMs() reaches atMs, unless context is gone by then.
    virtual void callAt(qint64 atMs, QObject* context, std::function<void()> callback) = 0;
};
