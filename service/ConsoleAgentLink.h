// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The console's commands to the agents: writes a command to every connection of a station, and turns the
// agents' MAC replies into stored addresses and log lines.

#include "core/Station.h"
#include "net/AgentDirectory.h"
#include "service/MacCapture.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class EventLog;
class StationRegister;

class ConsoleAgentLink : public QObject
{
    Q_OBJECT
public:
    // The log line of a capture that ended without a stored address begins with this.
    static const QString kMacNaoGravado;

    ConsoleAgentLink(StationRegister* stationRegister, AgentDirectory* directory, EventLog* log,
        QObject* parent = nullptr);

    // Sends the command to every connection of the station; returns how many it reached. A MAC request
    // ties the reply to this station, whatever happens in the list meanwhile.
    int sendTo(const Station& station, const QByteArray& command);

    // A reply to a MAC request: stored by COD into the row it was asked for. A database error goes up as
    // CoreError with nothing stored; every other end is the result, with its log line written.
    MacCapture storeReply(const Station& sentFor, const QString& mac);
    // A capture that ended without a reply, with its log line written.
    MacCapture captureFailed(const Station& station, AgentDirectory::MacFailure why);

private:
    void logFault(const QString& nome, const QString& why);

    StationRegister* m_register;
    AgentDirectory* m_directory;
    EventLog* m_log;
};
