// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/EventLog.h"

#include <limits>
#include <utility>

QString EventLog::stamp(const QDateTime& when)
{
    return when.toString(QStringLiteral("dd/MM/yyyy - HH:mm:ss"));
}

QString EventLog::stamp()
{
    // A storm of connects writes thousands of lines a second, and making the local time's
    // text costs more than the rest of a line: it is made once a second.
    thread_local qint64 second = std::numeric_limits<qint64>::min();
    thread_local QString text;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != second) {
        text = stamp(QDateTime::fromSecsSinceEpoch(now));
        second = now;
    }
    return text;
}

void EventLog::append(const QString& line)
{
    if (m_lines.size() >= kLinesKept)
        m_lines.removeFirst();
    m_lines.append(line);
    m_batch.append(line);
    if (!m_flushPosted) {
        m_flushPosted = true;
        QMetaObject::invokeMethod(this, &EventLog::flush, Qt::QueuedConnection);
    }
    emit lineAppended(line);
}

void EventLog::flush()
{
    m_flushPosted = false;
    if (m_batch.isEmpty())
        return;
    // Only what can still be kept is worth laying out.
    if (m_batch.size() > kLinesKept)
        m_batch.erase(m_batch.begin(), m_batch.end() - kLinesKept);
    const QStringList batch = std::exchange(m_batch, {});
    emit linesAppended(batch);
}
