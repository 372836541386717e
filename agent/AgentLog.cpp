#include "agent/AgentLog.h"

#include <QDateTime>

#include <cstdio>

QString AgentLog::timeStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

void AgentLog::write(const QString& text)
{
    const QByteArray line = (timeStamp() + QLatin1Char(' ') + text + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}
