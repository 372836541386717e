// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Measures how long the event loop goes without serving a 1 ms timer: the console's longest stall.

#include <QObject>
#include <QTimer>
#include <cstdint>

class LoopProbe : public QObject
{
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 1;

    explicit LoopProbe(QObject* parent = nullptr);

    // Starts a measuring window now (the first gap is counted from this moment).
    void start();
    // Ends the window; the longest gap between two timer calls (or from start), in ms.
    double stop();
    double longestGapMs() const;
    // When the longest gap began, in ms after start().
    double longestGapStartMs() const { return double(m_longestStartNs - m_startNs) / 1e6; }
    // Calls of the timer in the window.
    long ticks() const { return m_ticks; }

private:
    void onTick();

    QTimer m_timer;
    std::int64_t m_lastNs = 0;
    std::int64_t m_longestNs = 0;
    std::int64_t m_startNs = 0;
    std::int64_t m_longestStartNs = 0;
    long m_ticks = 0;
};
