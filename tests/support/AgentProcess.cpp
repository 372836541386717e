// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/AgentProcess.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

AgentProcess::AgentProcess(
    const QString& source, quint16 port, const QStringList& extraArguments, bool dryRun, QObject* parent)
    : QObject(parent)
    , m_source(source)
    , m_port(port)
    , m_extraArguments(extraArguments)
    , m_dryRun(dryRun)
{
    m_process.setProgram(program());
    connect(&m_process, &QProcess::readyReadStandardError, this, &AgentProcess::collect);
    // stdout stays unread on purpose: the agent writes nothing there while it runs.
    m_process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
}

AgentProcess::~AgentProcess()
{
    stop();
    if (QTest::currentTestFailed())
        qInfo().noquote() << "log of the agent from" << m_source << ":\n" << log();
}

QString AgentProcess::program()
{
    return QStringLiteral(KELVARIN_BIN_DIR "/kelvarin-agent");
}

QStringList AgentProcess::arguments() const
{
    QStringList arguments { QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
        QString::number(m_port), QStringLiteral("--bind"), m_source, QStringLiteral("--config"),
        m_dir.filePath(QStringLiteral("agent.conf")) };
    if (m_dryRun)
        arguments.append(QStringLiteral("--dry-run"));
    return arguments + m_extraArguments;
}

bool AgentProcess::start()
{
    QFile config(m_dir.filePath(QStringLiteral("agent.conf")));
    if (!m_dir.isValid() || !config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    config.close();
    m_process.setArguments(arguments());
    m_process.start();
    return m_process.waitForStarted(kDefaultTimeoutMs);
}

void AgentProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    collect();
}

void AgentProcess::collect()
{
    m_stderr += m_process.readAllStandardError();
}

QString AgentProcess::log() const
{
    return QString::fromLocal8Bit(m_stderr);
}

int AgentProcess::count(const QString& text) const
{
    return int(log().count(text));
}

bool AgentProcess::waitForCount(const QString& text, int times, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (count(text) < times) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

QStringList AgentProcess::lines(const QString& text) const
{
    QStringList found;
    for (const QString& line : log().split(QLatin1Char('\n'))) {
        if (line.contains(text))
            found.append(line);
    }
    return found;
}

QList<qint64> AgentProcess::lineTimes(const QString& text) const
{
    QList<qint64> times;
    for (const QString& line : lines(text)) {
        const QDateTime stamp
            = QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        if (stamp.isValid())
            times.append(stamp.toMSecsSinceEpoch());
    }
    return times;
}

QList<int> AgentProcess::retryDelaysMs() const
{
    static const QRegularExpression pattern(QStringLiteral("retrying in (\\d+\\.\\d+) s"));
    QList<int> delays;
    QRegularExpressionMatchIterator it = pattern.globalMatch(log());
    while (it.hasNext())
        delays.append(qRound(it.next().captured(1).toDouble() * 1000));
    return delays;
}
