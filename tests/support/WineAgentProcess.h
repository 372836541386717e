// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Windows agent running under Wine in a console, its standard error collected and searchable.

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

class WinePrefix;

class WineAgentProcess : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutMs = 30000;

    WineAgentProcess(WinePrefix& prefix, const QStringList& arguments, QObject* parent = nullptr);
    // Ends it; when the running test has failed, prints its log first.
    ~WineAgentProcess() override;

    bool start();
    void stop();
    // Runs the event loop until it has ended; its exit code, -1 when it did not end in time.
    int waitForExit(int timeoutMs = kDefaultTimeoutMs);
    QString log() const { return QString::fromLocal8Bit(m_stderr); }
    int count(const QString& text) const;
    bool waitForCount(const QString& text, int times, int timeoutMs = kDefaultTimeoutMs);
    bool waitForLog(const QString& text, int timeoutMs = kDefaultTimeoutMs)
    {
        return waitForCount(text, 1, timeoutMs);
    }

private:
    WinePrefix& m_prefix;
    QStringList m_arguments;
    QProcess m_process;
    QByteArray m_stderr;
};
