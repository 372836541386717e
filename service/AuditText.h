// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The words the audit log gives outcomes, one table each: what an operator reads in the history and in
// kelvarin-banco eventos, and what a filter matches.

#include "service/MacCapture.h"
#include "service/StationOutcome.h"

#include <QString>

class AuditText
{
public:
    static constexpr const char* kAgentConnected = "Agente conectado";
    static constexpr const char* kAgentDisconnected = "Agente desconectado";
    static constexpr const char* kMacCaptured = "MAC capturado";
    static constexpr const char* kVerifiedSuffix = " (verificado)";
    static constexpr const char* kTls = "Agentes confiáveis (TLS)";
    static constexpr const char* kSharing = "Registro compartilhado";

    static QString outcome(StationOutcome::Result result);
    static QString capture(MacCapture::Result result);
    // Whether the outcome is one of Ligar's verified ones (CameUp, NotUp, AlreadyOn).
    static bool isVerified(StationOutcome::Result result);
};
