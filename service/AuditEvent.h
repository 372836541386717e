// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One entry of the audit log: what was done, to which station, by whom, from where, and how it ended.
#include "service/CommandOrigin.h"
#include <QDateTime>
#include <QString>

struct AuditEvent
{
    QDateTime whenUtc;
    // The console that recorded it (its name on a shared register, else the machine's).
    QString console;
    CommandOrigin origin;
    // The action ("Ligar", "Reiniciar", "Desligar", "Capturar Mac Adress", "Estação alterada",
    // "Configuração alterada", "Agente conectado"...), the station it touched (0 and empty for none),
    // its outcome and a free detail.
    QString action;
    int stationCod = 0;
    QString stationName;
    QString outcome;
    QString detail;
};
