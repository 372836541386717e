// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/AgentHello.h"

#include "core/Protocol.h"

#include "agent/common/TokenHello.h"

namespace {

QByteArray prefix()
{
    return Protocol::bytes(Protocol::kHelloWord) + ' ' + Protocol::bytes(Protocol::kHelloVersion) + ' ';
}

bool isTokenCharacter(char c)
{
    return TokenHello::isTokenCharacter(c);
}

} // namespace

// The agents write their hello with the same code that tells here what a token is.
bool AgentHello::isWellFormedToken(const QByteArray& token)
{
    return TokenHello::isWellFormedToken(token.toStdString());
}

QByteArray AgentHello::compose(const QByteArray& token)
{
    return QByteArray::fromStdString(TokenHello::compose(token.toStdString()));
}

AgentHello::State AgentHello::feed(const QByteArray& bytes)
{
    if (m_state != State::Incomplete)
        return m_state;
    // Never more than one hello's worth is kept, however much one read brings.
    const qsizetype room = Protocol::kMaxHelloBytes - m_buffer.size();
    const qsizetype newline = bytes.indexOf('\n');
    if (newline >= 0 && newline < room) {
        m_buffer += bytes.left(newline + 1);
        m_rest = bytes.mid(newline + 1);
    } else {
        m_buffer += bytes.left(room);
    }
    m_state = judge();
    if (m_state != State::Valid)
        m_rest.clear();
    return m_state;
}

AgentHello::State AgentHello::judge()
{
    const QByteArray start = prefix();
    const qsizetype compared = qMin(start.size(), m_buffer.size());
    if (m_buffer.left(compared) != start.left(compared))
        return State::Invalid;
    if (m_buffer.size() <= start.size())
        return State::Incomplete;

    const bool complete = m_buffer.endsWith('\n');
    const QByteArray token = m_buffer.mid(start.size(), m_buffer.size() - start.size() - (complete ? 1 : 0));
    for (const char c : token) {
        if (!isTokenCharacter(c))
            return State::Invalid;
    }
    if (token.size() > kMaxTokenLength)
        return State::Invalid;
    if (!complete)
        return m_buffer.size() >= Protocol::kMaxHelloBytes ? State::Invalid : State::Incomplete;
    if (token.size() < kMinTokenLength)
        return State::Invalid;
    m_token = token;
    return State::Valid;
}
