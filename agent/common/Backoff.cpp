// SPDX-License-Identifier: GPL-3.0-or-later
#include "agent/common/Backoff.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

Backoff::Backoff(RandomSource random)
    : Backoff(std::move(random), Params {})
{
}

Backoff::Backoff(RandomSource random, const Params& params)
    : m_random(std::move(random))
    , m_params(params)
{
    if (!m_random) {
        // Seeded by the system per agent, so agents started together still spread out.
        auto engine = std::make_shared<std::mt19937_64>(std::random_device {}());
        m_random = [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
    }
}

double Backoff::baseDelayMs() const
{
    const double grown = m_params.initialMs * std::pow(m_params.factor, m_failures);
    return std::min(grown, static_cast<double>(m_params.maxMs));
}

int Backoff::nextDelayMs()
{
    const double base = baseDelayMs();
    // Once the base is at the cap, growing the count further changes nothing; keep it bounded.
    if (base < m_params.maxMs)
        ++m_failures;
    const double r = std::clamp(m_random(), 0.0, 1.0);
    const double delay = base * (1.0 + m_params.jitter * (2.0 * r - 1.0));
    return std::max(1, static_cast<int>(std::lround(delay)));
}
