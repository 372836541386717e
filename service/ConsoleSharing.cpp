// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/ConsoleSharing.h"

#include "core/CoreError.h"
#include "core/EventLog.h"
#include "core/OncePerTurn.h"
#include "core/Protocol.h"
#include "core/StationCommand.h"
#include "data/ConsolePresence.h"
#include "data/Database.h"
#include "data/PresenceWriter.h"
#include "data/RegisterNotifier.h"
#include "data/ServerProbe.h"
#include "data/ServerStallGuard.h"
#include "data/StationRegister.h"
#include "net/AgentDirectory.h"
#include "net/LanInterfaces.h"
#include "service/ConsoleAgentLink.h"
#include "service/ConsoleWake.h"

#include <QSysInfo>
#include <QTimer>

namespace {

// How long a MAC request made for another console waits for the agent's reply, inside the asker's wait.
constexpr int kMacReplyWaitMs = CommandRelay::kAnswerTimeoutMs - 500;
// How often waiting commands are looked for in the register besides the notifications.
constexpr int kLookIntervalMs = 200;

ConsolePresence presence(const QString& id)
{
    return ConsolePresence(Database::connection(), id);
}

CommandRelay relay(const QString& id)
{
    return CommandRelay(Database::connection(), id);
}

} // namespace

ConsoleSharing::ConsoleSharing(const Console& console, QObject* parent)
    : QObject(parent)
    , m_console(console)
    , m_id(ConsolePresence::newConsoleId())
    , m_notifier(new RegisterNotifier(this))
    , m_presenceWriter(new PresenceWriter([this] { return presence(m_id); }, this))
    , m_heartbeat(new QTimer(this))
    , m_look(new QTimer(this))
    // A storm at another console notifies once per agent; the holders are read once for all the
    // notifications of a turn.
    , m_refreshElsewhere(new OncePerTurn([this] { refreshElsewhere(); }, this))
{
    // A stalled path to the server fails the statement in progress instead of freezing the window.
    new ServerStallGuard(this);
    m_heartbeat->setInterval(ConsolePresence::kHeartbeatMs);
    connect(m_heartbeat, &QTimer::timeout, this, &ConsoleSharing::tick);
    m_look->setInterval(kLookIntervalMs);
    connect(m_look, &QTimer::timeout, this, &ConsoleSharing::lookForAnswers);
    connect(m_notifier, &RegisterNotifier::registerChanged, this, [this](const QString& table, bool byThis) {
        if (byThis)
            return; // the register's own signals already told this console
        // The register tells every window, as it does for this console's own changes.
        if (table != QLatin1String("presencas"))
            m_console.stationRegister->takeChangeElsewhere(table);
    });
    // Coalesced to one per turn, naming the stations whose presence changed.
    connect(m_notifier, &RegisterNotifier::presenceChanged, this, [this](const QSet<int>& cods, bool all) {
        if (all)
            m_refreshElsewhere->request();
        else
            refreshElsewhereOf(cods);
    });
    connect(m_notifier, &RegisterNotifier::commandPosted, this, [this](const QString& console) {
        if (console == m_id)
            takeCommands();
    });
    connect(m_notifier, &RegisterNotifier::commandAnswered, this, [this](const QString& console) {
        if (console == m_id)
            lookForAnswers();
    });
    AgentDirectory* directory = m_console.directory;
    // Written together at the end of the turn: a storm of agents costs a statement a turn.
    connect(directory, &AgentDirectory::presenceChanged, m_presenceWriter, &PresenceWriter::setAgent);
    // Published again in full once the server is back.
    connect(m_presenceWriter, &PresenceWriter::failed, this, [this] { setConnected(false); });
    connect(directory, &AgentDirectory::presenceReset, this, &ConsoleSharing::publishPresence);
}

ConsoleSharing::~ConsoleSharing()
{
    m_presenceWriter->discard();
    if (!m_connected)
        return;
    try {
        presence(m_id).withdraw();
    } catch (const CoreError&) {
        // The others let this console's entry expire.
    }
}

void ConsoleSharing::start()
{
    reconnect();
    m_heartbeat->start();
}

