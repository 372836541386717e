// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/AgentDirectory.h"

#include "core/EventLog.h"
#include "core/MacAddress.h"
#include "net/AgentConnection.h"
#include "net/AgentServer.h"
#include "net/AgentTlsServer.h"

#include <QHostAddress>
#include <QPointer>

namespace {

const QString kByCod = QStringLiteral("C:");

// 00:11:22:33:44:55, as an operator reads it in a log.
QString readableMac(const QString& mac)
{
    QString text;
    for (int i = 0; i < mac.size(); i += 2) {
        if (i > 0)
            text += QLatin1Char(':');
        text += mac.mid(i, 2);
    }
    return text;
}

} // namespace

AgentDirectory::Matching AgentDirectory::matchingFor(const QString& tipoConex)
{
    if (tipoConex == QLatin1String("IP"))
        return Matching::Ip;
    if (tipoConex == QLatin1String("HOST"))
        return Matching::Host;
    return Matching::None;
}

QString AgentDirectory::hostKey(const QString& text)
{
    QString upper = text;
    for (QChar& c : upper) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - ('a' - 'A'));
    }
    return upper;
}

AgentDirectory::AgentDirectory(AgentServer* server, EventLog* log, QObject* parent)
    : QObject(parent)
    , m_server(server)
    , m_log(log)
{
    m_clock.start();
    // A connection that belongs to no station does not keep its descriptor for ever.
    m_server->setMatchedTest([directory = QPointer<AgentDirectory>(this)](const AgentConnection* connection) {
        return !directory || directory->isTied(connection);
    });
    m_server->setOwnedTest([directory = QPointer<AgentDirectory>(this)](const AgentConnection* connection) {
        return directory && directory->belongsToStation(connection);
    });
    connect(m_server, &AgentServer::clientConnected, this, &AgentDirectory::onClientConnected);
    connect(m_server, &AgentServer::clientDisconnected, this, &AgentDirectory::onClientDisconnected);
    connect(m_server, &AgentServer::macReply, this, &AgentDirectory::onMacReply);
    connect(m_server, &AgentServer::invalidMacReply, this, &AgentDirectory::onInvalidMacReply);
}

int AgentDirectory::requestMac(const Station& station)
{
    // The list is taken once; a connection that ends meanwhile leaves it only from the event
    // loop, and the guard keeps a disposed one from being written to.
    QList<QPointer<AgentConnection>> connections;
    for (AgentConnection* connection : connectionsFor(station))
        connections.append(connection);
    int reached = 0;
    for (const QPointer<AgentConnection>& connection : connections) {
        // The request carries the station's key, never its name: names change, keys do not.
        if (connection && connection->requestMac(QString::number(station.cod))) {
            m_macPending.insert(connection.data(), station);
            ++reached;
        }
    }
    return reached;
}

void AgentDirectory::onMacReply(AgentConnection* connection, const QString& label, const QString& mac)
{
    const auto pending = m_macPending.find(connection);
    // A request this directory did not send (or sent for another key) is not for a station.
    if (pending == m_macPending.end() || QString::number(pending->cod) != label)
        return;
    const Station station = pending.value();
    m_macPending.erase(pending);
    emit macReply(station, mac);
}

void AgentDirectory::onInvalidMacReply(AgentConnection* connection)
{
    failMacCapture(connection, MacFailure::NoValidReply);
}

void AgentDirectory::failMacCapture(const AgentConnection* connection, MacFailure why)
{
    const auto pending = m_macPending.find(connection);
    if (pending == m_macPending.end())
        return;
    const Station station = pending.value();
    m_macPending.erase(pending);
    emit macCaptureFailed(station, why);
}

void AgentDirectory::endCapturesOfClosedConnections()
{
    // A listener restart closes its connections without a word, before the stations are set
    // again: their captures end here. The failures are told from the event loop, after the
    // operation that restarted the listener has shown its own box.
    const QList<AgentConnection*> open = openConnections();
    for (auto it = m_macPending.begin(); it != m_macPending.end();) {
        if (open.contains(const_cast<AgentConnection*>(it.key()))) {
            ++it;
            continue;
        }
        const Station station = it.value();
        it = m_macPending.erase(it);
        QMetaObject::invokeMethod(
            this, [this, station] { emit macCaptureFailed(station, MacFailure::ConnectionLost); },
            Qt::QueuedConnection);
    }
}

