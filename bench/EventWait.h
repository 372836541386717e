// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs the event loop until a condition holds or a time limit passes, as the console's own loop would run.

#include <functional>

class EventWait
{
public:
    // Returns whether done() held before timeoutMs ran out.
    static bool until(const std::function<bool()>& done, int timeoutMs);
    // Serves the event loop for that long.
    static void serve(int ms);
    // Runs action as a handler of the event loop, the way the program's own handlers run, and
    // returns once it has run (rethrowing what it threw). Objects it hands to deleteLater()
    // are then deleted by the following turns of the loop, as in the running program; called
    // from outside any handler they would wait for an event loop that is never entered.
    static void inHandler(const std::function<void()>& action);
};
