// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The benchmark's handle on kelvarin-bench-agents: starts it, reads its reports, ends it.

#include <QHash>
#include <QObject>
#include <QProcess>
#include <QString>
#include <cstdint>

class AgentSwarmProcess : public QObject
{
    Q_OBJECT
public:
    explicit AgentSwarmProcess(const QString& program, QObject* parent = nullptr);
    ~AgentSwarmProcess() override;

    // count agents connecting to 127.0.0.1:port; the process ends itself after maxSeconds.
    // tlsHello: empty for the plain link; otherwise the agents speak TLS and send these bytes first.
    bool start(quint16 port, int count, int maxSeconds, const QByteArray& tlsHello = {});
    // The agents of the next start use the real agent's keep-alive timing.
    void setAgentKeepAlive(bool on) { m_agentKeepAlive = on; }
    // The agents of the next start reconnect as kelvarin-agent does (10 s connect limit,
    // jittered back-off) instead of at once.
    void setAgentReconnect(bool on) { m_agentReconnect = on; }
    // Every agent has been connected once (seen from the agents' side).
    bool waitReady(int timeoutMs);
    // The counters of the agents' side, e.g. "established=1000 connects=3000 refused=0 ...".
    QString status(int timeoutMs = 5000);
    // One counter of the status line (e.g. "connects"), -1 when it could not be read.
    qint64 counter(const QString& name, int timeoutMs = 5000);
    // Asks it to end, waits, and kills it only if it does not.
    void quit();

    // When agent index last received bytes (CLOCK_MONOTONIC ns), -1 when never.
    std::int64_t lastReceivedNs(int index) const { return m_lastReceived.value(index, -1); }
    qint64 receivedCount() const { return m_receivedCount; }
    QString errors() const { return m_errors; }

private:
    void onOutput();

    QString m_program;
    QProcess m_process;
    QByteArray m_pending;
    bool m_ready = false;
    bool m_agentKeepAlive = false;
    bool m_agentReconnect = false;
    QString m_status;
    QHash<int, std::int64_t> m_lastReceived;
    qint64 m_receivedCount = 0;
    QString m_errors;
};
