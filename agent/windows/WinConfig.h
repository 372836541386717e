// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the Windows agent keeps its configuration and log, its defaults for the shared settings, and the
// installer's writing of a configuration from its properties.

#include "agent/common/AgentConfig.h"

#include <string>
#include <vector>

class WinConfig
{
public:
    // %ProgramData%\Kelvarin (C:\ProgramData\Kelvarin when the variable is missing).
    static std::wstring folder();
    static std::wstring configPath(); // folder()\kelvarin-agent.conf
    static std::wstring logPath(); // folder()\kelvarin-agent.log
    static AgentConfig::PlatformDefaults defaults();

    // key=value arguments (server, port, tls, server_fingerprint, token, dry_run), as the
    // installer passes its properties. An empty server keeps the file that is there (an
    // upgrade); otherwise each value is checked, the file written for SYSTEM and
    // Administrators only, and read back as the agent would. Empty on success.
    static std::string writeFromProperties(const std::vector<std::string>& properties);
};
