// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/ConsoleAgentLink.h"

#include "core/EventLog.h"
#include "core/Protocol.h"
#include "data/StationRegister.h"
#include "net/AgentConnection.h"
#include "net/AgentDirectory.h"

#include <QList>
#include <QPointer>

const QString ConsoleAgentLink::kMacNaoGravado = QStringLiteral("Mac Adress não gravado - ");

ConsoleAgentLink::ConsoleAgentLink(
    StationRegister* stationRegister, AgentDirectory* directory, EventLog* log, QObject* parent)
    : QObject(parent)
    , m_register(stationRegister)
    , m_directory(directory)
    , m_log(log)
{
}

int ConsoleAgentLink::sendTo(const Station& station, const QByteArray& command)
{
    if (command == Protocol::bytes(Protocol::kCapMac))
        return m_directory->requestMac(station);
    // The list is taken once; a connection that ends meanwhile leaves it only from the event
    // loop, and the guard keeps a disposed one from being written to.
    QList<QPointer<AgentConnection>> connections;
    for (AgentConnection* connection : m_directory->connectionsFor(station))
        connections.append(connection);
    int reached = 0;
    for (const QPointer<AgentConnection>& connection : connections) {
        if (connection && connection->sendCommand(command))
            ++reached;
    }
    return reached;
}

MacCapture ConsoleAgentLink::storeReply(const Station& sentFor, const QString& mac)
{
    // Stored by COD into the row the request was sent for; the register announces it for that row
    // alone, so the listener keeps running and other captures stay pending.
    const StationRegister::MacResult stored = m_register->setMac(sentFor.cod, mac);
    MacCapture capture;
    capture.station = stored.kind == StationRegister::MacResult::NoStation ? sentFor : stored.station;
    capture.mac = stored.mac;
    capture.holder = stored.holder;
    const QString& nome = capture.station.nome;
    switch (stored.kind) {
    case StationRegister::MacResult::Stored:
        capture.result = MacCapture::Result::Stored;
        break;
    case StationRegister::MacResult::Unusable:
        capture.result = MacCapture::Result::Unusable;
        logFault(nome, QStringLiteral("inutilizável (%1)").arg(stored.mac));
        break;
    case StationRegister::MacResult::HeldByOther: {
        capture.result = MacCapture::Result::HeldByOther;
        const QString holder = stored.holder.nome
            + (stored.holder.del == QLatin1String("S") ? QStringLiteral(" (deletada)") : QString());
        logFault(nome, QStringLiteral("já cadastrado na estação %1 (%2)").arg(holder, stored.mac));
        break;
    }
    case StationRegister::MacResult::NoStation:
        capture.result = MacCapture::Result::NoStation;
        logFault(nome, QStringLiteral("estação não cadastrada"));
        break;
    }
    return capture;
}

MacCapture ConsoleAgentLink::captureFailed(const Station& station, AgentDirectory::MacFailure why)
{
    MacCapture capture;
    capture.station = station;
    if (why == AgentDirectory::MacFailure::NoValidReply) {
        capture.result = MacCapture::Result::NoValidReply;
        logFault(station.nome, QStringLiteral("sem resposta válida"));
    } else {
        capture.result = MacCapture::Result::ConnectionClosed;
        logFault(station.nome, QStringLiteral("conexão encerrada"));
    }
    return capture;
}

void ConsoleAgentLink::logFault(const QString& nome, const QString& why)
{
    // Written before whoever shows the end opens its box, so the log already tells what the box says.
    m_log->append(
        kMacNaoGravado + EventLog::stamp() + QStringLiteral(" - ") + nome + QStringLiteral(": ") + why);
}
