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
        std::fputs(
            qPrintable(
                QStringLiteral("kelvarin-agent: %1\nTry 'kelvarin-agent --help'.\n").arg(settings.message())),
            stderr);
        return 2;
    case AgentSettings::Outcome::Run:
        break;
    }
    for (const QString& warning : settings.warnings())
        AgentLog::write(warning);

    CommandRunner runner(settings.rebootCommand(), settings.poweroffCommand(), settings.dryRun());
    AgentClient client(settings, &runner);
    client.start();
    return QCoreApplication::exec();
}