void AgentDirectory::addTlsServer(AgentTlsServer* server)
{
    m_tlsServer = server;
    m_tlsServer->setOwnedTest(
        [directory = QPointer<AgentDirectory>(this)](const AgentConnection* connection) {
            return directory && directory->belongsToStation(connection);
        });
    connect(server, &AgentTlsServer::clientConnected, this, &AgentDirectory::onClientConnected);
    connect(server, &AgentTlsServer::clientDisconnected, this, &AgentDirectory::onClientDisconnected);
    connect(server, &AgentTlsServer::macReply, this, &AgentDirectory::onMacReply);
    connect(server, &AgentTlsServer::invalidMacReply, this, &AgentDirectory::onInvalidMacReply);
    rebuild();
}

QList<AgentConnection*> AgentDirectory::openConnections() const
{
    QList<AgentConnection*> connections = m_server->connections();
    if (m_tlsServer)
        connections += m_tlsServer->connections();
    return connections;
}

void AgentDirectory::setMatching(Matching matching)
{
    if (matching == m_matching)
        return;
    m_matching = matching;
    rebuild();
}

void AgentDirectory::retie()
{
    rebuild();
}

void AgentDirectory::setStations(const QVector<Station>& stations)
{
    m_ownerOfKey.clear();
    m_ownerOfKey.reserve(stations.size() * 2);
    m_stations.clear();
    m_stations.reserve(stations.size());
    for (const Station& station : stations)
        m_stations.insert(station.cod, station);
    // Keys of both kinds, so a change of the connection type needs no new station list.
    // From the last up, so that of several stations with one key the first in list order,
    // the one that shows the agent, is kept.
    m_ownerOfMac.clear();
    m_macOfStation.clear();
    for (auto it = stations.crbegin(); it != stations.crend(); ++it) {
        m_ownerOfKey.insert(QStringLiteral("I:") + it->ip, it->cod);
        m_ownerOfKey.insert(QStringLiteral("H:") + hostKey(it->host), it->cod);
        const QString mac = MacAddress::normalized(it->macAdress);
        if (!mac.isEmpty()) {
            m_ownerOfMac.insert(mac, it->cod);
            m_macOfStation.insert(it->cod, mac);
        }
    }
    rebuild();
}

QString AgentDirectory::keyOfStation(const Station& station) const
{
    switch (m_matching) {
    case Matching::Ip:
        return QStringLiteral("I:") + station.ip;
    case Matching::Host:
        return station.host.isEmpty() ? QString() : QStringLiteral("H:") + hostKey(station.host);
    case Matching::None:
        break;
    }
    return QString();
}

int AgentDirectory::ownerOf(const QString& key) const
{
    if (key.startsWith(kByCod))
        return QStringView(key).mid(kByCod.size()).toInt();
    return m_ownerOfKey.value(key, 0);
}

QString AgentDirectory::keyOfConnection(const AgentConnection* connection, QString* note) const
{
    const QString plain = plainKeyOf(connection);
    const QString mac = m_peerMac.value(connection);
    if (plain.isEmpty() || mac.isEmpty())
        return plain;
    const int owner = m_ownerOfKey.value(plain, 0);
    const QString stored = m_macOfStation.value(owner);
    if (owner != 0 && (stored.isEmpty() || stored == mac))
        return plain;
    const int holder = m_ownerOfMac.value(mac, 0);
    const QString lead
        = QStringLiteral("Conexão de %1 (MAC %2) ").arg(connection->peerAddress(), readableMac(mac));
    if (owner == 0) {
        // An address (or name) of no station, from a card a station has: the station got a new address.
        if (holder == 0)
            return plain;
        if (note)
            *note = lead + QStringLiteral("é da estação %1 - ").arg(m_stations.value(holder).nome)
                + EventLog::stamp();
        return kByCod + QString::number(holder);
    }
    const QString ownerName = m_stations.value(owner).nome;
    if (holder == 0) {
        if (note)
            *note = lead
                + QStringLiteral("não é da estação %1; nenhuma estação tem esse MAC - ").arg(ownerName)
                + EventLog::stamp();
        return QString();
    }
    if (note)
        *note = lead
            + QStringLiteral("não é da estação %1; é da estação %2 - ")
                  .arg(ownerName, m_stations.value(holder).nome)
            + EventLog::stamp();
    return kByCod + QString::number(holder);
}

