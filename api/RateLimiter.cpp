// SPDX-License-Identifier: GPL-3.0-or-later
#include "api/RateLimiter.h"

#include <algorithm>
#include <cmath>

RateLimiter::RateLimiter(int burst, double perSecond, Clock clock)
    : m_burst(std::max(1, burst))
    , m_perSecond(perSecond > 0 ? perSecond : 1)
    , m_clock(std::move(clock))
{
}

void RateLimiter::refill(Bucket& bucket, qint64 now) const
{
    if (now > bucket.atMs) {
        bucket.calls
            = std::min<double>(m_burst, bucket.calls + double(now - bucket.atMs) * m_perSecond / 1000.0);
        bucket.atMs = now;
    }
}

void RateLimiter::prune(qint64 now)
{
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        refill(*it, now);
        if (it->calls >= m_burst)
            it = m_buckets.erase(it);
        else
            ++it;
    }
    if (m_buckets.size() < kMaxKeys)
        return;
    auto oldest = std::min_element(
        m_buckets.begin(), m_buckets.end(), [](const Bucket& a, const Bucket& b) { return a.atMs < b.atMs; });
    m_buckets.erase(oldest);
}

bool RateLimiter::take(const QByteArray& key, qint64* retryAfterMs)
{
    const qint64 now = m_clock();
    auto it = m_buckets.find(key);
    if (it == m_buckets.end()) {
        if (m_buckets.size() >= kMaxKeys)
            prune(now);
        it = m_buckets.insert(key, Bucket { double(m_burst), now });
    }
    refill(*it, now);
    if (it->calls >= 1) {
        it->calls -= 1;
        return true;
    }
    if (retryAfterMs)
        *retryAfterMs = qint64(std::ceil((1 - it->calls) * 1000.0 / m_perSecond));
    return false;
}
