// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/OutcomeText.h"

QString OutcomeText::of(StationCommand::Id command, const StationOutcome& outcome)
{
    using Result = StationOutcome::Result;
    const bool ligar = command == StationCommand::Ligar;
    const QString detail = outcome.detail.isEmpty() ? QString() : QStringLiteral(": ") + outcome.detail;
    switch (outcome.result) {
    case Result::Sent:
        return ligar ? QStringLiteral("pacote enviado") : QStringLiteral("comando enviado");
    case Result::Relayed:
        return QStringLiteral("pacote enviado, também pelos agentes da rede dela") + detail;
    case Result::DirectedOnly:
        return QStringLiteral("em outra rede sem agente conectado: só o broadcast dirigido %1")
            .arg(outcome.directed);
    case Result::NoAgent:
        return ligar ? QStringLiteral("sem envio") : QStringLiteral("sem agente conectado");
    case Result::NoMac:
        return QStringLiteral("sem MAC cadastrado");
    case Result::BadMac:
        return QStringLiteral("Mac Adress cadastrado inválido: %1").arg(outcome.station.macAdress);
    case Result::Routed:
        return QStringLiteral("dado pelo console %1").arg(outcome.console);
    case Result::MacStored:
        return QStringLiteral("Mac cadastrado") + detail;
    case Result::Refused:
        return QStringLiteral("recusado pelo console %1").arg(outcome.console) + detail;
    case Result::TimedOut:
        return QStringLiteral("o console %1 não respondeu").arg(outcome.console);
    case Result::Failed:
        return QStringLiteral("sem envio") + detail;
    case Result::CameUp:
        return outcome.seconds >= 0 ? QStringLiteral("ligou em %1 s").arg(outcome.seconds)
                                    : QStringLiteral("ligou");
    case Result::NotUp:
        return QStringLiteral("não ligou");
    case Result::AlreadyOn:
        return QStringLiteral("já estava ligada");
    }
    return QString();
}
