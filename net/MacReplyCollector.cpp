// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/MacReplyCollector.h"

#include "core/MacAddress.h"
#include "core/Protocol.h"

namespace {

const QByteArray kTag(Protocol::kMacTag);
constexpr int kTagSize = int(sizeof(Protocol::kMacTag)) - 1;
// The characters after the tag that hold the MAC text; anything after them is ignored.
constexpr int kTextWindow = Protocol::kMacTextLength;
constexpr int kReplyReach = kTagSize + kTextWindow;

bool isControlOrBlank(char c)
{
    return quint8(c) <= 32;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

QByteArray trimControls(const QByteArray& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isControlOrBlank(text.at(begin)))
        ++begin;
    while (end > begin && isControlOrBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Whether `text` is the start of a MAC written in one of the accepted forms: twelve digits
// (separator 0) or six pairs joined by `separator`, with `room` characters left for it.
bool startsForm(const QByteArray& text, char separator, qsizetype room)
{
    const qsizetype formSize = separator ? 17 : 12;
    if (formSize > room || text.size() >= formSize)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool separatorPlace = separator && i % 3 == 2;
        if (separatorPlace ? text.at(i) != separator : !isHexDigit(text.at(i)))
            return false;
    }
    return true;
}

// Whether more bytes could still turn the text window seen so far into a valid MAC text.
bool couldGrow(const QByteArray& window)
{
    qsizetype lead = 0;
    while (lead < window.size() && isControlOrBlank(window.at(lead)))
        ++lead;
    const QByteArray text = window.mid(lead);
    const qsizetype room = kTextWindow - lead;
    return startsForm(text, 0, room) || startsForm(text, ':', room) || startsForm(text, '-', room);
}

} // namespace

void MacReplyCollector::arm(const QString& station, qint64 nowMs)
{
    m_armed = true;
    m_station = station;
    m_buffer.clear();
    m_armedAt = nowMs;
}

MacReplyCollector::Outcome MacReplyCollector::feed(const QByteArray& bytes, qint64 nowMs)
{
    if (!m_armed)
        return Outcome {};

    Outcome outcome;
    outcome.station = m_station;
    outcome.kind = Outcome::Invalid;

    // A reply that comes too late or grows without end is given up; nothing of it is kept.
    if (nowMs - m_armedAt > m_timeoutMs || m_buffer.size() + bytes.size() > kMaxBytes) {
        m_armed = false;
        m_buffer.clear();
        return outcome;
    }
    m_buffer.append(bytes);

    if (m_buffer.size() < kTagSize) {
        if (kTag.startsWith(m_buffer)) {
            outcome.kind = Outcome::Incomplete;
            return outcome;
        }
    } else if (trimControls(m_buffer.left(kTagSize)) == kTag) {
        const QByteArray window = m_buffer.mid(kTagSize, kTextWindow);
        const QString macText = QString::fromLatin1(trimControls(window));
        const QString mac = MacAddress::normalized(macText);
        if (!mac.isEmpty()) {
            outcome.kind = Outcome::Mac;
            outcome.mac = mac;
        } else if (m_buffer.size() < kReplyReach && couldGrow(window)) {
            outcome.kind = Outcome::Incomplete;
            return outcome;
        }
    }

    m_armed = false;
    m_buffer.clear();
    return outcome;
}

MacReplyCollector::Outcome MacReplyCollector::expire(qint64 nowMs)
{
    if (!m_armed || nowMs - m_armedAt <= m_timeoutMs)
        return Outcome {};
    m_armed = false;
    m_buffer.clear();
    Outcome outcome;
    outcome.kind = Outcome::Invalid;
    outcome.station = m_station;
    return outcome;
}
