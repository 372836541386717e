#include "core/EventLog.h"

#include <utility>

QString EventLog::stamp(const QDateTime& when)
{
    return when.toString(QStringLiteral("dd/MM/yyyy - HH:mm:ss"));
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
