// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/InstanceRequest.h"

InstanceRequest::State InstanceRequest::feed(const QByteArray& bytes)
{
    if (m_state == State::Rejected || bytes.isEmpty())
        return m_state;
    if (m_state == State::Accepted) {
        // Nothing may follow the request.
        m_state = State::Rejected;
        return m_state;
    }
    const QByteArray line = QByteArray::fromRawData(kLine, qsizetype(sizeof kLine) - 1);
    const qsizetype room = kMaxBytes - m_buffer.size();
    m_buffer += bytes.left(room);
    const qsizetype end = m_buffer.indexOf('\n');
    if (end >= 0) {
        const bool exact = end + 1 == m_buffer.size() && bytes.size() <= room && m_buffer == line;
        m_state = exact ? State::Accepted : State::Rejected;
    } else if (bytes.size() > room || !line.startsWith(m_buffer)) {
        m_state = State::Rejected;
    }
    if (m_state != State::Pending)
        m_buffer.clear();
    return m_state;
}
