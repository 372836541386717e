// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Puts together the agent's MAC reply on one connection, only while a MAC request is pending.

#include "core/Protocol.h"

#include <QByteArray>
#include <QString>

class MacReplyCollector
{
public:
    // A reply longer than this, or slower than this (unless set otherwise), is given up.
    static constexpr int kMaxBytes = Protocol::kMaxReplyBytes;
    static constexpr qint64 kTimeoutMs = Protocol::kReplyTimeoutMs;

    void setTimeoutMs(qint64 timeoutMs) { m_timeoutMs = timeoutMs; }
    qint64 timeoutMs() const { return m_timeoutMs; }

    struct Outcome
    {
        enum Kind { Discarded, Incomplete, Mac, Invalid };
        Kind kind = Discarded;
        QString station; // the station the CAPMAC was sent for
        QString mac; // 12 upper-case hex digits when kind is Mac
    };

    // A CAPMAC was sent for this station; a later arm replaces an earlier one.
    void arm(const QString& station, qint64 nowMs);
    bool isArmed() const { return m_armed; }

    // One read's bytes. Not armed: Discarded. Armed: the bytes so far are parsed as the
    // reply (first three characters, trimmed of codes 0-32, exactly "MAC"; characters 4
    // to 21 trimmed of codes 0-32 are the MAC text). A valid MAC gives Mac; a reply that
    // cannot become valid, overflows kMaxBytes or is too old gives Invalid; both disarm.
    Outcome feed(const QByteArray& bytes, qint64 nowMs);
    // Gives up a pending reply older than the timeout: Invalid when one was given up, else Discarded.
    Outcome expire(qint64 nowMs);

private:
    bool m_armed = false;
    QString m_station;
    QByteArray m_buffer;
    qint64 m_armedAt = 0;
    qint64 m_timeoutMs = kTimeoutMs;
};
