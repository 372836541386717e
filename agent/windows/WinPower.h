// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Restart and shut down on Windows: the system's own planned shutdown (InitiateSystemShutdownExW with the
// shutdown privilege), or the configured program started with CreateProcessW and no shell; one at most a
// minute, and only logged in a dry run.

#include "agent/common/AgentConfig.h"
#include "agent/common/CommandRecognizer.h"
#include "agent/common/PowerCommandGate.h"

#include <string>

class WinPower
{
public:
    explicit WinPower(const AgentConfig& config);
    // Reiniciar or Desligar; returns whether it was started (or would have been).
    bool run(CommandRecognizer::Command command);

private:
    bool systemShutdown(bool restart, std::string* error);
    bool startProgram(const std::string& commandLine, std::string* error);

    const AgentConfig& m_config;
    PowerCommandGate m_gate;
};
