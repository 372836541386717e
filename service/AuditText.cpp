// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/AuditText.h"

namespace {

const struct
{
    StationOutcome::Result result;
    const char* text;
} kOutcomes[] = {
    { StationOutcome::Result::Sent, "enviado" },
    { StationOutcome::Result::Relayed, "enviado por agentes" },
    { StationOutcome::Result::DirectedOnly, "só broadcast dirigido" },
    { StationOutcome::Result::NoAgent, "sem agente" },
    { StationOutcome::Result::NoMac, "sem MAC" },
    { StationOutcome::Result::BadMac, "MAC inválido" },
    { StationOutcome::Result::Routed, "enviado por outro console" },
    { StationOutcome::Result::MacStored, "MAC cadastrado" },
    { StationOutcome::Result::Refused, "recusado" },
    { StationOutcome::Result::TimedOut, "sem resposta" },
    { StationOutcome::Result::Failed, "falhou" },
    { StationOutcome::Result::CameUp, "ligou" },
    { StationOutcome::Result::NotUp, "não ligou" },
    { StationOutcome::Result::AlreadyOn, "já estava ligada" },
};

const struct
{
    MacCapture::Result result;
    const char* text;
} kCaptures[] = {
    { MacCapture::Result::Stored, "cadastrado" },
    { MacCapture::Result::Unusable, "endereço inutilizável" },
    { MacCapture::Result::HeldByOther, "de outra estação" },
    { MacCapture::Result::NoStation, "estação removida" },
    { MacCapture::Result::NoValidReply, "sem resposta válida" },
    { MacCapture::Result::ConnectionClosed, "conexão encerrada" },
};

} // namespace

QString AuditText::outcome(StationOutcome::Result result)
{
    for (const auto& entry : kOutcomes) {
        if (entry.result == result)
            return QString::fromUtf8(entry.text);
    }
    return QString();
}

QString AuditText::capture(MacCapture::Result result)
{
    for (const auto& entry : kCaptures) {
        if (entry.result == result)
            return QString::fromUtf8(entry.text);
    }
    return QString();
}

bool AuditText::isVerified(StationOutcome::Result result)
{
    return result == StationOutcome::Result::CameUp || result == StationOutcome::Result::NotUp
        || result == StationOutcome::Result::AlreadyOn;
}
