#pragma once
// The console's side of the agent link: matches connections to list rows, logs them, sends the station
// commands and stores MAC replies.

#include <QByteArray>
#include <QObject>
#include <QString>

class AgentConnection;
class AgentServer;
class StationRowIndex;
class TfrmInicial;

class ConsoleAgentLink : public QObject
{
    Q_OBJECT
public:
    // The plain box of a command that found no agent to take it.
    static const QString kMaquinaDesligada;
    static const QString kMacCadastrado;

    ConsoleAgentLink(TfrmInicial* console, AgentServer* server);

    // Pop-up handlers of the station list.
    void PmReiniciarClick();
    void PmDesligarClick();
    void PmCapturarMacClick();

    // Sends the command to every connection of the focused station; returns how many it reached.
    int SendMsg(const QByteArray& command);

private:
    void onClientConnected(AgentConnection* connection);
    void onPeerNameResolved(AgentConnection* connection);
    void ServerSocketClientConnect(AgentConnection* connection);
    void ServerSocketClientDisconnect(AgentConnection* connection);
    void matchConnection(AgentConnection* connection, int icon, const QString& word);
    void runCommand(const QByteArray& command, const QString& logBegin);
    void onMacReply(AgentConnection* connection, const QString& station, const QString& mac);
    void onInvalidMacReply(AgentConnection* connection);

    TfrmInicial* m_console;
    AgentServer* m_server;
    StationRowIndex* m_rows;
};
