// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The running console's answer to kelvarin-banco on its local socket: one JSON line with a line of
// outcome per station, in the order asked, or why nothing was done. The texts are made here, once, from
// the service's outcomes and states, so the tool prints them as they come.
//
//   {"v":1,"linhas":[{"nome":"SALA01","texto":"reiniciar enviado","ok":true}]}
//   {"v":1,"erro":"desconhecidas","nomes":["SALA9"]}

#include "service/CommandSocketRequest.h"
#include "service/MacCapture.h"
#include "service/StationOutcome.h"
#include "service/StationState.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

struct CommandSocketReply
{
    // A reply of every station of a large register still fits; a longer one is refused.
    static constexpr int kMaxLineBytes = 32 * 1024 * 1024;

    enum class Kind {
        Lines, // the command was given: one line per station
        UnknownNames, // names lists those the console does not have; nothing was sent
        NoStations, // the room, or the register, has no active station; nothing was sent
        OtherRegister, // this console runs on another register
        Refused, // nothing was done: the request was refused or the command could not start (text says why)
    };
    struct Line
    {
        QString nome;
        QString texto;
        bool ok = false;
    };

    Kind kind = Kind::Lines;
    QList<Line> lines;
    QStringList names;
    QString text;

    // What an outcome of the action is told as ("reiniciar enviado", "sem agente"); ok when it reached
    // the station.
    static Line lineOf(CommandSocketRequest::Action action, const StationOutcome& outcome);
    // How a capture of this console's ended ("Mac Adress gravado (AA:BB:...)"); ok when stored.
    static Line lineOf(const MacCapture& capture);
    // A station's state ("agente conectado desde 21/12/2026 08:02:11").
    static Line lineOf(const QString& nome, const StationState& state);

    QByteArray toLine() const;
    static std::optional<CommandSocketReply> parse(const QByteArray& line);
};
