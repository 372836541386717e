// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A real kelvarin-agent process for tests: connects from its own 127.x.y.z, its time-stamped log collected
// and searchable.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class AgentProcess : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutMs = 20000;

    // source: the local address the agent connects from (--bind). The agent gets
    // --server 127.0.0.1 --port port, an empty config file of its own, --dry-run unless
    // dryRun is false, then extraArguments.
    AgentProcess(const QString& source, quint16 port, const QStringList& extraArguments = {},
        bool dryRun = true, QObject* parent = nullptr);
    // Ends the process; when the running test has failed, prints its log first.
    ~AgentProcess() override;

    static QString program();

    // True once the process runs.
    bool start();
    // Terminates the process (killed if it does not end) and waits for it.
    void stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    QString source() const { return m_source; }
    QStringList arguments() const;
    // Everything it wrote to standard error so far.
    QString log() const;
    int count(const QString& text) const;
    // Runs the event loop until the log holds text at least times times.
    bool waitForCount(const QString& text, int times, int timeoutMs = kDefaultTimeoutMs);
    bool waitForLog(const QString& text, int timeoutMs = kDefaultTimeoutMs)
    {
        return waitForCount(text, 1, timeoutMs);
    }
    // Log lines holding text, in order.
    QStringList lines(const QString& text) const;
    // The agent's own time stamps (ms since the epoch) of the lines holding text.
    QList<qint64> lineTimes(const QString& text) const;
    // The delays of its "retrying in X s" lines, in ms, in order.
    QList<int> retryDelaysMs() const;

    QProcess* process() { return &m_process; }

private:
    void collect();

    QString m_source;
    quint16 m_port;
    QStringList m_extraArguments;
    bool m_dryRun;
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_stderr;
};
