// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The calls one caller may make: a bucket per key (a token's digest, or the address of a caller with none)
// that holds burst calls and fills again at perSecond, on a clock the owner gives (tests move it by hand).

#include <QByteArray>
#include <QHash>
#include <functional>

class RateLimiter
{
public:
    using Clock = std::function<qint64()>; // milliseconds, never going back

    // Keys kept at most; beyond it the full buckets (callers who waited long enough) are forgotten, and if
    // none is full the oldest kept is.
    static constexpr int kMaxKeys = 10000;

    RateLimiter(int burst, double perSecond, Clock clock);

    // Takes one call for key; false when its bucket is empty. retryAfterMs: how long until the next would
    // pass, when refused.
    bool take(const QByteArray& key, qint64* retryAfterMs = nullptr);

private:
    struct Bucket
    {
        double calls = 0;
        qint64 atMs = 0;
    };
    void refill(Bucket& bucket, qint64 now) const;
    void prune(qint64 now);

    int m_burst;
    double m_perSecond;
    Clock m_clock;
    QHash<QByteArray, Bucket> m_buckets;
};
