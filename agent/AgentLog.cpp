// SPDX-License-Identifier: GPL-3.0-or-later
#include "agent/AgentLog.h"

#include "agent/common/LogText.h"

#include <QDateTime>

#include <cstdio>

QString AgentLog::timeStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

void AgentLog::write(const QString& text, Priority priority)
{
    // Whatever a configuration or a server put into it, one event is one line of a bounded length.
    const std::string cut = LogText::line(text.toStdString());
    const bool journal = JournalStream::standardErrorIsJournal();
    const std::string line
        = JournalStream::line(priority, cut, journal ? std::string() : timeStamp().toStdString(), journal);
    // The local encoding, as the lines always went out.
    const QByteArray bytes = QString::fromStdString(line).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}
