// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/ConsoleWake.h"

#include "core/CoreError.h"
#include "core/EventLog.h"
#include "core/MacAddress.h"
#include "core/Protocol.h"
#include "data/StationRegister.h"
#include "data/StationStore.h"
#include "net/AgentConnection.h"
#include "net/AgentDirectory.h"
#include "net/LanInterfaces.h"
#include "net/WakeOnLanSender.h"

#include <QNetworkInterface>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

// What one round sends for one station; the later rounds send it again.
struct Round
{
    QString mac;
    QByteArray password;
    QHostAddress address;
    quint16 port = 0;
    QHostAddress directed; // null: none
    QByteArray ligar;
    // The relay of the station's subnet, then its spare: the command goes to the first of them
    // still open, so one agent broadcasts on that LAN however many are connected there.
    QList<QPointer<AgentConnection>> relays;
};

// Returns whether anything left: a datagram, or a command to a relay agent.
bool sendRound(const Round& round, WakeReport* report = nullptr)
{
    WakeReport sent;
    try {
        sent = WakeOnLanSender::wake(round.mac, round.password, round.address, round.port);
    } catch (const CoreError&) {
        return false; // an unusable MAC: nothing can be sent for it
    }
    if (!round.directed.isNull()) {
        WakeSend directed;
        directed.destination = round.directed;
        directed.port = round.port;
        try {
            WakeOnLanSender::SendMagicPacket(round.mac, round.password, round.directed, round.port);
        } catch (const CoreError& error) {
            directed.error = error.text();
        }
        sent.add(directed);
    }
    bool relayed = false;
    for (const QPointer<AgentConnection>& relay : round.relays) {
        if (relay && relay->isOpen() && relay->sendCommand(round.ligar)) {
            relayed = true;
            break;
        }
    }
    if (report)
        *report = sent;
    return sent.anySent() || relayed;
}

// Each later round comes a full interval after the one before actually went, so a busy event
// loop delays the rounds but never crowds them together.
void repeatLater(QObject* context, const QList<Round>& rounds, int left)
{
    if (left <= 0 || rounds.isEmpty())
        return;
    QTimer::singleShot(WakeSettings::kRepeatIntervalMs, Qt::PreciseTimer, context, [context, rounds, left] {
        for (const Round& round : rounds)
            sendRound(round);
        repeatLater(context, rounds, left - 1);
    });
}

} // namespace

ConsoleWake::ConsoleWake(StationRegister* stationRegister, AgentDirectory* directory, EventLog* log,
    const QHostAddress& address, std::optional<quint16> port, std::function<QVector<Station>()> stations,
    QObject* parent)
    : QObject(parent)
    , m_register(stationRegister)
    , m_directory(directory)
    , m_log(log)
    , m_address(address)
    , m_port(port)
    , m_stations(std::move(stations))
{
}

bool ConsoleWake::isOnLocalSubnet(const QHostAddress& address)
{
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : all) {
        if (!(interface.flags() & QNetworkInterface::IsUp))
            continue;
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol
                && LanInterfaces::sameSubnet(address, entry.ip(), entry.prefixLength()))
                return true;
        }
    }
    return false;
}

QByteArray ConsoleWake::passwordOf(const Station& station, const QByteArray& sitePassword)
{
    const QByteArray own = wolPasswordBytes(station.senhaWol);
    return own.isEmpty() ? sitePassword : own;
}

QByteArray ConsoleWake::wolPasswordBytes(const QString& hex)
{
    const QString text = hex.trimmed();
    return StationStore::isWolPasswordText(text) ? QByteArray::fromHex(text.toLatin1()) : QByteArray();
}

QList<AgentConnection*> ConsoleWake::relaysFor(const QHostAddress& ip, int prefixLength) const
{
    QList<AgentConnection*> found;
    for (AgentConnection* connection : m_directory->openConnections()) {
        if (connection->isOpen()
            && LanInterfaces::sameSubnet(QHostAddress(connection->peerAddress()), ip, prefixLength))
            found.append(connection);
    }
    // The agent connected longest has shown it stays; the next one stands by for it.
    std::stable_sort(found.begin(), found.end(),
        [](const AgentConnection* a, const AgentConnection* b) { return a->ageMs() > b->ageMs(); });
    if (found.size() > kRelaysPerLan)
        found.erase(found.begin() + kRelaysPerLan, found.end());
    return found;
}

