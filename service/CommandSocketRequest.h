// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What kelvarin-banco asks the running console on its local socket: one JSON line, read however it
// arrives and checked field by field before anything is looked up. Nothing the line holds names a file,
// a command to run or a statement: it picks one entry of a fixed table and names stations, which the
// console looks up among its own.
//
//   {"v":1,"banco":"/home/op/Banco","acao":"reiniciar","estacoes":["SALA01","SALA02"]}
//   {"v":1,"banco":"/home/op/Banco","acao":"estado","sala":"Lab 2"}
//   {"v":1,"banco":"/home/op/Banco","acao":"ligar","todas":true,"verificar":true}

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

struct CommandSocketRequest
{
    static constexpr int kVersion = 1;
    // A longer line is no request: nothing longer is ever kept.
    static constexpr int kMaxLineBytes = 256 * 1024;
    static constexpr int kMaxStations = 10000;
    static constexpr int kMaxNameChars = 256;
    static constexpr int kMaxFolderChars = 4096;

    enum class Action { Reiniciar, Desligar, CapturarMac, Estado, Ligar };
    // Exactly one of: the stations named, a room, every active station.
    enum class Target { Names, Room, All };

    // The register's folder as the tool sees it (absolute, links resolved): a console of another
    // register refuses.
    QString banco;
    Action action = Action::Estado;
    Target target = Target::Names;
    QStringList names;
    QString sala;
    // Ligar only: the answer waits for the verified outcome.
    bool verificar = false;

    // The action's word on the socket and on the command line ("capturar-mac"); and the action of one.
    static QString wordOf(Action action);
    static std::optional<Action> actionNamed(const QString& word);

    QByteArray toLine() const;
    // A whole line (its end may be there or not). The request, or nothing with why in error.
    static std::optional<CommandSocketRequest> parse(const QByteArray& line, QString* error = nullptr);

    bool operator==(const CommandSocketRequest& other) const;
};
