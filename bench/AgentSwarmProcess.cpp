// SPDX-License-Identifier: GPL-3.0-or-later
#include "AgentSwarmProcess.h"

#include "EventWait.h"

AgentSwarmProcess::AgentSwarmProcess(const QString& program, QObject* parent)
    : QObject(parent)
    , m_program(program)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &AgentSwarmProcess::onOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this,
        [this] { m_errors += QString::fromLocal8Bit(m_process.readAllStandardError()); });
}

AgentSwarmProcess::~AgentSwarmProcess()
{
    quit();
}

bool AgentSwarmProcess::start(quint16 port, int count, int maxSeconds, const QByteArray& tlsHello)
{
    QStringList arguments { QStringLiteral("--port"), QString::number(port), QStringLiteral("--count"),
        QString::number(count), QStringLiteral("--max-seconds"), QString::number(maxSeconds) };
    if (!tlsHello.isEmpty())
        arguments << QStringLiteral("--tls-hello") << QString::fromLatin1(tlsHello);
    if (m_agentReconnect)
        arguments << QStringLiteral("--agent-reconnect") << QStringLiteral("1");
    if (m_agentKeepAlive)
        arguments << QStringLiteral("--agent-keepalive") << QStringLiteral("1");
    m_process.start(m_program, arguments);
    return m_process.waitForStarted(10000);
}

bool AgentSwarmProcess::waitReady(int timeoutMs)
{
    return EventWait::until(
               [this] { return m_ready || m_process.state() == QProcess::NotRunning; }, timeoutMs)
        && m_ready;
}

QString AgentSwarmProcess::status(int timeoutMs)
{
    if (m_process.state() != QProcess::Running)
        return QStringLiteral("(agents not running)");
    m_status.clear();
    m_process.write("status\n");
    EventWait::until([this] { return !m_status.isEmpty(); }, timeoutMs);
    return m_status;
}

qint64 AgentSwarmProcess::counter(const QString& name, int timeoutMs)
{
    const QString prefix = name + QLatin1Char('=');
    for (const QString& field : status(timeoutMs).split(QLatin1Char(' '))) {
        if (field.startsWith(prefix))
            return field.mid(prefix.size()).toLongLong();
    }
    return -1;
}

void AgentSwarmProcess::quit()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.write("quit\n");
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(15000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void AgentSwarmProcess::onOutput()
{
    m_pending += m_process.readAllStandardOutput();
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        if (line.startsWith("recv ")) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() >= 3) {
                m_lastReceived.insert(parts[1].toInt(), parts[2].toLongLong());
                ++m_receivedCount;
            }
        } else if (line == "ready") {
            m_ready = true;
        } else if (line.startsWith("status ")) {
            m_status = QString::fromLatin1(line.mid(7));
        } else if (!line.isEmpty()) {
            m_errors += QString::fromLatin1(line) + QLatin1Char('\n');
        }
    }
}
