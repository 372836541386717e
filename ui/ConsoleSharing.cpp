#include "ui/ConsoleSharing.h"

#include "core/CoreError.h"
#include "core/EventLog.h"
#include "core/Protocol.h"
#include "data/ConsolePresence.h"
#include "data/Database.h"
#include "data/RegisterNotifier.h"
#include "data/ServerProbe.h"
#include "data/ServerStallGuard.h"
#include "data/StationRegister.h"
#include "net/AgentConnection.h"
#include "net/AgentDirectory.h"
#include "net/LanInterfaces.h"
#include "ui/ConsoleWake.h"
#include "ui/KelvarinApplication.h"
#include "ui/TfrmInicial.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSysInfo>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>

namespace {

// How long a MAC request made for another console waits for the agent's reply, inside the asker's wait.
constexpr int kMacReplyWaitMs = CommandRelay::kAnswerTimeoutMs - 500;

ConsolePresence presence(const QString& id)
{
    return ConsolePresence(Database::connection(), id);
}

CommandRelay relay(const QString& id)
{
    return CommandRelay(Database::connection(), id);
}

QString logBeginOf(const QString& comando)
{
    if (comando == QLatin1String(Protocol::kReiniciar))
        return QStringLiteral("Reiniciar Estação - ");
    if (comando == QLatin1String(Protocol::kDesligar))
        return QStringLiteral("Desligar Estação - ");
    if (comando == QLatin1String(Protocol::kCapMac))
        return QStringLiteral("Capturar Mac Adress - ");
    return QStringLiteral("Ligar Estação - ");
}

} // namespace

ConsoleSharing::ConsoleSharing(TfrmInicial* console)
    : QObject(console)
    , m_console(console)
    , m_id(ConsolePresence::newConsoleId())
    , m_notifier(new RegisterNotifier(this))
    , m_heartbeat(new QTimer(this))
{
    // A stalled path to the server fails the statement in progress instead of freezing the window.
    new ServerStallGuard(this);
    m_heartbeat->setInterval(ConsolePresence::kHeartbeatMs);
    connect(m_heartbeat, &QTimer::timeout, this, &ConsoleSharing::tick);
    connect(m_notifier, &RegisterNotifier::registerChanged, this, [this](const QString& table, bool byThis) {
        if (byThis)
            return; // the register's own signals already told this console
        KelvarinApplication::guarded([&] {
            if (table == QLatin1String("estacoes"))
                m_console->refreshStations();
            else if (table == QLatin1String("config")) {
                m_console->reopenQueryConfig();
                m_console->refreshTipoConexLabel();
                m_console->followTlsPort();
            } else if (table == QLatin1String("presencas"))
                refreshElsewhere();
        });
    });
    connect(m_notifier, &RegisterNotifier::commandPosted, this, [this](const QString& console) {
        if (console == m_id)
            takeCommands();
    });
    AgentDirectory* directory = m_console->agentDirectory();
    connect(directory, &AgentDirectory::presenceChanged, this, [this](int cod, bool present) {
        try {
            presence(m_id).setAgent(cod, present);
        } catch (const CoreError&) {
            setConnected(false); // published again in full once the server is back
        }
    });
    connect(directory, &AgentDirectory::presenceReset, this, &ConsoleSharing::publishPresence);
}

