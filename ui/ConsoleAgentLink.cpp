#include "ui/ConsoleAgentLink.h"

#include "core/EventLog.h"
#include "core/Protocol.h"
#include "data/StationRegister.h"
#include "net/AgentConnection.h"
#include "net/AgentDirectory.h"
#include "ui/KelvarinApplication.h"
#include "ui/MessageBox.h"

#include <QList>
#include <QPointer>
#include <QWidget>

const QString ConsoleAgentLink::kMaquinaDesligada = QStringLiteral("Máquina Desligada ou fora da Rede!");
const QString ConsoleAgentLink::kMacCadastrado = QStringLiteral("Mac cadastrado com sucesso");

ConsoleAgentLink::ConsoleAgentLink(QWidget* window, StationRegister* stationRegister,
    AgentDirectory* directory, EventLog* log, std::function<std::optional<Station>()> focused)
    : QObject(window)
    , m_window(window)
    , m_register(stationRegister)
    , m_directory(directory)
    , m_log(log)
    , m_focused(std::move(focused))
{
    connect(m_directory, &AgentDirectory::macReply, this, &ConsoleAgentLink::onMacReply);
}

int ConsoleAgentLink::SendMsg(const QByteArray& command)
{
    const std::optional<Station> station = m_focused();
    if (!station)
        return 0;

    // The list is taken once; a connection that ends meanwhile leaves it only from the event
    // loop, and the guard keeps a disposed one from being written to.
    QList<QPointer<AgentConnection>> connections;
    for (AgentConnection* connection : m_directory->connectionsFor(*station))
        connections.append(connection);

    const bool capMac = command == Protocol::bytes(Protocol::kCapMac);
    int reached = 0;
    for (const QPointer<AgentConnection>& connection : connections) {
        if (!connection)
            continue;
        // The MAC request ties the reply to this station, whatever row has the focus when it comes.
        const bool sent = capMac ? connection->requestMac(station->nome) : connection->sendCommand(command);
        if (sent)
            ++reached;
    }
    return reached;
}

void ConsoleAgentLink::runCommand(const QByteArray& command, const QString& logBegin)
{
    const std::optional<Station> station = m_focused();
    if (!station || SendMsg(command) == 0) {
        MessageBox::plain(m_window, kMaquinaDesligada);
        return;
    }
    m_log->append(logBegin + EventLog::stamp() + QStringLiteral(" - ") + station->nome);
}

void ConsoleAgentLink::PmReiniciarClick()
{
    runCommand(Protocol::bytes(Protocol::kReiniciar), QStringLiteral("Reiniciar Estação - "));
}

void ConsoleAgentLink::PmDesligarClick()
{
    runCommand(Protocol::bytes(Protocol::kDesligar), QStringLiteral("Desligar Estação - "));
}

void ConsoleAgentLink::PmCapturarMacClick()
{
    runCommand(Protocol::bytes(Protocol::kCapMac), QStringLiteral("Capturar Mac Adress - "));
}

void ConsoleAgentLink::onMacReply(const QString& station, const QString& mac)
{
    KelvarinApplication::guarded([&] {
        // The register announces the stored change; the list reloads from that, and the
        // listener restart comes with it, as after every change of the rows.
        if (m_register->updateMacByName(station, mac) > 0)
            MessageBox::plain(m_window, kMacCadastrado);
    });
}
