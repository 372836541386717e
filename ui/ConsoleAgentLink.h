#pragma once
// The console's commands to the agents: sends them to the focused station's connections and stores captured
// MACs.

#include <QByteArray>
#include <QObject>
#include <QString>

class AgentDirectory;
class TfrmInicial;

class ConsoleAgentLink : public QObject
{
    Q_OBJECT
public:
    // The plain box of a command that found no agent to take it.
    static const QString kMaquinaDesligada;
    static const QString kMacCadastrado;

    ConsoleAgentLink(TfrmInicial* console, AgentDirectory* directory);

    // Pop-up handlers of the station list.
    void PmReiniciarClick();
    void PmDesligarClick();
    void PmCapturarMacClick();

    // Sends the command to every connection of the focused station; returns how many it reached.
    int SendMsg(const QByteArray& command);

private:
    void runCommand(const QByteArray& command, const QString& logBegin);
    void onMacReply(const QString& station, const QString& mac);

    TfrmInicial* m_console;
    AgentDirectory* m_directory;
};
