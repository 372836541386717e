// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One power plan of the register: a command given to a set of rooms (or every station) on chosen days of
// the week at a time of day, in the server's local time.

#include "core/StationCommand.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>

struct PowerPlan
{
    // Ligar goes out in waves of this many stations, this many seconds apart, so that a room's power
    // supply does not have every machine start at the same instant.
    static constexpr int kDefaultWave = 20;
    static constexpr int kDefaultSpacingS = 10;
    static constexpr int kMaxWave = 1000;
    static constexpr int kMaxSpacingS = 600;
    static constexpr int kMaxNameLength = 40;

    QString nome;
    StationCommand::Id acao = StationCommand::Ligar;
    // The rooms it is for; empty: every active station.
    QStringList salas;
    // Days of the week it runs on: bit (d - 1) for Qt's day d (1 Monday ... 7 Sunday).
    int dias = 0;
    QTime hora;
    bool ativo = true;
    int onda = kDefaultWave;
    int intervaloS = kDefaultSpacingS;
    // Desligar: leave out the stations whose agent reports someone logged in.
    bool pularComUsuario = false;
    // When it was last stored (UTC): a time of it that went by before then is not made up.
    QDateTime alteradoUtc;

    bool runsOn(int dayOfWeek) const
    {
        return dayOfWeek >= 1 && dayOfWeek <= 7 && (dias >> (dayOfWeek - 1)) & 1;
    }
};
