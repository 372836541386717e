// SPDX-License-Identifier: GPL-3.0-or-later
// The Kelvarin station agent: keeps this workstation connected to the Kelvarin server.

#include "agent/AgentClient.h"
#include "agent/AgentLog.h"
#include "agent/AgentSettings.h"
#include "agent/CommandRunner.h"

#include "KelvarinVersion.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvarin-agent"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVARIN_VERSION));

    AgentSettings settings;
    switch (settings.parse(QCoreApplication::arguments())) {
    case AgentSettings::Outcome::Help:
    case AgentSettings::Outcome::Version:
        std::fputs(qPrintable(settings.message() + QLatin1Char('\n')), stdout);
        return 0;
    case AgentSettings::Outcome::Error:
        // Under the journal both lines are errors; otherwise as they always read.
        for (const QString& text : { QStringLiteral("kelvarin-agent: %1").arg(settings.message()),
                 QStringLiteral("Try 'kelvarin-agent --help'.") })
            std::fputs(JournalStream::line(JournalStream::Priority::Error, text.toStdString(), std::string(),
                           JournalStream::standardErrorIsJournal())
                           .c_str(),
                stderr);
        return 2;
    case AgentSettings::Outcome::Run:
        break;
    }
    for (const QString& warning : settings.warnings())
        AgentLog::warning(warning);

    CommandRunner runner(settings.rebootCommand(), settings.poweroffCommand(), settings.dryRun());
    AgentClient client(settings, &runner);
    client.start();
    return QCoreApplication::exec();
}