QStringList ConsoleSharing::localSubnets()
{
    QStringList subnets;
    for (const LanInterface& interface : LanInterfaces::list()) {
        for (const LanAddress& lan : interface.addresses) {
            if (lan.address.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            const quint32 mask = lan.prefixLength == 0 ? 0 : ~quint32(0) << (32 - lan.prefixLength);
            subnets.append(QStringLiteral("%1/%2")
                               .arg(QHostAddress(lan.address.toIPv4Address() & mask).toString())
                               .arg(lan.prefixLength));
        }
    }
    return subnets;
}

void ConsoleSharing::setConnected(bool connected)
{
    if (m_connected == connected)
        return;
    m_connected = connected;
    emit connectionChanged(connected);
}

void ConsoleSharing::reconnect()
{
    try {
        // A new connection has a driver of its own: listen again, enter again, and catch up on what
        // changed meanwhile.
        const bool first = !m_joined;
        const bool reopened = Database::ensureOpen(m_console.databaseFolder) || !m_notifier->isAttached();
        if (reopened && !m_notifier->attach(Database::connection()))
            throw CoreError(m_notifier->error());
        presence(m_id).announce(QSysInfo::machineHostName(), localSubnets());
        m_joined = true;
        setConnected(true);
        publishPresence();
        // The first list is the console's own start-up's; after a reconnect it is read again.
        if (reopened && !first)
            m_console.stationRegister->takeChangeElsewhere(QStringLiteral("estacoes"));
        refreshElsewhere();
        takeCommands();
    } catch (const CoreError&) {
        setConnected(false);
    }
}

void ConsoleSharing::tick()
{
    if (!m_connected || !Database::serverAnswers()) {
        setConnected(false);
        // Asked off the window's thread first: a connection attempt on a stalled path waits for its
        // whole connect timeout.
        if (!m_probing) {
            m_probing = true;
            ServerProbe::ask(m_console.databaseFolder, this, [this](bool answered) {
                m_probing = false;
                if (answered && !m_connected)
                    reconnect();
            });
        }
        return;
    }
    try {
        const ConsolePresence self = presence(m_id);
        if (!self.heartbeat()) {
            // Taken as gone while it could not reach the server: enter again with every agent.
            self.announce(QSysInfo::machineHostName(), localSubnets());
            publishPresence();
        }
        if (self.expireGone() > 0)
            refreshElsewhere();
        takeCommands(); // a notification missed while busy is caught here
    } catch (const CoreError&) {
        setConnected(false);
    }
}

void ConsoleSharing::publishPresence()
{
    if (!m_connected)
        return;
    // The whole set replaces whatever single changes were still queued.
    m_presenceWriter->discard();
    try {
        presence(m_id).setAgents(m_console.presentHere ? m_console.presentHere() : QSet<int>());
    } catch (const CoreError&) {
        setConnected(false);
    }
}

void ConsoleSharing::refreshElsewhere()
{
    try {
        const ConsolePresence self = presence(m_id);
        m_holders = self.agentHolders();
    } catch (const CoreError&) {
        setConnected(false);
        return;
    }
    QSet<int> elsewhere;
    for (auto it = m_holders.cbegin(); it != m_holders.cend();) {
        if (it.value() == m_id) {
            it = m_holders.erase(it);
            continue;
        }
        elsewhere.insert(it.key());
        ++it;
    }
    emit elsewhereChanged(elsewhere);
}

void ConsoleSharing::refreshElsewhereOf(const QSet<int>& cods)
{
    QHash<int, QString> holders;
    try {
        holders = presence(m_id).agentHoldersOf(cods);
    } catch (const CoreError&) {
        setConnected(false);
        return;
    }
    for (int cod : cods) {
        const QString holder = holders.value(cod);
        if (holder.isEmpty() || holder == m_id)
            m_holders.remove(cod);
        else
            m_holders.insert(cod, holder);
    }
    QSet<int> elsewhere;
    elsewhere.reserve(m_holders.size());
    for (auto it = m_holders.cbegin(); it != m_holders.cend(); ++it)
        elsewhere.insert(it.key());
    emit elsewhereChanged(elsewhere);
}

QString ConsoleSharing::holderElsewhere(int cod) const
{
    return m_holders.value(cod);
}

QHash<QString, QStringList> ConsoleSharing::liveConsoles() const
{
    QHash<QString, QStringList> live;
    try {
        live = presence(m_id).liveConsoles();
    } catch (const CoreError&) {
        return {};
    }
    live.remove(m_id);
    return live;
}

QString ConsoleSharing::consoleForAddress(const QString& ip) const
{
    // Asked at the click: the consoles alive now, not at the last heartbeat.
    return consoleForAddress(ip, liveConsoles());
}

QString ConsoleSharing::consoleForAddress(const QString& ip, const QHash<QString, QStringList>& live) const
{
    const QHostAddress address(ip);
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return QString();
    auto holds = [&](const QStringList& subnets) {
        for (const QString& subnet : subnets) {
            const QHostAddress network(subnet.section(QLatin1Char('/'), 0, 0));
            bool ok = false;
            const int prefix = subnet.section(QLatin1Char('/'), 1).toInt(&ok);
            if (ok && LanInterfaces::sameSubnet(address, network, prefix))
                return true;
        }
        return false;
    };
    if (holds(localSubnets()))
        return QString();
    for (auto it = live.cbegin(); it != live.cend(); ++it) {
        if (it.key() != m_id && holds(it.value()))
            return it.key();
    }
    return QString();
}

QString ConsoleSharing::nameOf(const QString& console) const
{
    try {
        const QString name = presence(m_id).nameOf(console);
        if (!name.isEmpty())
            return name;
    } catch (const CoreError&) {
    }
    return console;
}

void ConsoleSharing::post(const QString& destino, int cod, const QByteArray& command, Answered answered)
{
    RoutedCommand posted;
    posted.origem = m_id;
    posted.destino = destino;
    posted.cod = cod;
    posted.comando = QString::fromLatin1(command);
    posted.estado = QString::fromLatin1(CommandRelay::kPending);
    try {
        posted.id = relay(m_id).post(destino, cod, posted.comando);
    } catch (const CoreError& error) {
        // Never posted: nothing can be done with it, and the operator is told why.
        setConnected(false);
        posted.estado = QString::fromLatin1(CommandRelay::kFailed);
        posted.resposta = error.text();
        QTimer::singleShot(0, this, [answered, posted] { answered(posted); });
        return;
    }
    const qint64 id = posted.id;
    m_waiting.insert(id, { posted, std::move(answered) });
    // Each command has its own wait from its post; a selection's are posted in one go, so their waits
    // run side by side and end together.
    QTimer::singleShot(CommandRelay::kAnswerTimeoutMs, this, [this, id] { giveUp(id); });
    if (!m_look->isActive())
        m_look->start();
}

void ConsoleSharing::lookForAnswers()
{
    if (m_waiting.isEmpty()) {
        m_look->stop();
        return;
    }
    QList<Waiting> done;
    try {
        const CommandRelay asker = relay(m_id);
        for (auto it = m_waiting.begin(); it != m_waiting.end();) {
            const std::optional<RoutedCommand> now = asker.find(it.key());
            if (now && CommandRelay::isAnswer(now->estado)) {
                done.append({ *now, std::move(it->answered) });
                it = m_waiting.erase(it);
            } else {
                // Remembered: a command the other console took may have been carried out even when
                // its answer never comes.
                if (now && now->estado == QLatin1String(CommandRelay::kTaken))
                    it->command.estado = now->estado;
                ++it;
            }
        }
    } catch (const CoreError&) {
        // A look that cannot reach the server is no answer: the waits go on and end as timed out
        // unless it comes back in time, and the command's own expiry keeps the other console from
        // carrying it out after that.
    }
    if (m_waiting.isEmpty())
        m_look->stop();
    // Called after the bookkeeping: an answer's handler may post again.
    for (const Waiting& waiting : done)
        waiting.answered(waiting.command);
}

void ConsoleSharing::giveUp(qint64 id)
{
    const auto found = m_waiting.find(id);
    if (found == m_waiting.end())
        return;
    Waiting waiting = std::move(*found);
    m_waiting.erase(found);
    if (m_waiting.isEmpty())
        m_look->stop();
    RoutedCommand result = waiting.command;
    const bool taken = result.estado == QLatin1String(CommandRelay::kTaken);
    result.estado = QString::fromLatin1(CommandRelay::kTimedOut);
    // Not taken in time: given up, so it is never carried out late (and past its asking time plus the
    // wait the other console refuses it anyway, should the server be out of reach now). Taken but not
    // answered: the other console may have done it, and the operator is told so. Answered meanwhile:
    // the answer.
    bool abandoned = false;
    try {
        const CommandRelay asker = relay(m_id);
        abandoned = asker.abandon(id);
        if (!abandoned) {
            const std::optional<RoutedCommand> now = asker.find(id);
            if (now && CommandRelay::isAnswer(now->estado)) {
                waiting.answered(*now);
                return;
            }
        }
    } catch (const CoreError&) {
        abandoned = !taken;
    }
    if (!abandoned && taken)
        result.resposta = CommandRelay::unconfirmedText(nameOf(result.destino));
    waiting.answered(result);
}

void ConsoleSharing::takeCommands()
{
    if (!m_connected)
        return;
    QVector<RoutedCommand> commands;
    try {
        commands = relay(m_id).takePending();
    } catch (const CoreError&) {
        setConnected(false);
        return;
    }
    for (const RoutedCommand& command : commands)
        carryOut(command);
}

void ConsoleSharing::answer(qint64 id, const char* estado, const QString& resposta)
{
    try {
        relay(m_id).answer(id, QString::fromLatin1(estado), resposta);
    } catch (const CoreError&) {
        setConnected(false);
    }
}

void ConsoleSharing::carryOut(const RoutedCommand& command)
{
    const StationCommand* known = StationCommand::byWord(command.comando);
    if (!known || !known->routable) {
        answer(
            command.id, CommandRelay::kRefused, QStringLiteral("comando desconhecido: ") + command.comando);
        return;
    }
    // Looked up by its key among the stations this console lists, not by reading the register.
    const std::optional<Station> station
        = m_console.stationOf ? m_console.stationOf(command.cod) : std::optional<Station>();
    if (!station) {
        answer(command.id, CommandRelay::kRefused, QStringLiteral("a estação não está no cadastro"));
        return;
    }
    const QString asker = nameOf(command.origem);
    const QString askedBy = QStringLiteral(" (pedido pelo console ") + asker + QLatin1Char(')');

    if (known->id == StationCommand::Ligar) {
        // As this console's own Ligar: its LANs, its relay agents; the log line names who asked.
        ConsoleWake::Outcome outcome;
        try {
            outcome = m_console.wake->wake({ *station }, { station->nome + askedBy }).first();
        } catch (const CoreError& error) {
            answer(command.id, CommandRelay::kFailed, error.text());
            return;
        }
        switch (outcome.result) {
        case ConsoleWake::Result::Sent:
        case ConsoleWake::Result::Relayed:
            answer(command.id, CommandRelay::kSent, outcome.via);
            break;
        case ConsoleWake::Result::NoAgent:
            answer(command.id, CommandRelay::kNoAgent, outcome.subnet);
            break;
        case ConsoleWake::Result::NoMac:
            answer(command.id, CommandRelay::kRefused,
                QStringLiteral("a estação não tem Mac Adress cadastrado"));
            break;
        case ConsoleWake::Result::Failed:
            answer(command.id, CommandRelay::kFailed, QStringLiteral("o pacote mágico não foi enviado"));
            break;
        }
        return;
    }
    const bool capMac = known->id == StationCommand::CapturarMac;
    if (capMac && (m_macFor.contains(station->cod) || m_macAnswered.contains(station->cod))) {
        answer(command.id, CommandRelay::kRefused, QStringLiteral("já há uma captura em andamento"));
        return;
    }
    if (m_console.link->sendTo(*station, known->bytes()) == 0) {
        answer(command.id, CommandRelay::kNoAgent);
        return;
    }
    m_console.log->append(
        known->logText() + EventLog::stamp() + QStringLiteral(" - ") + station->nome + askedBy);
    if (!capMac) {
        answer(command.id, CommandRelay::kSent);
        return;
    }
    // The asker waits less than the agent's reply time: it is told in time, and the capture's own
    // end, when it comes, is swallowed here rather than shown to this console's operator.
    const int cod = station->cod;
    const qint64 id = command.id;
    m_macFor.insert(cod, id);
    QTimer::singleShot(kMacReplyWaitMs, this, [this, cod, id] {
        if (m_macFor.value(cod) != id)
            return;
        m_macFor.remove(cod);
        m_macAnswered.insert(cod);
        answer(id, CommandRelay::kFailed, QStringLiteral("o agente não respondeu"));
    });
}

bool ConsoleSharing::takeMacFailure(const Station& station)
{
    if (m_macAnswered.remove(station.cod))
        return true;
    const auto found = m_macFor.constFind(station.cod);
    if (found == m_macFor.cend())
        return false;
    const qint64 id = *found;
    m_macFor.erase(found);
    answer(id, CommandRelay::kFailed, QStringLiteral("o agente não informou o Mac Adress"));
    return true;
}

bool ConsoleSharing::takeMacReply(const Station& station, const QString& mac)
{
    if (m_macAnswered.remove(station.cod))
        return true; // too late: the asker was already told it failed
    const auto found = m_macFor.constFind(station.cod);
    if (found == m_macFor.cend())
        return false;
    const qint64 id = *found;
    m_macFor.erase(found);
    try {
        const StationRegister::MacResult result = m_console.stationRegister->setMac(station.cod, mac);
        switch (result.kind) {
        case StationRegister::MacResult::Stored:
            answer(id, CommandRelay::kMacStored, result.mac);
            break;
        case StationRegister::MacResult::Unusable:
            answer(id, CommandRelay::kRefused,
                QStringLiteral("a estação não informou um Mac Adress utilizável (%1)").arg(result.mac));
            break;
        case StationRegister::MacResult::HeldByOther:
            answer(id, CommandRelay::kRefused,
                QStringLiteral("o Mac Adress %1 já está cadastrado na estação %2")
                    .arg(result.mac, result.holder.nome));
            break;
        case StationRegister::MacResult::NoStation:
            answer(id, CommandRelay::kRefused, QStringLiteral("a estação não está mais cadastrada"));
            break;
        }
    } catch (const CoreError& error) {
        answer(id, CommandRelay::kFailed, error.text());
    }
    return true;
}
