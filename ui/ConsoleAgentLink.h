#pragma once
// The console's commands to the agents: sends them to the focused station's connections and stores captured
// MACs.

#include "core/Station.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class AgentDirectory;
class EventLog;
class StationRegister;
class QWidget;

class ConsoleAgentLink : public QObject
{
    Q_OBJECT
public:
    // The plain box of a command that found no agent to take it.
    static const QString kMaquinaDesligada;
    static const QString kMacCadastrado;

    // focused: the station of the list's focused row; window: where the boxes open.
    ConsoleAgentLink(QWidget* window, StationRegister* stationRegister, AgentDirectory* directory,
        EventLog* log, std::function<std::optional<Station>()> focused);

    // Pop-up handlers of the station list.
    void PmReiniciarClick();
    void PmDesligarClick();
    void PmCapturarMacClick();

    // Sends the command to every connection of the focused station; returns how many it reached.
    int SendMsg(const QByteArray& command);

private:
    void runCommand(const QByteArray& command, const QString& logBegin);
    void onMacReply(const QString& station, const QString& mac);

    QWidget* m_window;
    StationRegister* m_register;
    AgentDirectory* m_directory;
    EventLog* m_log;
    std::function<std::optional<Station>()> m_focused;
};
