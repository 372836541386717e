#include "ui/ConsoleAgentLink.h"

#include "core/EventLog.h"
#include "data/StationStore.h"
#include "net/AgentConnection.h"
#include "net/AgentServer.h"
#include "ui/KelvarinApplication.h"
#include "ui/MessageBox.h"
#include "ui/StationRowIndex.h"
#include "ui/TfrmInicial.h"

#include <QList>
#include <QPointer>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <exception>

const QString ConsoleAgentLink::kMaquinaDesligada = QStringLiteral("Máquina Desligada ou fora da Rede!");
const QString ConsoleAgentLink::kMacCadastrado = QStringLiteral("Mac cadastrado com sucesso");

namespace {

const QString kTipoIp = QStringLiteral("IP");
const QString kTipoHost = QStringLiteral("HOST");
const QByteArray kCapMac = QByteArrayLiteral("CAPMAC");

// Host names are compared with only a-z folded, so a name never matches by some locale's
// idea of letter case.
QString asciiUpper(const QString& text)
{
    return StationRowIndex::hostKey(text);
}

} // namespace

ConsoleAgentLink::ConsoleAgentLink(TfrmInicial* console, AgentServer* server)
    : QObject(console)
    , m_console(console)
    , m_server(server)
    , m_rows(new StationRowIndex(console->listEstacoes(), TfrmInicial::ColIp, TfrmInicial::ColHost, this))
{
    connect(m_server, &AgentServer::clientConnected, this, &ConsoleAgentLink::onClientConnected);
    connect(
        m_server, &AgentServer::clientDisconnected, this, &ConsoleAgentLink::ServerSocketClientDisconnect);
    connect(m_server, &AgentServer::macReply, this, &ConsoleAgentLink::onMacReply);
    connect(m_server, &AgentServer::invalidMacReply, this, &ConsoleAgentLink::onInvalidMacReply);
}

void ConsoleAgentLink::onClientConnected(AgentConnection* connection)
{
    // The look-up started at accept may still be running; under HOST the match has to wait
    // for the name instead of stalling the console on it.
    if (m_console->tipoConex() == kTipoHost && !connection->isPeerNameKnown()) {
        connect(connection, &AgentConnection::peerNameResolved, this, &ConsoleAgentLink::onPeerNameResolved,
            Qt::SingleShotConnection);
        return;
    }
    ServerSocketClientConnect(connection);
}

void ConsoleAgentLink::onPeerNameResolved(AgentConnection* connection)
{
    // A name that comes in after the connection ended (or the listener restarted) must not
    // mark a row for an agent that is gone.
    if (!m_server->connections().contains(connection) || !connection->isOpen())
        return;
    ServerSocketClientConnect(connection);
}

void ConsoleAgentLink::ServerSocketClientConnect(AgentConnection* connection)
{
    KelvarinApplication::guarded(
        [&] { matchConnection(connection, TfrmInicial::kIconConnected, QStringLiteral("Conectado - ")); });
}

void ConsoleAgentLink::ServerSocketClientDisconnect(AgentConnection* connection)
{
    KelvarinApplication::guarded(
        [&] { matchConnection(connection, TfrmInicial::kIconNoAgent, QStringLiteral("Desconectado - ")); });
}

void ConsoleAgentLink::matchConnection(AgentConnection* connection, int icon, const QString& word)
{
    // The first matching row in list order, looked up rather than walked to: after a reload
    // every agent connects again, and a walk each would make that storm quadratic.
    if (m_console->tipoConex() == kTipoIp) {
        const QString address = connection->peerAddress();
        if (QTreeWidgetItem* row = m_rows->firstByIp(address)) {
            m_console->setRowIcon(row, icon);
            m_console->eventLog()->append(word + EventLog::stamp() + QStringLiteral(" - (IP) - ") + address);
        }
        return;
    }
    // Without a name yet the connection belongs to no host, not to a row with an empty Host.
    if (m_console->tipoConex() == kTipoHost && connection->isPeerNameKnown()) {
        const QString name = asciiUpper(connection->peerName());
        if (QTreeWidgetItem* row = m_rows->firstByHost(name)) {
            m_console->setRowIcon(row, icon);
            m_console->eventLog()->append(word + EventLog::stamp() + QStringLiteral(" - (HOST) - ") + name);
        }
    }
}

int ConsoleAgentLink::SendMsg(const QByteArray& command)
{
    QTreeWidgetItem* focused = m_console->listEstacoes()->currentItem();
    if (!focused)
        return 0;
    const QString nome = focused->text(TfrmInicial::ColNome);
    const QString host = asciiUpper(focused->text(TfrmInicial::ColHost));
    const QString ip = focused->text(TfrmInicial::ColIp);

    // The list is taken once; a connection that ends meanwhile leaves it only from the event
    // loop, and the guard keeps a disposed one from being written to.
    QList<QPointer<AgentConnection>> connections;
    for (AgentConnection* connection : m_server->connections())
        connections.append(connection);

    int reached = 0;
    for (const QPointer<AgentConnection>& connection : connections) {
        if (!connection)
            continue;
        bool matches = false;
        if (m_console->tipoConex() == kTipoHost && connection->isPeerNameKnown()
            && asciiUpper(connection->peerName()) == host)
            matches = true;
        if (m_console->tipoConex() == kTipoIp && connection->peerAddress() == ip)
            matches = true;
        if (!matches)
            continue;
        // CAPMAC ties the reply to this station, whatever row has the focus when it comes.
        const bool sent
            = command == kCapMac ? connection->requestMac(nome) : connection->sendCommand(command);
        if (sent)
            ++reached;
    }
    return reached;
}

void ConsoleAgentLink::runCommand(const QByteArray& command, const QString& logBegin)
{
    QTreeWidgetItem* focused = m_console->listEstacoes()->currentItem();
    if (!focused) {
        MessageBox::plain(m_console, kMaquinaDesligada);
        return;
    }
    try {
        const QString nome = focused->text(TfrmInicial::ColNome);
        if (SendMsg(command) == 0) {
            MessageBox::plain(m_console, kMaquinaDesligada);
            return;
        }
        m_console->eventLog()->append(logBegin + EventLog::stamp() + QStringLiteral(" - ") + nome);
    } catch (const std::exception&) {
        MessageBox::plain(m_console, kMaquinaDesligada);
    }
}

void ConsoleAgentLink::PmReiniciarClick()
{
    runCommand(QByteArrayLiteral("REINICIAR"), QStringLiteral("Reiniciar Estação - "));
}

void ConsoleAgentLink::PmDesligarClick()
{
    runCommand(QByteArrayLiteral("DESLIGAR"), QStringLiteral("Desligar Estação - "));
}

void ConsoleAgentLink::PmCapturarMacClick()
{
    runCommand(kCapMac, QStringLiteral("Capturar Mac Adress - "));
}

void ConsoleAgentLink::onMacReply(AgentConnection* connection, const QString& station, const QString& mac)
{
    Q_UNUSED(connection) // the reload below disposes of it; nothing of it is used here
    KelvarinApplication::guarded([&] {
        const int stored = StationStore().updateMacByName(station, mac);
        // Restarts the listener from inside this connection's read: the server defers the
        // disposal of its connections, and nothing below touches the connection.
        m_console->ListaEstacoes();
        if (stored > 0)
            MessageBox::plain(m_console, kMacCadastrado);
    });
}

void ConsoleAgentLink::onInvalidMacReply(AgentConnection* connection)
{
    // An answer that is no MAC address stores nothing; like every other trouble on an agent
    // connection it is not put in front of the operator.
    Q_UNUSED(connection)
}
