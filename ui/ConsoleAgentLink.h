#pragma once
// The console's side of the agent link: matches connections to list rows, logs them, sends the station commands and stores MAC replies.

#include <QByteArray>
#include <QObject>
#include <QString>

class AgentConnection;
class AgentServer;
class TfrmInicial;

class ConsoleAgentLink : public QObject
{
    Q_OBJECT
public:
    ConsoleAgentLink(TfrmInicial* console, AgentServer* server);

    // Pop-up handlers of the station list.
    void PmReiniciarClick();
    void PmDesligarClick();
    void PmCapturarMacClick();

    // Sends the command to every connection of the focused station; returns how many it reached.
    int SendMsg(const QByteArray& command);

private:
    void ServerSocketClientConnect(AgentConnection* connection);
    void ServerSocketClientDisconnect(AgentConnection* connection);
    void onMacReply(AgentConnection* connection, const QString& station, const QString& mac);

    TfrmInicial* m_console;
    AgentServer* m_server;
};
