// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The trusted agent's hello over TLS: how the agent writes it and how the console reads it from the stream.

#include <QByteArray>

class AgentHello
{
public:
    enum class State { Incomplete, Valid, Invalid };

    // Tokens are 16 to 128 characters of A-Z, a-z, 0-9, '-' and '_'.
    static constexpr int kMinTokenLength = 16;
    static constexpr int kMaxTokenLength = 128;
    static bool isWellFormedToken(const QByteArray& token);

    // The whole hello for a well-formed token; empty for any other.
    static QByteArray compose(const QByteArray& token);

    // One read's bytes. Once Valid or Invalid the answer never changes and later bytes are
    // not looked at. Invalid comes as soon as the bytes cannot begin a hello, so a stranger is
    // turned away without waiting for a line feed; at most Protocol::kMaxHelloBytes are kept.
    State feed(const QByteArray& bytes);
    State state() const { return m_state; }
    // The token of a Valid hello.
    QByteArray token() const { return m_token; }
    // What came after the hello's line feed in the reads fed so far.
    QByteArray rest() const { return m_rest; }

private:
    State judge();

    State m_state = State::Incomplete;
    QByteArray m_buffer;
    QByteArray m_token;
    QByteArray m_rest;
};
