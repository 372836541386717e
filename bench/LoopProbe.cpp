// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoopProbe.h"

#include "BenchClock.h"

LoopProbe::LoopProbe(QObject* parent)
    : QObject(parent)
{
    m_timer.setInterval(kIntervalMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &LoopProbe::onTick);
}

void LoopProbe::start()
{
    m_lastNs = BenchClock::nowNs();
    m_startNs = m_lastNs;
    m_longestStartNs = m_lastNs;
    m_longestNs = 0;
    m_ticks = 0;
    m_timer.start();
}

double LoopProbe::stop()
{
    // The stretch since the last call counts too: a stall may run up to the very end.
    onTick();
    m_timer.stop();
    return longestGapMs();
}

double LoopProbe::longestGapMs() const
{
    return double(m_longestNs) / 1e6;
}

void LoopProbe::onTick()
{
    const std::int64_t now = BenchClock::nowNs();
    if (now - m_lastNs > m_longestNs) {
        m_longestNs = now - m_lastNs;
        m_longestStartNs = m_lastNs;
    }
    m_lastNs = now;
    ++m_ticks;
}