QString AgentDirectory::plainKeyOf(const AgentConnection* connection) const
{
    switch (m_matching) {
    case Matching::Ip:
        return QStringLiteral("I:") + connection->peerAddress();
    case Matching::Host:
        // Without a name the connection belongs to no host, not to a station with an empty one.
        if (!connection->isPeerNameKnown() || connection->peerName().isEmpty())
            return QString();
        return QStringLiteral("H:") + hostKey(connection->peerName());
    case Matching::None:
        break;
    }
    return QString();
}

QString AgentDirectory::logLine(const QString& word, const AgentConnection* connection) const
{
    // A trusted agent's connection, which the TLS listener owns, says so: "Conectado (TLS) - ".
    QString lead = word;
    if (m_tlsServer && connection->parent() == m_tlsServer)
        lead.replace(QStringLiteral(" - "), QStringLiteral(" (TLS) - "));
    if (m_matching == Matching::Ip)
        return lead + EventLog::stamp() + QStringLiteral(" - (IP) - ") + connection->peerAddress();
    return lead + EventLog::stamp() + QStringLiteral(" - (HOST) - ") + hostKey(connection->peerName());
}

bool AgentDirectory::belongsToStation(const AgentConnection* connection) const
{
    const auto key = m_keyOf.constFind(connection);
    return key != m_keyOf.cend() && ownerOf(*key) != 0;
}

bool AgentDirectory::isPresent(int cod) const
{
    const auto station = m_stations.constFind(cod);
    if (station == m_stations.cend())
        return false;
    if (m_byKey.contains(kByCod + QString::number(cod)))
        return true;
    const QString key = keyOfStation(*station);
    return !key.isEmpty() && m_ownerOfKey.value(key) == cod && m_byKey.contains(key);
}

QList<AgentConnection*> AgentDirectory::connectionsFor(const Station& station) const
{
    const QString key = keyOfStation(station);
    QList<AgentConnection*> connections = key.isEmpty() ? QList<AgentConnection*>() : m_byKey.value(key);
    // The connections tied to it by their MAC, from another address.
    connections += m_byKey.value(kByCod + QString::number(station.cod));
    return connections;
}

void AgentDirectory::onClientConnected(AgentConnection* connection)
{
    // Read at once, while the kernel's entry is the one the connection's handshake just confirmed.
    bool isIpv4 = false;
    const quint32 peer = QHostAddress(connection->peerAddress()).toIPv4Address(&isIpv4);
    if (isIpv4 && m_matching != Matching::None) {
        const qint64 now = m_clock.nsecsElapsed() / 1000;
        if (const NeighbourTable::Entry* entry = m_neighbours.find(peer, now, now - connection->ageUs()))
            m_peerMac.insert(connection, entry->mac);
    }
    // The look-up started at accept may still be running; under HOST the tie waits for the
    // name instead of stalling the console on it.
    if (m_matching == Matching::Host && !connection->isPeerNameKnown()) {
        connect(connection, &AgentConnection::peerNameResolved, this, &AgentDirectory::onPeerNameResolved,
            Qt::UniqueConnection);
        return;
    }
    attach(connection, true);
}

void AgentDirectory::onPeerNameResolved(AgentConnection* connection)
{
    // A name that comes in after the connection ended must not mark a station for an agent
    // that is gone; a stopped listener disconnects its connections' signals first.
    if (!connection->isOpen() || m_keyOf.contains(connection) || m_matching != Matching::Host)
        return;
    attach(connection, true);
}

