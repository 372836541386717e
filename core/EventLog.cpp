#include "core/EventLog.h"

QString EventLog::stamp(const QDateTime& when)
{
    return when.toString(QStringLiteral("dd/MM/yyyy - HH:mm:ss"));
}

void EventLog::append(const QString& line)
{
    if (m_lines.size() >= kLinesKept)
        m_lines.removeFirst();
    m_lines.append(line);
    emit lineAppended(line);
}
