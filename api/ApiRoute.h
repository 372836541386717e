// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a request's method and path ask of the HTTP API, decided from them alone (no register, no socket), so
// the fuzz target drives every path the server could meet.

#include "core/StationCommand.h"

#include <QByteArray>
#include <QString>

struct ApiRoute
{
    enum class Kind {
        NotFound,
        MethodNotAllowed,
        BadPath, // a name that does not decode, or one with control characters
        Stations, // GET /api/v1/estacoes
        Station, // GET /api/v1/estacoes/{NOME}
        StationCommand, // POST /api/v1/estacoes/{NOME}/{acao}
        Rooms, // GET /api/v1/salas
        Room, // GET /api/v1/salas/{SALA}
        RoomCommand, // POST /api/v1/salas/{SALA}/{acao}
        ListCommand, // POST /api/v1/comandos/{acao} with {"estacoes": [...]}
        Events, // GET /api/v1/eventos
        OpenApi, // GET /api/v1/openapi.json
        Panel, // GET / or /painel/... : the web panel's files
    };

    Kind kind = Kind::NotFound;
    // The station's or room's name, decoded; the panel's file name.
    QString name;
    StationCommand::Id command = StationCommand::Ligar;

    bool isApi() const { return kind != Kind::Panel; }

    // The longest path looked at; a longer one is not found.
    static constexpr int kMaxPath = 2048;

    static ApiRoute of(const QByteArray& method, const QByteArray& path);
    // The action word of the path for a command ("ligar", "reiniciar", "desligar", "capturar-mac");
    // false for another word.
    static bool commandOf(const QString& word, StationCommand::Id* command);
    static QString wordOf(StationCommand::Id command);
};
