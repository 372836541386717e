// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/StationCommand.h"

#include "core/Protocol.h"

const QList<StationCommand>& StationCommand::all()
{
    static const QList<StationCommand> table {
        { Ligar, Protocol::kLigar, "PmLigar", "Ligar", ":/icons/popup-ligar.svg", "Ligar", "Ligar Estação - ",
            true, false },
        { Reiniciar, Protocol::kReiniciar, "PmReiniciar", "Reiniciar", ":/icons/popup-reiniciar.svg",
            "Reiniciar", "Reiniciar Estação - ", true, true },
        { Desligar, Protocol::kDesligar, "PmDesligar", "Desligar", ":/icons/popup-desligar.svg", "Desligar",
            "Desligar Estação - ", true, true },
        { CapturarMac, Protocol::kCapMac, "PmCapturarMac", "Capturar Mac Adress", ":/icons/popup-capmac.svg",
            "Capturar Mac Adress", "Capturar Mac Adress - ", true, true },
    };
    return table;
}

const StationCommand& StationCommand::of(Id id)
{
    for (const StationCommand& command : all()) {
        if (command.id == id)
            return command;
    }
    return all().first();
}

const StationCommand* StationCommand::byWord(const QString& word)
{
    for (const StationCommand& command : all()) {
        if (word == QLatin1String(command.word))
            return &command;
    }
    return nullptr;
}
