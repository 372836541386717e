// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/ConsoleService.h"

#include "core/CoreError.h"
#include "core/EventLog.h"
#include "core/MacAddress.h"
#include "core/SearchText.h"
#include "data/AuditLog.h"
#include "data/AuditWriter.h"
#include "data/Database.h"
#include "data/SiteToken.h"
#include "data/StationRegister.h"
#include "net/AgentServer.h"
#include "net/AgentTlsServer.h"
#include "net/ServerIdentity.h"
#include "service/AuditText.h"
#include "service/ConsoleAgentLink.h"
#include "service/ConsoleSharing.h"
#include "service/ConsoleWake.h"
#include "service/PresenceProbe.h"
#include "service/SystemWakeClock.h"
#include "service/WakeWatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSqlQuery>
#include <QTimer>
#include <algorithm>
#include <utility>

struct ConsoleService::Batch
{
    quint64 id = 0;
    StationCommand::Id command = StationCommand::Ligar;
    Outcomes outcomes;
    // Stations handed to another console whose answer has yet to come.
    int waiting = 0;
    Done done;
    CommandOrigin origin;
    Done verified;
    // Ligar: how long its stations are waited for.
    int waitSeconds = WakeSettings::kDefaultWaitSeconds;
    // Ligar of one station that was on already: its packet went, and its verified outcome says so.
    QSet<int> onBefore;
};

