// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs the configured restart or shut-down program, with no shell and nothing from the network in it.

#include "agent/AgentCommandRecognizer.h"
#include "agent/common/PowerCommandGate.h"

#include <QString>
#include <QStringList>
#include <functional>

class CommandRunner
{
public:
    // Starts program with arguments detached; returns whether it started. Injected by tests.
    using Starter = std::function<bool(const QString& program, const QStringList& arguments)>;
    // Milliseconds of a clock that only goes forward. Injected by tests.
    using Clock = std::function<qint64()>;

    // The command texts are split like a command line (QProcess::splitCommand: blanks
    // separate, double quotes group). An empty text means the command is ignored.
    CommandRunner(const QString& rebootCommand, const QString& poweroffCommand, bool dryRun,
        Starter starter = {}, Clock clock = {});

    // Reiniciar and Desligar run their program (or only log it in a dry run, each as it comes).
    // A program is started at most once in PowerCommandGate::kQuietMs: the rest are ignored,
    // the first of them with a line. Returns whether it was started, or would have been. CapMac and Ligar are
    // no programs: false.
    bool run(AgentCommandRecognizer::Command command);

    // The program and arguments a command would run; empty when none is configured.
    QStringList commandLine(AgentCommandRecognizer::Command command) const;
    bool isDryRun() const { return m_dryRun; }

private:
    QStringList m_reboot;
    QStringList m_poweroff;
    bool m_dryRun;
    Starter m_starter;
    Clock m_clock;
    PowerCommandGate m_gate;
};
