// SPDX-License-Identifier: GPL-3.0-or-later
#include "agent/CommandRunner.h"

#include "agent/AgentLog.h"

#include <QProcess>

#include <chrono>

namespace {

// For the log only: how the split command line reads back.
QString displayed(const QStringList& commandLine)
{
    QStringList parts;
    for (const QString& part : commandLine) {
        if (part.isEmpty() || part.contains(QLatin1Char(' ')) || part.contains(QLatin1Char('"')))
            parts.append(QLatin1Char('"') + QString(part).replace(QLatin1String("\""), QLatin1String("\\\""))
                + QLatin1Char('"'));
        else
            parts.append(part);
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace

CommandRunner::CommandRunner(
    const QString& rebootCommand, const QString& poweroffCommand, bool dryRun, Starter starter, Clock clock)
    : m_reboot(QProcess::splitCommand(rebootCommand))
    , m_poweroff(QProcess::splitCommand(poweroffCommand))
    , m_dryRun(dryRun)
    , m_starter(std::move(starter))
    , m_clock(std::move(clock))
{
    if (!m_clock) {
        m_clock = [] {
            return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                              .count());
        };
    }
    if (!m_starter) {
        m_starter = [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        };
    }
}

QStringList CommandRunner::commandLine(AgentCommandRecognizer::Command command) const
{
    switch (command) {
    case AgentCommandRecognizer::Command::Reiniciar:
        return m_reboot;
    case AgentCommandRecognizer::Command::Desligar:
        return m_poweroff;
    case AgentCommandRecognizer::Command::CapMac:
    case AgentCommandRecognizer::Command::Ligar:
        break;
    }
    return {};
}

bool CommandRunner::run(AgentCommandRecognizer::Command command)
{
    if (command == AgentCommandRecognizer::Command::CapMac
        || command == AgentCommandRecognizer::Command::Ligar)
        return false;

    const QString name = QString::fromLatin1(AgentCommandRecognizer::commandText(command));
    const QStringList line = commandLine(command);
    if (line.isEmpty()) {
        AgentLog::warning(QStringLiteral("command %1: no command configured, ignored").arg(name));
        return false;
    }
    if (m_dryRun) {
        AgentLog::write(QStringLiteral("command %1: would run: %2").arg(name, displayed(line)));
        return true;
    }
    const qint64 now = m_clock();
    switch (m_gate.admit(now)) {
    case PowerCommandGate::Verdict::Run:
        break;
    case PowerCommandGate::Verdict::IgnoredFirst:
        AgentLog::write(QStringLiteral("command %1: ignored, a restart or shut-down is already under way; "
                                       "those that come in the next %2 s are ignored too")
                            .arg(name)
                            .arg((m_gate.quietLeftMs(now) + 999) / 1000));
        return false;
    case PowerCommandGate::Verdict::Ignored:
        return false;
    }
    AgentLog::write(QStringLiteral("command %1: running: %2").arg(name, displayed(line)));
    const bool started = m_starter(line.first(), line.mid(1));
    if (!started) {
        AgentLog::error(QStringLiteral("command %1: could not start %2").arg(name, line.first()));
        m_gate.forget(); // nothing is under way: the next one may try again
    }
    return started;
}
