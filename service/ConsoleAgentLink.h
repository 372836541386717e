#pragma once
// The console's commands to the agents: sends them to the focused station's connections and stores captured
// MACs.

#include "core/Station.h"
#include "net/AgentDirectory.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class ConsoleSharing;
class EventLog;
class StationRegister;
class QWidget;

class ConsoleAgentLink : public QObject
{
    Q_OBJECT
public:
    // The plain box of a command that found no agent to take it.
    static const QString kMaquinaDesligada;
    // The success box of a stored MAC is this, a dash and the station's name.
    static const QString kMacCadastrado;
    // The log line of a capture that ended without a stored address begins with this.
    static const QString kMacNaoGravado;

    // focused: the station of the list's focused row; window: where the boxes open.
    ConsoleAgentLink(QWidget* window, StationRegister* stationRegister, AgentDirectory* directory,
        EventLog* log, std::function<std::optional<Station>()> focused);

    // Pop-up handlers of the station list.
    void PmReiniciarClick();
    void PmDesligarClick();
    void PmCapturarMacClick();

    // Sends the command to every connection of the focused station; returns how many it reached.
    int SendMsg(const QByteArray& command);
    // The same to every connection of one station.
    int sendTo(const Station& station, const QByteArray& command);

    // A command on several selected stations: a confirmation naming the count first ("Reiniciar
    // 12 estações?"), one log line for each station an agent took it for, then one summary box.
    void runOnSelection(const QByteArray& command, const QString& verb, const QString& logBegin,
        const QList<Station>& stations);

    // On a shared register: a station whose agent is at another console gets its command through it.
    void setSharing(ConsoleSharing* sharing) { m_sharing = sharing; }
    // Boxes of a command handed to another console.
    static QString timedOutText(const QString& console);
    static QString failedText(const QString& console, const QString& reason);

private:
    void runCommand(const QByteArray& command, const QString& logBegin);
    void onMacReply(const Station& station, const QString& mac);
    void onMacCaptureFailed(const Station& station, AgentDirectory::MacFailure why);
    void reportMacFault(const QString& nome, const QString& box, const QString& why);

    QWidget* m_window;
    StationRegister* m_register;
    AgentDirectory* m_directory;
    EventLog* m_log;
    std::function<std::optional<Station>()> m_focused;
    ConsoleSharing* m_sharing = nullptr;
};
