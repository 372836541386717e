// SPDX-License-Identifier: GPL-3.0-or-later
#include "agent/AgentLog.h"

#include "agent/common/LogText.h"

#include <QDateTime>

#include <cstdio>

QString AgentLog::timeStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

void AgentLog::write(const QString& text)
{
    // Whatever a configuration or a server put into it, one event is one line of a bounded length.
    const std::string cut = LogText::line(text.toStdString());
    const QByteArray line
        = (timeStamp() + QLatin1Char(' ') + QString::fromStdString(cut) + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}
