// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one message a later copy sends the running copy on its local socket, read however it arrives.

#include <QByteArray>

class InstanceRequest
{
public:
    // The request, one line; the running copy answers it with kAnswer.
    static constexpr const char kLine[] = "kelvarin-raise\n";
    static constexpr const char kAnswer[] = "ok\n";
    // More than this without a line end is no request: nothing longer is ever kept.
    static constexpr int kMaxBytes = 64;

    enum class State { Pending, Accepted, Rejected };

    // Bytes as they come. The first line decides: exactly the request line accepts, anything
    // else (another line, a longer text, bytes after the line end) rejects, once and for all.
    State feed(const QByteArray& bytes);
    State state() const { return m_state; }
    qsizetype kept() const { return m_buffer.size(); }

private:
    QByteArray m_buffer;
    State m_state = State::Pending;
};
