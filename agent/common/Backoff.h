// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Delays between reconnect attempts: exponential growth with random jitter, so many agents dropped together
// do not return together.

#include <functional>

class Backoff
{
public:
    // Uniform in [0, 1). Injected so tests can give fixed or seeded values.
    using RandomSource = std::function<double()>;

    struct Params
    {
        int initialMs = 1000;
        double factor = 1.6;
        double jitter = 0.2; // each delay is the base delay times 1 +/- jitter
        int maxMs = 30000; // cap of the base delay
    };

    // random: empty uses the process's system-seeded generator.
    explicit Backoff(RandomSource random = {});
    Backoff(RandomSource random, const Params& params);

    // The delay before the next attempt. The base delay starts at initialMs, grows by factor
    // with every call and stops at maxMs; the returned delay lies within
    // [base * (1 - jitter), base * (1 + jitter)].
    int nextDelayMs();
    // After a connection that stayed up: the next delay is about initialMs again.
    void reset() { m_failures = 0; }
    int failures() const { return m_failures; }
    double baseDelayMs() const; // of the next call
    const Params& params() const { return m_params; }

private:
    RandomSource m_random;
    Params m_params;
    int m_failures = 0;
};