ConsoleSharing::~ConsoleSharing()
{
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
        const bool reopened = Database::ensureOpen(m_console->databaseFolder()) || !m_notifier->isAttached();
        if (reopened && !m_notifier->attach(Database::connection()))
            throw CoreError(m_notifier->error());
        presence(m_id).announce(QSysInfo::machineHostName(), localSubnets());
        m_joined = true;
        setConnected(true);
        publishPresence();
        // The first list is the console's own start-up's; after a reconnect it is read again here.
        if (reopened && !first)
            m_console->refreshStations();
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
            ServerProbe::ask(m_console->databaseFolder(), this, [this](bool answered) {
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
    QSet<int> present;
    QTreeWidget* list = m_console->listEstacoes();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const std::optional<Station> station = m_console->stationOf(list->topLevelItem(i));
        if (station && m_console->agentDirectory()->isPresent(station->cod))
            present.insert(station->cod);
    }
    try {
        presence(m_id).setAgents(present);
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
    m_console->setAgentsElsewhere(elsewhere);
}

QString ConsoleSharing::holderElsewhere(int cod) const
{
    return m_holders.value(cod);
}

QString ConsoleSharing::consoleForAddress(const QString& ip) const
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
    // Asked at the click: the consoles alive now, not at the last heartbeat.
    QHash<QString, QStringList> live;
    try {
        live = presence(m_id).liveConsoles();
    } catch (const CoreError&) {
        return QString();
    }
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

RoutedCommand ConsoleSharing::route(const QString& destino, int cod, const QByteArray& command)
{
    RoutedCommand result;
    result.destino = destino;
    result.cod = cod;
    result.comando = QString::fromLatin1(command);
    result.estado = QString::fromLatin1(CommandRelay::kPending);
    const CommandRelay asker = relay(m_id);
    try {
        result.id = asker.post(destino, cod, result.comando);
    } catch (const CoreError& error) {
        // Never posted: nothing can be done with it, and the operator is told why.
        setConnected(false);
        result.estado = QString::fromLatin1(CommandRelay::kFailed);
        result.resposta = error.text();
        return result;
    }
    const qint64 id = result.id;

    // A look that cannot reach the server is no answer: the wait goes on, and the command's own expiry
    // keeps the other console from carrying it out after it.
    bool taken = false;
    auto answered = [&] {
        try {
            const std::optional<RoutedCommand> now = asker.find(id);
            if (now && CommandRelay::isAnswer(now->estado)) {
                result = *now;
                return true;
            }
            taken = now && now->estado == QLatin1String(CommandRelay::kTaken);
        } catch (const CoreError&) {
        }
        return false;
    };
    QEventLoop wait;
    const QMetaObject::Connection heard
        = connect(m_notifier, &RegisterNotifier::commandAnswered, &wait, [&](const QString& console) {
              if (console == m_id && answered())
                  wait.quit();
          });
    // A notification can be missed (a reconnect in between); a look now and then finds the answer anyway.
    QTimer look;
    look.setInterval(200);
    connect(&look, &QTimer::timeout, &wait, [&] {
        if (answered())
            wait.quit();
    });
    QTimer::singleShot(CommandRelay::kAnswerTimeoutMs, &wait, &QEventLoop::quit);
    look.start();
    if (!answered())
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    disconnect(heard);
    if (CommandRelay::isAnswer(result.estado))
        return result;
    // Not taken in time: given up, so it is never carried out late (and past its asking time plus the
    // wait the other console refuses it anyway, should the server be out of reach now). Taken but not
    // answered: the other console may have done it, and the operator is told so.
    bool abandoned = false;
    try {
        abandoned = asker.abandon(id);
    } catch (const CoreError&) {
        abandoned = !taken;
    }
    if (!abandoned && answered())
        return result;
    result.estado = QString::fromLatin1(CommandRelay::kTimedOut);
    if (!abandoned && taken)
        result.resposta = CommandRelay::unconfirmedText(nameOf(destino));
    return result;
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
    std::optional<Station> station;
    try {
        for (const Station& s : m_console->stationRegister()->activeStations()) {
            if (s.cod == command.cod)
                station = s;
        }
    } catch (const CoreError& error) {
        answer(command.id, CommandRelay::kFailed, error.text());
        return;
    }
    if (!station) {
        answer(command.id, CommandRelay::kRefused, QStringLiteral("a estação não está no cadastro"));
        return;
    }
    const QString asker = nameOf(command.origem);
    const QString logLine = logBeginOf(command.comando) + EventLog::stamp() + QStringLiteral(" - ")
        + station->nome + QStringLiteral(" (pedido pelo console ") + asker + QLatin1Char(')');

    if (command.comando == QLatin1String(Protocol::kLigar)) {
        // As this console's own Ligar: its LANs, its relay agents; the log line names who asked.
        const ConsoleWake::Outcome outcome
            = m_console->consoleWake()
                  ->wake({ *station },
                      { station->nome + QStringLiteral(" (pedido pelo console ") + asker + QLatin1Char(')') })
                  .first();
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
    const bool capMac = command.comando == QLatin1String(Protocol::kCapMac);
    if (!capMac && command.comando != QLatin1String(Protocol::kReiniciar)
        && command.comando != QLatin1String(Protocol::kDesligar)) {
        answer(
            command.id, CommandRelay::kRefused, QStringLiteral("comando desconhecido: ") + command.comando);
        return;
    }
    int reached = 0;
    if (capMac) {
        if (m_macFor.contains(station->cod) || m_macAnswered.contains(station->cod)) {
            answer(command.id, CommandRelay::kRefused, QStringLiteral("já há uma captura em andamento"));
            return;
        }
        reached = m_console->agentDirectory()->requestMac(*station);
    } else {
        QList<QPointer<AgentConnection>> connections;
        for (AgentConnection* connection : m_console->agentDirectory()->connectionsFor(*station))
            connections.append(connection);
        for (const QPointer<AgentConnection>& connection : connections) {
            if (connection && connection->sendCommand(command.comando.toLatin1()))
                ++reached;
        }
    }
    if (reached == 0) {
        answer(command.id, CommandRelay::kNoAgent);
        return;
    }
    m_console->eventLog()->append(logLine);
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
        const StationRegister::MacResult result = m_console->stationRegister()->setMac(station.cod, mac);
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
