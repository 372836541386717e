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
};
