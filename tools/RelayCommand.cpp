// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/RelayCommand.h"

#include "core/CoreError.h"
#include "core/StationCommand.h"
#include "data/CommandRelay.h"
#include "data/ConsolePresence.h"
#include "data/Database.h"
#include "data/StationStore.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QSysInfo>
#include <QThread>
#include <algorithm>
#include <optional>

namespace {

// How often the answers are looked for while they are awaited.
constexpr int kLookIntervalMs = 100;

StationCommand::Id commandOf(CommandSocketRequest::Action action)
{
    switch (action) {
    case CommandSocketRequest::Action::Desligar:
        return StationCommand::Desligar;
    case CommandSocketRequest::Action::CapturarMac:
        return StationCommand::CapturarMac;
    default:
        return StationCommand::Reiniciar;
    }
}

QList<Station> targetsOf(
    const CommandSocketRequest& request, const QVector<Station>& active, QStringList& unknown)
{
    QList<Station> stations;
    auto add = [&stations](const Station& station) {
        if (std::none_of(
                stations.cbegin(), stations.cend(), [&](const Station& s) { return s.cod == station.cod; }))
            stations.append(station);
    };
    switch (request.target) {
    case CommandSocketRequest::Target::Names:
        for (const QString& name : request.names) {
            auto found = std::find_if(active.cbegin(), active.cend(),
                [&](const Station& station) { return StationStore::sameText(station.nome, name); });
            if (found == active.cend())
                unknown.append(name);
            else
                add(*found);
        }
        break;
    case CommandSocketRequest::Target::Room:
        for (const Station& station : active) {
            if (station.sala.trimmed().compare(request.sala.trimmed(), Qt::CaseInsensitive) == 0)
                add(station);
        }
        break;
    case CommandSocketRequest::Target::All:
        for (const Station& station : active)
            add(station);
        break;
    }
    return stations;
}

// The outcome a routed answer is, as the console service tells it to its own operator.
StationOutcome outcomeOf(const Station& station, const QString& console, const RoutedCommand& answer)
{
    StationOutcome outcome;
    outcome.station = station;
    outcome.console = console;
    const QString& estado = answer.estado;
    outcome.detail = answer.resposta;
    if (estado == QLatin1String(CommandRelay::kSent))
        outcome.result = StationOutcome::Result::Routed;
    else if (estado == QLatin1String(CommandRelay::kMacStored))
        outcome.result = StationOutcome::Result::MacStored;
    else if (estado == QLatin1String(CommandRelay::kNoAgent))
        outcome.result = StationOutcome::Result::NoAgent;
    else if (estado == QLatin1String(CommandRelay::kRefused))
        outcome.result = StationOutcome::Result::Refused;
    else if (estado == QLatin1String(CommandRelay::kTimedOut))
        outcome.result = StationOutcome::Result::TimedOut;
    else
        outcome.result = StationOutcome::Result::Failed;
    return outcome;
}

} // namespace

RelayCommand::Result RelayCommand::run(const CommandSocketRequest& request)
{
    Result result;
    const QSqlDatabase db = Database::connection();
    const QList<Station> stations = targetsOf(request, StationStore().activeStations(), result.unknown);
    if (!result.unknown.isEmpty())
        return result;
    if (stations.isEmpty()) {
        result.noStations = true;
        return result;
    }
    const QString id = ConsolePresence::newConsoleId();
    const ConsolePresence self(db, id);
    const QHash<QString, QStringList> live = self.liveConsoles();
    if (live.isEmpty()) {
        result.noConsole = true;
        return result;
    }
    const QHash<int, QString> holders = self.agentHolders();
    auto nameOf = [&](const QString& console) {
        const QString name = self.nameOf(console);
        return name.isEmpty() ? console : name;
    };

    if (request.action == CommandSocketRequest::Action::Estado) {
        for (const Station& station : stations) {
            CommandSocketReply::Line line;
            line.nome = station.nome;
            line.ok = true;
            const QString holder = holders.value(station.cod);
            line.texto = holder.isEmpty() ? QStringLiteral("sem agente em nenhum console")
                                          : QStringLiteral("agente conectado ao console ") + nameOf(holder);
            result.lines.append(line);
        }
        return result;
    }

    // Entered as a caller while its requests wait: a console carries out only what a live console
    // asked, and leaves the rest to expire. It lists no subnet and holds no agent, so no console ever
    // hands it anything.
    self.announce(QStringLiteral("kelvarin-banco em %1").arg(QSysInfo::machineHostName()), {});
    const CommandRelay relay(db, id);
    const StationCommand& command = StationCommand::of(commandOf(request.action));
    struct Asked
    {
        qint64 id = 0;
        QString holder;
        std::optional<StationOutcome> outcome;
    };
    QList<Asked> asked;
    asked.reserve(stations.size());
    try {
        for (const Station& station : stations) {
            Asked one;
            one.holder = holders.value(station.cod);
            if (one.holder.isEmpty()) {
                StationOutcome none;
                none.station = station;
                none.result = StationOutcome::Result::NoAgent;
                one.outcome = none;
            } else {
                one.id = relay.post(one.holder, station.cod, QString::fromLatin1(command.bytes()));
            }
            asked.append(one);
        }
        // One wait for all of them, from the last post, as a console's selection has.
        QElapsedTimer sinceHeartbeat;
        sinceHeartbeat.start();
        const QDeadlineTimer deadline(CommandRelay::kAnswerTimeoutMs);
        for (;;) {
            bool waiting = false;
            for (int i = 0; i < asked.size(); ++i) {
                Asked& one = asked[i];
                if (one.outcome)
                    continue;
                const std::optional<RoutedCommand> now = relay.find(one.id);
                if (now && CommandRelay::isAnswer(now->estado))
                    one.outcome = outcomeOf(stations.at(i), nameOf(one.holder), *now);
                else
                    waiting = true;
            }
            if (!waiting || deadline.hasExpired())
                break;
            if (sinceHeartbeat.elapsed() >= ConsolePresence::kHeartbeatMs) {
                self.heartbeat();
                sinceHeartbeat.restart();
            }
            QThread::msleep(kLookIntervalMs);
        }
        // What is still waiting is given up, so no console carries it out after the tool said it timed
        // out; what was taken meanwhile may have been carried out, and is said so.
        for (int i = 0; i < asked.size(); ++i) {
            Asked& one = asked[i];
            if (one.outcome)
                continue;
            RoutedCommand late;
            late.estado = QString::fromLatin1(CommandRelay::kTimedOut);
            if (!relay.abandon(one.id)) {
                const std::optional<RoutedCommand> now = relay.find(one.id);
                if (now && CommandRelay::isAnswer(now->estado))
                    late = *now;
                else
                    late.resposta = CommandRelay::unconfirmedText(nameOf(one.holder));
            }
            one.outcome = outcomeOf(stations.at(i), nameOf(one.holder), late);
        }
    } catch (const CoreError&) {
        try {
            self.withdraw();
        } catch (const CoreError&) {
        }
        throw;
    }
    self.withdraw();
    for (const Asked& one : asked)
        result.lines.append(CommandSocketReply::lineOf(request.action, *one.outcome));
    return result;
}