QList<ConsoleWake::Outcome> ConsoleWake::wake(const QList<Station>& stations, const QStringList& logNames)
{
    return send(stations, logNames, true);
}

void ConsoleWake::resend(const QList<Station>& stations)
{
    send(stations, {}, false);
}

QList<ConsoleWake::Outcome> ConsoleWake::send(
    const QList<Station>& stations, const QStringList& logNames, bool writeLog)
{
    // A database error here is no failed send: it goes up with the engine's own text.
    const QByteArray sitePassword = m_register->wolPassword();
    const WakeSettings::Values settings = m_register->wakeSettings();
    const quint16 port = m_port ? *m_port : quint16(settings.port);
    const bool everyLan = m_address == QHostAddress(QString::fromLatin1(WakeOnLanSender::kDefaultAddress));
    const QVector<Station> listed = m_stations && writeLog ? m_stations() : QVector<Station>();

    QList<Outcome> outcomes;
    QList<Round> rounds;
    for (qsizetype i = 0; i < stations.size(); ++i) {
        const Station& station = stations.at(i);
        Outcome outcome;
        outcome.nome = station.nome;
        if (station.macAdress.isEmpty()) {
            outcome.result = Result::NoMac;
            outcomes.append(outcome);
            continue;
        }
        const QByteArray password = passwordOf(station, sitePassword);
        Round round;
        round.mac = station.macAdress;
        round.password = password;
        round.address = m_address;
        round.port = port;

        const QHostAddress ip(station.ip.trimmed());
        const bool remote
            = everyLan && ip.protocol() == QAbstractSocket::IPv4Protocol && !isOnLocalSubnet(ip);
        QStringList via;
        if (remote) {
            const std::optional<MacBytes> mac = MacAddress::parse(station.macAdress);
            if (mac) {
                round.ligar
                    = Protocol::ligar(QByteArray(reinterpret_cast<const char*>(mac->data()), 6), password);
                for (AgentConnection* connection : relaysFor(ip, settings.prefixLength))
                    round.relays.append(connection);
            }
            // The log names the relay only: the spare is used only when the relay is gone.
            if (!round.relays.isEmpty()) {
                AgentConnection* relay = round.relays.first();
                QString name = relay->peerAddress();
                for (const Station& candidate : listed) {
                    if (m_directory->connectionsFor(candidate).contains(relay)) {
                        name = candidate.nome;
                        break;
                    }
                }
                via.append(name);
            }
            round.directed = LanInterfaces::directedBroadcast(ip, settings.prefixLength);
        }

        if (!sendRound(round)) {
            outcome.result = Result::Failed;
            outcomes.append(outcome);
            continue;
        }
        outcome.limited = everyLan;
        QString line = QStringLiteral("Ligar Estação - ") + EventLog::stamp() + QStringLiteral(" - ")
            + (i < logNames.size() ? logNames.at(i) : station.nome);
        if (remote && !via.isEmpty()) {
            outcome.result = Result::Relayed;
            outcome.via = via.join(QStringLiteral(", "));
            line += QStringLiteral(" - via ") + outcome.via;
        } else if (remote) {
            outcome.result = Result::NoAgent;
            bool isIpv4 = false;
            const quint32 value = ip.toIPv4Address(&isIpv4);
            const quint32 mask = ~0u << (32 - settings.prefixLength);
            outcome.subnet = QStringLiteral("%1/%2")
                                 .arg(QHostAddress(value & mask).toString())
                                 .arg(settings.prefixLength);
            outcome.directed = round.directed.toString();
            line += QStringLiteral(" - sem agente na rede ") + outcome.subnet;
        } else {
            outcome.result = Result::Sent;
        }
        if (writeLog)
            m_log->append(line);
        outcomes.append(outcome);
        rounds.append(round);
    }

    // The later rounds come from the event loop, so a selection of many stations never holds
    // the window for their sum; each round sends everything the first one did.
    repeatLater(this, rounds, settings.repeats - 1);
    return outcomes;
}