ConsoleService::ConsoleService(
    const ConsoleOptions& options, StationRegister* stationRegister, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_register(stationRegister ? stationRegister : new StationRegister(this))
    , m_log(new EventLog(this))
    , m_audit(new AuditWriter([] { return Database::connection(); }, this))
    , m_registerPoll(new QTimer(this))
    , m_listenRetry(new QTimer(this))
{
    // The listeners start stopped; the first list load starts them.
    m_server = new AgentServer(m_options.agentPort, m_options.agentAddress, m_options.resolver, this);
    m_tlsPort = m_options.agentTlsPort.value_or(AgentTlsServer::kDefaultPort);
    m_tlsServer = new AgentTlsServer(m_tlsPort, m_options.agentAddress, m_options.resolver, this);
    if (m_options.macReplyTimeoutMs) {
        m_server->setMacReplyTimeoutMs(*m_options.macReplyTimeoutMs);
        m_tlsServer->setMacReplyTimeoutMs(*m_options.macReplyTimeoutMs);
    }
    m_directory = new AgentDirectory(m_server, m_log, this);
    m_directory->addTlsServer(m_tlsServer);
    m_agentLink = new ConsoleAgentLink(m_register, m_directory, m_log, this);
    m_wake = new ConsoleWake(
        m_register, m_directory, m_log, m_options.wolAddress, m_options.wolPort,
        [this] { return m_stations; }, this);
    m_wakeClock = m_options.wakeClock ? m_options.wakeClock : std::make_shared<SystemWakeClock>();
    m_wakeWatch = new WakeWatch(
        m_wakeClock.get(), [this](int cod) { return stationState(cod); },
        [this](const QList<Station>& stations) { resendWake(stations); }, this);
    connect(this, &ConsoleService::stationStateChanged, m_wakeWatch,
        [this](int cod, const StationState&) { m_wakeWatch->check(cod); });
    // A re-tie may show agents that were there unannounced.
    connect(m_directory, &AgentDirectory::presenceReset, m_wakeWatch, &WakeWatch::checkAll);
    // A run of failed accepts (descriptors or memory short) is one line in the log: accepting
    // resumes by itself, and nothing should hold the console while agents wait.
    connect(m_server, &AgentServer::acceptFailures, m_log, &EventLog::append);
    connect(m_tlsServer, &AgentTlsServer::listenerError, m_log, &EventLog::append);
    connect(m_directory, &AgentDirectory::macReply, this, &ConsoleService::onMacReply);
    connect(m_directory, &AgentDirectory::presenceChanged, this, [this](int cod, bool present) {
        // An agent's going says nothing of the machine: the next round tells.
        if (!present)
            m_probed.remove(cod);
        refreshState(cod);
    });
    connect(m_directory, &AgentDirectory::presenceReset, this, [this] {
        for (const Station& listed : std::as_const(m_stations))
            refreshState(listed.cod);
    });
    m_directory->setNeighbours(m_options.neighbours);
    m_probe = new PresenceProbe([this] { return probeTargets(); }, this);
    m_probe->setPorts(m_options.probePorts);
    m_probe->setTimeoutMs(m_options.probeTimeoutMs);
    m_probe->setNeighbours(m_options.neighbours);
    if (m_options.probeIntervalMs)
        m_probe->setIntervalMs(*m_options.probeIntervalMs);
    connect(m_probe, &PresenceProbe::probed, this, [this](int cod, bool on) {
        if (!m_indexOf.contains(cod) || m_directory->isPresent(cod) || m_elsewhere.contains(cod))
            return;
        m_probed.insert(cod, on ? StationState::Kind::OnWithoutAgent : StationState::Kind::NoAnswer);
        refreshState(cod);
    });
    connect(m_directory, &AgentDirectory::macCaptureFailed, this, &ConsoleService::onMacCaptureFailed);
    // Said once when the register stops taking the audit log and once when it takes it again; the
    // events meanwhile wait in memory.
    connect(m_audit, &AuditWriter::unwritable, this, [this](const QString& why) {
        m_log->append(QStringLiteral("Registro de auditoria sem gravar - ") + EventLog::stamp()
            + QStringLiteral(" - %1; os eventos ficam na memória (até %2) e são gravados quando o banco "
                             "voltar a aceitar")
                  .arg(why)
                  .arg(AuditWriter::kMaxKept));
    });
    connect(m_audit, &AuditWriter::writtenAgain, this, [this](int written, qint64 dropped) {
        QString line = QStringLiteral("Registro de auditoria gravado de novo - ") + EventLog::stamp()
            + QStringLiteral(" - %1 eventos guardados na memória gravados").arg(written);
        if (dropped > 0)
            line += QStringLiteral(", %1 mais antigos descartados").arg(dropped);
        m_log->append(line);
    });
    connect(m_register, &StationRegister::changeStored, this,
        [this](const QString& action, const Station& station, const QString& detail) {
            auditPlain(action, QStringLiteral("gravado"), detail, station);
        });
    connect(m_directory, &AgentDirectory::presenceChanged, this, [this](int cod, bool present) {
        if (!m_auditAgents)
            return;
        const std::optional<Station> known = station(cod);
        Station touched = known.value_or(Station());
        touched.cod = cod;
        auditPlain(QString::fromUtf8(present ? AuditText::kAgentConnected : AuditText::kAgentDisconnected),
            present ? QStringLiteral("conectado") : QStringLiteral("desconectado"),
            known ? known->ip : QString(), touched);
    });
    connect(this, &ConsoleService::macCaptureEnded, this, [this](const MacCapture& capture) {
        auditPlain(QString::fromUtf8(AuditText::kMacCaptured), AuditText::capture(capture.result),
            capture.result == MacCapture::Result::HeldByOther
                ? QStringLiteral("%1 (%2)").arg(capture.mac, capture.holder.nome)
                : capture.mac,
            capture.station);
    });
    connect(this, &ConsoleService::sharingConnectionChanged, this, [this](bool connected) {
        auditPlain(QString::fromUtf8(AuditText::kSharing),
            connected ? QStringLiteral("conectado") : QStringLiteral("sem conexão"));
    });
    connect(m_register, &StationRegister::macStored, this, [this](int cod, const QString& mac) {
        const auto index = m_indexOf.constFind(cod);
        if (index != m_indexOf.cend())
            m_stations[*index].macAdress = mac;
    });
    // Made before any window's connection, so a window that follows the register finds the stations
    // already read and tied; with no window (the command line, the HTTP API) the service still follows.
    connect(m_register, &StationRegister::stationsChanged, this, &ConsoleService::followStations);
    connect(m_registerPoll, &QTimer::timeout, this, &ConsoleService::pollRegister);
    m_registerPoll->start(m_options.registerPollMs);
    m_listenRetry->setInterval(m_options.listenRetryMs);
    connect(m_listenRetry, &QTimer::timeout, this, &ConsoleService::retryListen);
}

ConsoleService::~ConsoleService()
{
    // What is still queued goes now, while the register is open: a console closed right after an
    // action keeps it on record.
    m_audit->flush();
    // Sharing goes first: it withdraws this console's agents while the connection is still there.
    delete m_sharing;
    m_sharing = nullptr;
}

QString ConsoleService::databaseFolder() const
{
    return m_options.databaseFolder.isEmpty() ? Database::defaultFolder() : m_options.databaseFolder;
}

bool ConsoleService::ensureDatabase()
{
    if (!Database::ensureOpen(databaseFolder()))
        return false;
    // A new connection has a data_version of its own, read with the next load.
    m_dataVersion = -1;
    m_log->append(QStringLiteral("Banco de dados aberto - ") + EventLog::stamp() + QStringLiteral(" - ")
        + QDir::toNativeSeparators(QFileInfo(Database::filePath(databaseFolder())).absoluteFilePath()));
    readConfig();
    return true;
}

void ConsoleService::readConfig()
{
    m_config = m_register->readConfig();
    const bool wasOnlyTrusted = m_onlyTrusted;
    m_onlyTrusted = m_register->onlyTrustedAgents();
    const AuditSettings::Values audit = m_register->auditSettings();
    m_auditAgents = audit.agentConnections;
    m_audit->setRetentionDays(audit.retentionDays);
    // At start and after a changed retention the events past it go at once, from the event loop;
    // later ones as the hourly round finds them.
    QTimer::singleShot(0, m_audit, [writer = m_audit] { writer->trim(); });
    const quint16 tlsPortWas = m_tlsPortSetting;
    m_tlsPortSetting = m_register->agentTlsPort();
    // Each change of who may connect is in the log, whichever console or tool made it.
    if (m_configRead && m_onlyTrusted != wasOnlyTrusted)
        m_log->append((m_onlyTrusted ? QStringLiteral("Somente agentes confiáveis ligado - ")
                                     : QStringLiteral("Somente agentes confiáveis desligado - "))
            + EventLog::stamp()
            + (m_onlyTrusted ? QStringLiteral(" - porta %1 fechada") : QStringLiteral(" - porta %1 aberta"))
                  .arg(m_options.agentPort));
    if (m_configRead && m_tlsPortSetting != tlsPortWas)
        m_log->append(QStringLiteral("Porta TLS dos agentes alterada - ") + EventLog::stamp()
            + QStringLiteral(" - de %1 para %2").arg(tlsPortWas).arg(m_tlsPortSetting));
    m_configRead = true;
    // The options' port, given, wins over the setting (tests ask for a free port with 0).
    if (!m_options.agentTlsPort) {
        m_tlsPort = m_tlsPortSetting;
        m_tlsServer->setPort(m_tlsPort);
    }
    const AgentDirectory::Matching matching = AgentDirectory::matchingFor(m_config.tipoConex);
    // Names are looked up only where they are compared: under HOST.
    m_server->setPeerNamesWanted(matching == AgentDirectory::Matching::Host);
    m_tlsServer->setPeerNamesWanted(matching == AgentDirectory::Matching::Host);
    m_directory->setMatching(matching);
    followProbeSetting();
}

void ConsoleService::loadTrustedLink()
{
    const ServerIdentity identity = ServerIdentity::load(databaseFolder());
    if (!identity.isValid()) {
        // The message names the file and what is wrong with it, never anything it holds.
        m_tlsOff = identity.error() + QStringLiteral(" (crie com kelvarin-banco certificado)");
        return;
    }
    m_tlsOff.clear();
    m_tlsServer->setIdentity(identity.certificate(), identity.key());
    // Whoever can read the key can pose as this server to every trusted agent.
    const QFileDevice::Permissions others
        = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    const QString keyPath = ServerIdentity::keyPath(databaseFolder());
    if (QFile::permissions(keyPath) & others)
        m_keyExposed = QDir::toNativeSeparators(keyPath);
}

void ConsoleService::joinSharing()
{
    if (!Database::isOnServer() || m_sharing)
        return;
    ConsoleSharing::Console console;
    console.databaseFolder = databaseFolder();
    console.stationRegister = m_register;
    console.directory = m_directory;
    console.link = m_agentLink;
    console.wake = m_wake;
    console.log = m_log;
    console.stationOf = [this](int cod) { return station(cod); };
    console.presentHere = [this] {
        QSet<int> present;
        for (const Station& listed : m_stations) {
            if (m_directory->isPresent(listed.cod))
                present.insert(listed.cod);
        }
        return present;
    };
    m_sharing = new ConsoleSharing(console, this);
    connect(m_sharing, &ConsoleSharing::connectionChanged, this, &ConsoleService::sharingConnectionChanged);
    connect(m_sharing, &ConsoleSharing::elsewhereChanged, this, [this](const QSet<int>& cods) {
        const QSet<int> before = std::exchange(m_elsewhere, cods);
        emit elsewhereChanged(cods);
        for (int cod : cods) {
            if (!before.contains(cod))
                refreshState(cod);
        }
        for (int cod : before) {
            if (!cods.contains(cod)) {
                m_probed.remove(cod);
                refreshState(cod);
            }
        }
    });
    m_sharing->start();
}

QVector<Station> ConsoleService::loadStations()
{
    // Read before the rows: a change committed in between is seen again at the next look.
    const qint64 version = registerVersion();
    QVector<Station> stations = m_register->activeStations();
    m_dataVersion = version;
    m_stations = std::move(stations);
    m_indexOf.clear();
    m_indexOf.reserve(m_stations.size());
    m_ipv4.fill(0, m_stations.size());
    for (qsizetype i = 0; i < m_stations.size(); ++i) {
        m_indexOf.insert(m_stations.at(i).cod, i);
        bool ok = false;
        const quint32 address = QHostAddress(m_stations.at(i).ip.trimmed()).toIPv4Address(&ok);
        // Nothing is probed at "this network", multicast or broadcast addresses.
        if (ok && address > 0x00FFFFFFu && address < 0xE0000000u)
            m_ipv4[i] = address;
    }
    // The states of stations gone from the list are forgotten; an address changed is probed afresh.
    for (auto it = m_states.begin(); it != m_states.end();)
        it = m_indexOf.contains(it.key()) ? std::next(it) : m_states.erase(it);
    m_probed.clear();
    return m_stations;
}

std::optional<Station> ConsoleService::station(int cod) const
{
    const auto index = m_indexOf.constFind(cod);
    if (index == m_indexOf.cend())
        return std::nullopt;
    return m_stations.at(*index);
}

bool ConsoleService::isPresent(int cod) const
{
    return m_directory->isPresent(cod);
}

void ConsoleService::restartAgentLink()
{
    m_linkStarted = true;
    // Restarting drops every agent connection; the agents connect again and are tied anew.
    try {
        restartListeners();
    } catch (const CoreError&) {
        m_directory->setStations(m_stations);
        followProbeSetting();
        throw;
    }
    m_directory->setStations(m_stations);
    followProbeSetting();
}

void ConsoleService::tieStations()
{
    m_directory->setStations(m_stations);
}

void ConsoleService::followStations()
{
    // Before the first load the start-up reads the rows itself.
    if (!m_linkStarted)
        return;
    try {
        loadStations();
    } catch (const CoreError& error) {
        // The list stays as it was. A change made here is reread, and its error reported, by whoever
        // made it; one made elsewhere has no one else to tell.
        if (m_register->isChangeElsewhere()) {
            const QString text = error.text();
            QMetaObject::invokeMethod(
                this, [this, text] { emit failed(text); }, Qt::QueuedConnection);
        }
        return;
    }
    // The agents stay connected: the new stations' agents, connected all along, get their rows now.
    tieStations();
}

qint64 ConsoleService::registerVersion() const
{
    if (!Database::isOpen() || Database::isOnServer())
        return -1;
    QSqlQuery query(Database::connection());
    if (!query.exec(QStringLiteral("PRAGMA data_version")) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

void ConsoleService::pollRegister()
{
    if (!m_linkStarted || m_dataVersion < 0)
        return;
    const qint64 version = registerVersion();
    if (version < 0 || version == m_dataVersion)
        return;
    m_dataVersion = version;
    // Which table changed is not told: both are read again, the settings first (they may open or
    // close the plain port, a reload of its own).
    m_register->takeChangeElsewhere(QStringLiteral("config"));
    m_register->takeChangeElsewhere(QStringLiteral("estacoes"));
}

void ConsoleService::followProbeSetting()
{
    if (!m_options.probePresence)
        return;
    if (!m_options.probeIntervalMs)
        m_probe->setIntervalMs(m_register->presenceInterval() * 1000);
    if (m_linkStarted && !m_probe->isRunning())
        m_probe->start();
}

QVector<TcpProbe::Target> ConsoleService::probeTargets() const
{
    QVector<TcpProbe::Target> targets;
    for (qsizetype i = 0; i < m_stations.size(); ++i) {
        const int cod = m_stations.at(i).cod;
        if (m_ipv4.at(i) == 0 || m_directory->isPresent(cod) || m_elsewhere.contains(cod))
            continue;
        targets.append({ cod, m_ipv4.at(i) });
    }
    return targets;
}

void ConsoleService::restartListeners()
{
    // The site token is read again at every reload, so a new one made while the console runs
    // takes effect at the next reconnect.
    m_tlsServer->setTokenDigest(SiteToken().digest());
    if (m_onlyTrusted) {
        m_listenRetry->stop();
        m_server->stop();
    } else {
        try {
            m_server->restart();
        } catch (const CoreError& error) {
            retryListenLater(error.text());
            throw;
        }
        m_listenRetry->stop();
    }
    if (!m_tlsServer->hasIdentity())
        return;
    m_tlsOpenedPort = m_tlsPort;
    try {
        m_tlsServer->restart();
    } catch (const CoreError& error) {
        throw CoreError(QStringLiteral("Porta TLS %1: %2").arg(m_tlsPort).arg(error.text()));
    }
}

void ConsoleService::retryListenLater(const QString& error)
{
    // One line for the failure however many tries follow; at start-up it comes after the log's header.
    if (m_listenRetry->isActive())
        return;
    m_listenFailure = QStringLiteral("Porta %1 dos agentes indisponível - ").arg(m_options.agentPort)
        + EventLog::stamp()
        + QStringLiteral(" - %1; nova tentativa a cada %2 s")
              .arg(error)
              .arg(m_options.listenRetryMs / 1000.0);
    if (m_startLogWritten)
        m_log->append(std::exchange(m_listenFailure, QString()));
    m_listenRetry->start();
}

void ConsoleService::retryListen()
{
    if (m_onlyTrusted || m_server->isListening()) {
        m_listenRetry->stop();
        return;
    }
    try {
        m_server->start();
    } catch (const CoreError&) {
        return; // said once already; tried again at the next tick
    }
    m_listenRetry->stop();
    m_log->append(
        QStringLiteral("Porta %1 dos agentes aberta - ").arg(m_server->serverPort()) + EventLog::stamp());
    emit listeningAgain();
}

void ConsoleService::followTlsPort()
{
    // Before the first list load nothing listens yet: the load opens the port read.
    if (!m_linkStarted || !m_tlsServer->hasIdentity() || m_tlsPort == m_tlsOpenedPort)
        return;
    m_tlsOpenedPort = m_tlsPort;
    // Only the trusted agents reconnect; the plain ones keep their connections.
    try {
        m_tlsServer->restart();
        m_log->append(QStringLiteral("Agentes confiáveis (TLS) na porta %1 - ").arg(m_tlsServer->serverPort())
            + EventLog::stamp() + QStringLiteral(" - ")
            + ServerIdentity::load(databaseFolder()).fingerprint());
        auditPlain(
            QString::fromUtf8(AuditText::kTls), QStringLiteral("porta %1").arg(m_tlsServer->serverPort()));
    } catch (const CoreError& error) {
        m_log->append(QStringLiteral("Agentes confiáveis (TLS) desligados - ") + EventLog::stamp()
            + QStringLiteral(" - Porta TLS %1: %2").arg(m_tlsPort).arg(error.text()));
        auditPlain(QString::fromUtf8(AuditText::kTls), QStringLiteral("desligados"),
            QStringLiteral("Porta TLS %1: %2").arg(m_tlsPort).arg(error.text()));
    }
    // The trusted agents it closed leave their rows; they come back as they reconnect.
    m_directory->retie();
}

void ConsoleService::writeStartLog(bool listening)
{
    m_log->append(QStringLiteral(" Log de eventos do Servidor"));
    m_log->append(QString(46, QLatin1Char('-')));
    if (listening)
        m_log->append(QStringLiteral("Servidor Ativo - ") + EventLog::stamp());
    // More agents than the kernel lets wait for an accept: a reconnect storm would lose some.
    const int backlogCap = AgentServer::listenBacklogCap();
    const int stations = int(m_stations.size());
    if (backlogCap > 0 && stations > backlogCap) {
        int wanted = 1024;
        while (wanted < stations * 2)
            wanted *= 2;
        m_log->append(QStringLiteral("Aviso - %1 - %2 estações ativas e o sistema deixa só %3 conexões "
                                     "esperando (net.core.somaxconn); ajuste com: sysctl -w "
                                     "net.core.somaxconn=%4")
                          .arg(EventLog::stamp())
                          .arg(stations)
                          .arg(backlogCap)
                          .arg(wanted));
    }
    // A console that was never given anything of the trusted link keeps the three lines it
    // always had; once a certificate, a token or the setting is there, the log says why TLS is off.
    const bool tlsWanted = m_onlyTrusted || QFile::exists(ServerIdentity::certificatePath(databaseFolder()))
        || QFile::exists(ServerIdentity::keyPath(databaseFolder())) || !SiteToken().digest().isEmpty();
    if (!m_tlsOff.isEmpty()) {
        if (tlsWanted)
            m_log->append(QStringLiteral("Agentes confiáveis (TLS) desligados - ") + EventLog::stamp()
                + QStringLiteral(" - ") + m_tlsOff);
    } else {
        m_log->append(QStringLiteral("Agentes confiáveis (TLS) na porta %1 - ").arg(m_tlsServer->serverPort())
            + EventLog::stamp() + QStringLiteral(" - ")
            + ServerIdentity::load(databaseFolder()).fingerprint());
        if (!m_keyExposed.isEmpty())
            m_log->append(QStringLiteral("Chave do servidor exposta - ") + EventLog::stamp()
                + QStringLiteral(" - outros usuários podem ler %1: chmod 600").arg(m_keyExposed));
        if (SiteToken().digest().isEmpty())
            m_log->append(QStringLiteral("Nenhum token de agentes cadastrado - ") + EventLog::stamp()
                + QStringLiteral(" - nenhum agente TLS será aceito (kelvarin-banco token)"));
    }
    if (m_onlyTrusted)
        m_log->append(QStringLiteral("Somente agentes confiáveis - ") + EventLog::stamp()
            + QStringLiteral(" - porta %1 fechada").arg(m_options.agentPort));
    m_startLogWritten = true;
    if (!m_listenFailure.isEmpty())
        m_log->append(std::exchange(m_listenFailure, QString()));
}

quint64 ConsoleService::run(StationCommand::Id id, const QList<Station>& stations, Done done,
    const CommandOrigin& origin, Done verified)
{
    auto batch = std::make_shared<Batch>();
    batch->id = ++m_lastBatch;
    batch->command = id;
    batch->done = std::move(done);
    batch->origin = origin;
    batch->verified = std::move(verified);
    batch->outcomes.reserve(stations.size());
    for (const Station& station : stations) {
        StationOutcome outcome;
        outcome.station = station;
        batch->outcomes.append(outcome);
    }
    const StationCommand& command = StationCommand::of(id);
    if (command.byAgent) {
        runOnAgents(batch, command);
    } else {
        // Read before the wake, which reads the settings too: a register it cannot read stops both.
        try {
            batch->waitSeconds = m_register->wakeSettings().waitSeconds;
        } catch (const CoreError&) {
            batch->waitSeconds = WakeSettings::kDefaultWaitSeconds;
        }
        runLigar(batch);
    }
    if (batch->waiting == 0)
        finish(batch);
    return batch->id;
}

void ConsoleService::logLine(const StationCommand& command, const QString& nome, const QString& after)
{
    m_log->append(command.logText() + EventLog::stamp() + QStringLiteral(" - ") + nome + after);
}

void ConsoleService::runOnAgents(const std::shared_ptr<Batch>& batch, const StationCommand& command)
{
    const QByteArray word = command.bytes();
    for (int i = 0; i < batch->outcomes.size(); ++i) {
        StationOutcome& outcome = batch->outcomes[i];
        const Station& station = outcome.station;
        if (m_agentLink->sendTo(station, word) > 0) {
            if (command.id == StationCommand::CapturarMac)
                m_captureOrigins.insert(station.cod, batch->origin);
            outcome.result = StationOutcome::Result::Sent;
            logLine(command, station.nome);
            continue;
        }
        // An agent at another console: handed to it; every such station of the batch goes out now
        // and their answers are awaited together.
        const QString holder
            = command.routable && m_sharing ? m_sharing->holderElsewhere(station.cod) : QString();
        if (holder.isEmpty()) {
            outcome.result = StationOutcome::Result::NoAgent;
            continue;
        }
        outcome.console = m_sharing->nameOf(holder);
        ++batch->waiting;
        m_sharing->post(holder, station.cod, word, [this, batch, i, &command](const RoutedCommand& answer) {
            takeAnswer(batch, i, command, answer);
        });
    }
}

void ConsoleService::runLigar(const std::shared_ptr<Batch>& batch)
{
    const StationCommand& command = StationCommand::of(StationCommand::Ligar);
    // The consoles alive now, read once for the whole selection.
    const QHash<QString, QStringList> live
        = m_sharing ? m_sharing->liveConsoles() : QHash<QString, QStringList>();
    QList<Station> wakeable;
    QList<int> wakeableIndex;
    for (int i = 0; i < batch->outcomes.size(); ++i) {
        StationOutcome& outcome = batch->outcomes[i];
        const Station& station = outcome.station;
        if (station.macAdress.isEmpty()) {
            outcome.result = StationOutcome::Result::NoMac;
            continue;
        }
        // A MAC stored by another tool may be no address at all; that is the register's fault to
        // mend, not the network's.
        if (!MacAddress::isValid(station.macAdress)) {
            outcome.result = StationOutcome::Result::BadMac;
            continue;
        }
        // A station of a selection that is on needs no packet; the log says why none went. One station
        // the operator picked by itself gets its packet all the same, as it always did.
        if (WakeWatch::isUp(stationState(station.cod))) {
            if (batch->outcomes.size() > 1) {
                outcome.result = StationOutcome::Result::AlreadyOn;
                logLine(command, station.nome, QStringLiteral(" - já estava ligada, nenhum pacote enviado"));
                continue;
            }
            batch->onBefore.insert(i);
        }
        // A station on another console's LAN is woken by that console.
        const QString lan
            = m_sharing && !live.isEmpty() ? m_sharing->consoleForAddress(station.ip, live) : QString();
        if (lan.isEmpty()) {
            wakeable.append(station);
            wakeableIndex.append(i);
            continue;
        }
        outcome.console = m_sharing->nameOf(lan);
        ++batch->waiting;
        m_sharing->post(
            lan, station.cod, command.bytes(), [this, batch, i, &command](const RoutedCommand& answer) {
                takeAnswer(batch, i, command, answer);
            });
    }
    if (wakeable.isEmpty())
        return;
    QList<ConsoleWake::Outcome> woken;
    try {
        woken = m_wake->wake(wakeable);
    } catch (const CoreError& error) {
        for (int index : wakeableIndex) {
            batch->outcomes[index].result = StationOutcome::Result::Failed;
            batch->outcomes[index].detail = error.text();
        }
        if (batch->waiting == 0)
            throw; // nothing else of the batch is under way: the caller hears of it as before
        emit failed(error.text());
        return;
    }
    for (int k = 0; k < woken.size() && k < wakeableIndex.size(); ++k) {
        StationOutcome& outcome = batch->outcomes[wakeableIndex.at(k)];
        const ConsoleWake::Outcome& wake = woken.at(k);
        switch (wake.result) {
        case ConsoleWake::Result::Sent:
            outcome.result = StationOutcome::Result::Sent;
            break;
        case ConsoleWake::Result::Relayed:
            outcome.result = StationOutcome::Result::Relayed;
            outcome.detail = wake.via;
            break;
        case ConsoleWake::Result::NoAgent:
            outcome.result = StationOutcome::Result::DirectedOnly;
            outcome.subnet = wake.subnet;
            outcome.directed = wake.directed;
            outcome.limitedSent = wake.limited;
            break;
        case ConsoleWake::Result::NoMac:
            outcome.result = StationOutcome::Result::NoMac;
            break;
        case ConsoleWake::Result::Failed:
            outcome.result = StationOutcome::Result::Failed;
            break;
        }
    }
}

void ConsoleService::takeAnswer(const std::shared_ptr<Batch>& batch, int index, const StationCommand& command,
    const RoutedCommand& answer)
{
    StationOutcome& outcome = batch->outcomes[index];
    const QString& estado = answer.estado;
    const QString why = answer.resposta.isEmpty() ? estado : answer.resposta;
    if (estado == QLatin1String(CommandRelay::kSent) || estado == QLatin1String(CommandRelay::kMacStored)) {
        outcome.result = estado == QLatin1String(CommandRelay::kSent) ? StationOutcome::Result::Routed
                                                                      : StationOutcome::Result::MacStored;
        outcome.detail = answer.resposta;
        logLine(command, outcome.station.nome,
            QStringLiteral(" (pelo console ") + outcome.console + QLatin1Char(')'));
    } else if (estado == QLatin1String(CommandRelay::kTimedOut)) {
        outcome.result = StationOutcome::Result::TimedOut;
        // Set when the other console took the command but never confirmed it.
        outcome.detail = answer.resposta;
    } else if (command.byAgent && estado == QLatin1String(CommandRelay::kNoAgent)) {
        outcome.result = StationOutcome::Result::NoAgent;
    } else if (command.byAgent && estado == QLatin1String(CommandRelay::kRefused)) {
        outcome.result = StationOutcome::Result::Refused;
        outcome.detail = why;
    } else {
        outcome.result = StationOutcome::Result::Failed;
        outcome.detail = why;
    }
    if (--batch->waiting == 0)
        finish(batch);
}

void ConsoleService::finish(const std::shared_ptr<Batch>& batch)
{
    auditOutcomes(*batch, batch->outcomes, false);
    if (batch->done)
        batch->done(batch->outcomes);
    emit commandFinished(batch->id, batch->outcomes);
    if (batch->command != StationCommand::Ligar)
        return;
    QList<int> resends;
    for (int after : WakeSettings::kResendAfterSeconds)
        resends.append(after);
    m_wakeWatch->watch(batch->outcomes, batch->waitSeconds, resends,
        [this, batch](const Outcomes& verified) { finishVerified(batch, verified); });
}

void ConsoleService::resendWake(const QList<Station>& stations)
{
    // Each station goes where its first wake went: a station on another console's LAN is handed to
    // that console again (whose own line tells it), the others are woken from here.
    const QHash<QString, QStringList> live
        = m_sharing ? m_sharing->liveConsoles() : QHash<QString, QStringList>();
    QList<Station> here;
    for (const Station& station : stations) {
        const QString lan
            = m_sharing && !live.isEmpty() ? m_sharing->consoleForAddress(station.ip, live) : QString();
        if (lan.isEmpty()) {
            here.append(station);
            continue;
        }
        // Its answer changes nothing: the station's coming up is what is waited for.
        m_sharing->post(
            lan, station.cod, StationCommand::of(StationCommand::Ligar).bytes(), [](const RoutedCommand&) {});
    }
    if (here.isEmpty())
        return;
    // A re-send that fails (the database gone meanwhile) leaves the wait as it is.
    try {
        m_wake->resend(here);
    } catch (const CoreError& error) {
        emit failed(error.text());
    }
}

void ConsoleService::finishVerified(const std::shared_ptr<Batch>& batch, const Outcomes& watched)
{
    Outcomes verified = watched;
    for (int index : std::as_const(batch->onBefore)) {
        StationOutcome& outcome = verified[index];
        if (outcome.result == StationOutcome::Result::CameUp) {
            outcome.result = StationOutcome::Result::AlreadyOn;
            outcome.seconds = -1;
        }
    }
    auditOutcomes(*batch, verified, true);
    const StationCommand& command = StationCommand::of(StationCommand::Ligar);
    if (verified.size() == 1) {
        const StationOutcome& outcome = verified.first();
        if (outcome.result == StationOutcome::Result::CameUp)
            logLine(command, outcome.station.nome, QStringLiteral(" - ligou em %1 s").arg(outcome.seconds));
        else if (outcome.result == StationOutcome::Result::NotUp)
            logLine(command, outcome.station.nome, QStringLiteral(" - não ligou"));
        else if (outcome.result == StationOutcome::Result::AlreadyOn)
            logLine(command, outcome.station.nome, QStringLiteral(" - já estava ligada"));
    } else if (const QString summary = wakeSummary(verified); !summary.isEmpty()) {
        m_log->append(command.logText() + EventLog::stamp() + QStringLiteral(" - ") + summary);
    }
    if (batch->verified)
        batch->verified(verified);
    emit wakeVerified(batch->id, verified);
}

QString ConsoleService::wakeSummary(const QList<StationOutcome>& verified)
{
    int up = 0;
    int alreadyOn = 0;
    QStringList notUp;
    for (const StationOutcome& outcome : verified) {
        if (outcome.result == StationOutcome::Result::CameUp)
            ++up;
        else if (outcome.result == StationOutcome::Result::NotUp)
            notUp.append(outcome.station.nome);
        else if (outcome.result == StationOutcome::Result::AlreadyOn)
            ++alreadyOn;
    }
    const int watched = up + int(notUp.size());
    if (watched == 0)
        return QString();
    QString text = QStringLiteral("%1 de %2 %3")
                       .arg(up)
                       .arg(watched)
                       .arg(up == 1 ? QStringLiteral("ligou") : QStringLiteral("ligaram"));
    if (!notUp.isEmpty())
        text += (notUp.size() == 1 ? QStringLiteral("; não ligou: ") : QStringLiteral("; não ligaram: "))
            + notUp.join(QStringLiteral(", "));
    if (alreadyOn > 0)
        text += alreadyOn == 1 ? QStringLiteral("; 1 já estava ligada")
                               : QStringLiteral("; %1 já estavam ligadas").arg(alreadyOn);
    return text;
}

int ConsoleService::wakesWatched() const
{
    return m_wakeWatch->watching();
}

void ConsoleService::auditOutcomes(const Batch& batch, const Outcomes& outcomes, bool verified)
{
    const StationCommand& command = StationCommand::of(batch.command);
    for (const StationOutcome& outcome : outcomes) {
        // The verified round records only what a watch found; what was sent is on record already.
        if (verified != AuditText::isVerified(outcome.result))
            continue;
        AuditEvent event;
        event.origin = batch.origin;
        event.action = command.text();
        if (verified)
            event.action += QString::fromUtf8(AuditText::kVerifiedSuffix);
        event.stationCod = outcome.station.cod;
        event.stationName = outcome.station.nome;
        event.outcome = AuditText::outcome(outcome.result);
        QStringList detail;
        if (!outcome.console.isEmpty())
            detail << QStringLiteral("console %1").arg(outcome.console);
        if (!outcome.detail.isEmpty())
            detail << outcome.detail;
        if (!outcome.directed.isEmpty())
            detail << QStringLiteral("%1 por %2").arg(outcome.subnet, outcome.directed);
        if (outcome.result == StationOutcome::Result::CameUp && outcome.seconds >= 0)
            detail << QStringLiteral("%1 s").arg(outcome.seconds);
        event.detail = detail.join(QStringLiteral("; "));
        recordAudit(event);
    }
}

void ConsoleService::auditPlain(
    const QString& action, const QString& outcome, const QString& detail, const Station& station)
{
    AuditEvent event;
    event.action = action;
    event.outcome = outcome;
    event.detail = detail;
    event.stationCod = station.cod;
    event.stationName = station.nome;
    recordAudit(event);
}

QString ConsoleService::consoleName()
{
    // The name a console enters a shared register with, and the only one a single console has.
    return AuditLog::hostName();
}

QString ConsoleService::osUser()
{
    return AuditLog::osUser();
}

void ConsoleService::recordAudit(AuditEvent event)
{
    if (!event.whenUtc.isValid())
        event.whenUtc = QDateTime::currentDateTimeUtc();
    if (event.console.isEmpty())
        event.console = consoleName();
    // The console's own operator and its plans act as this process's user; the command line and the
    // API name theirs.
    if (event.origin.user.isEmpty()
        && (event.origin.kind == CommandOrigin::Kind::Console
            || event.origin.kind == CommandOrigin::Kind::Plan))
        event.origin.user = osUser();
    m_audit->add(event);
    emit audited(event);
}

StationState::Kind ConsoleService::kindOf(int cod) const
{
    if (m_directory->isPresent(cod))
        return StationState::Kind::AgentHere;
    if (m_elsewhere.contains(cod))
        return StationState::Kind::AgentElsewhere;
    return m_probed.value(cod, StationState::Kind::Unknown);
}

StationState ConsoleService::stationState(int cod) const
{
    StationState state;
    state.kind = kindOf(cod);
    const auto known = m_states.constFind(cod);
    if (known != m_states.cend() && known->kind == state.kind)
        state.sinceUtc = known->sinceUtc;
    return state;
}

void ConsoleService::refreshState(int cod)
{
    const StationState::Kind kind = kindOf(cod);
    auto known = m_states.find(cod);
    if (known == m_states.end()) {
        // A station never seen in any state is Unknown already: nothing to tell.
        if (kind == StationState::Kind::Unknown)
            return;
        known = m_states.insert(cod, StationState());
    } else if (known->kind == kind) {
        return;
    }
    known->kind = kind;
    known->sinceUtc = m_options.clock ? m_options.clock() : QDateTime::currentDateTimeUtc();
    emit stationStateChanged(cod, *known);
}

QList<Station> ConsoleService::stationsInRoom(const QString& sala) const
{
    // One room whatever the letter case or accents it was typed with, as the list's room picker takes it.
    const QString wanted = SearchText::folded(sala);
    QList<Station> inRoom;
    for (const Station& station : m_stations) {
        if (SearchText::folded(station.sala) == wanted)
            inRoom.append(station);
    }
    return inRoom;
}

QStringList ConsoleService::rooms() const
{
    // Each room once, under the spelling its first station gives it.
    QStringList found;
    QSet<QString> seen;
    for (const Station& station : m_stations) {
        const QString sala = station.sala.trimmed();
        if (sala.isEmpty())
            continue;
        const QString key = SearchText::folded(sala);
        if (!seen.contains(key)) {
            seen.insert(key);
            found.append(sala);
        }
    }
    std::sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
        const QString x = SearchText::folded(a);
        const QString y = SearchText::folded(b);
        return x == y ? a < b : x < y;
    });
    return found;
}

void ConsoleService::onMacReply(const Station& sentFor, const QString& mac)
{
    // A reply to a request made for another console is that console's to hear of.
    if (m_sharing && m_sharing->takeMacReply(sentFor, mac))
        return;
    const CommandOrigin origin = m_captureOrigins.take(sentFor.cod);
    MacCapture capture;
    try {
        capture = m_agentLink->storeReply(sentFor, mac);
    } catch (const CoreError& error) {
        emit failed(error.text());
        return;
    }
    capture.origin = origin;
    emit macCaptureEnded(capture);
}

void ConsoleService::onMacCaptureFailed(const Station& station, AgentDirectory::MacFailure why)
{
    if (m_sharing && m_sharing->takeMacFailure(station))
        return;
    MacCapture capture = m_agentLink->captureFailed(station, why);
    capture.origin = m_captureOrigins.take(station.cod);
    emit macCaptureEnded(capture);
}