bool AgentDirectory::isTrusted(const AgentConnection* connection) const
{
    return m_tlsServer && connection->parent() == m_tlsServer;
}

bool AgentDirectory::hasTrusted(const QString& key) const
{
    const auto tied = m_byKey.constFind(key);
    if (tied == m_byKey.cend())
        return false;
    for (const AgentConnection* connection : *tied) {
        if (isTrusted(connection))
            return true;
    }
    return false;
}

void AgentDirectory::detach(AgentConnection* connection)
{
    const auto found = m_keyOf.find(connection);
    if (found == m_keyOf.end())
        return;
    const QString key = found.value();
    m_keyOf.erase(found);
    auto tied = m_byKey.find(key);
    if (tied != m_byKey.end()) {
        tied->removeOne(connection);
        if (tied->isEmpty())
            m_byKey.erase(tied);
    }
}

void AgentDirectory::untiePlain(const QString& key)
{
    const QList<AgentConnection*> tied = m_byKey.value(key);
    for (AgentConnection* connection : tied) {
        if (isTrusted(connection))
            continue;
        detach(connection);
        failMacCapture(connection, MacFailure::ConnectionLost);
    }
}

void AgentDirectory::tiePlainAgain(const QString& key)
{
    for (AgentConnection* connection : m_server->connections()) {
        if (connection->isOpen() && !m_keyOf.contains(connection) && keyOfConnection(connection) == key) {
            m_keyOf.insert(connection, key);
            m_byKey[key].append(connection);
        }
    }
}

void AgentDirectory::attach(AgentConnection* connection, bool announce)
{
    QString note;
    const QString key = keyOfConnection(connection, &note);
    if (announce && !note.isEmpty())
        m_log->append(note);
    if (key.isEmpty())
        return;
    // A station whose trusted agent is here takes nothing from a plain connection that only claims
    // its address or name: anyone on the LAN can make one.
    const bool trusted = isTrusted(connection);
    if (!trusted && hasTrusted(key))
        return;
    const int owner = ownerOf(key);
    const bool wasPresent = owner != 0 && isPresent(owner);
    if (trusted)
        untiePlain(key);
    m_keyOf.insert(connection, key);
    m_byKey[key].append(connection);
    if (owner == 0)
        return;
    if (!announce)
        return;
    // The row first, then its line, as anyone reading the log expects the screen to agree.
    if (!wasPresent)
        emit presenceChanged(owner, true);
    m_log->append(logLine(QStringLiteral("Conectado - "), connection));
}

void AgentDirectory::onClientDisconnected(AgentConnection* connection)
{
    failMacCapture(connection, MacFailure::ConnectionLost);
    m_peerMac.remove(connection);
    const auto found = m_keyOf.find(connection);
    if (found == m_keyOf.end())
        return;
    const QString key = found.value();
    detach(connection);
    // The last trusted connection gone, the plain ones of the station count again.
    if (isTrusted(connection) && !hasTrusted(key))
        tiePlainAgain(key);
    const int owner = ownerOf(key);
    if (owner == 0)
        return;
    // The row keeps its mark while another connection of the station is still open.
    if (!isPresent(owner))
        emit presenceChanged(owner, false);
    m_log->append(logLine(QStringLiteral("Desconectado - "), connection));
}

void AgentDirectory::rebuild()
{
    endCapturesOfClosedConnections();
    m_keyOf.clear();
    m_byKey.clear();
    const QList<AgentConnection*> open = openConnections();
    const QSet<const AgentConnection*> stillOpen(open.cbegin(), open.cend());
    for (auto it = m_peerMac.begin(); it != m_peerMac.end();)
        it = stillOpen.contains(it.key()) ? std::next(it) : m_peerMac.erase(it);
    for (AgentConnection* connection : open) {
        if (!connection->isOpen())
            continue;
        if (m_matching == Matching::Host && !connection->isPeerNameKnown())
            connect(connection, &AgentConnection::peerNameResolved, this, &AgentDirectory::onPeerNameResolved,
                Qt::UniqueConnection);
        else
            attach(connection, false);
    }
    emit presenceReset();
}
