// SPDX-License-Identifier: GPL-3.0-or-later
// The Kelvarin station agent for Windows: keeps this workstation connected to the Kelvarin server, in a
// console (the Linux agent's options, the log on standard error) or as the service kelvarin-agent.

#include "WinAgent.h"
#include "WinConfig.h"
#include "WinLog.h"
#include "WinService.h"
#include "WinText.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

HANDLE g_consoleStop = nullptr;

BOOL WINAPI onConsoleControl(DWORD)
{
    SetEvent(g_consoleStop);
    return TRUE;
}

std::vector<std::string> arguments()
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i)
        list.push_back(WinText::utf8(wide[i]));
    LocalFree(wide);
    return list;
}

int runConsole(const std::vector<std::string>& args)
{
    AgentConfig config(WinConfig::defaults());
    switch (config.parse(args)) {
    case AgentConfig::Outcome::Help:
    case AgentConfig::Outcome::Version:
        std::fputs((config.message() + "\n").c_str(), stdout);
        return 0;
    case AgentConfig::Outcome::Error:
        std::fputs(
            ("kelvarin-agent: " + config.message() + "\nTry 'kelvarin-agent --help'.\n").c_str(), stderr);
        return 2;
    case AgentConfig::Outcome::Run:
        break;
    }
    for (const std::string& warning : config.warnings())
        WinLog::write(warning);
    g_consoleStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    WinAgent agent(config, g_consoleStop);
    agent.run();
    return 0;
}

} // namespace

int main()
{
    WSADATA winsock;
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) {
        std::fputs("kelvarin-agent: Winsock did not start\n", stderr);
        return 1;
    }
    std::vector<std::string> args = arguments();
    if (args.size() >= 2 && args[1] == "--write-config") {
        // The installer's step: the configuration from its properties, then the service's
        // restart on failure. A refusal fails the install, which then leaves nothing behind.
        const std::string failed
            = WinConfig::writeFromProperties(std::vector<std::string>(args.begin() + 2, args.end()));
        if (!failed.empty()) {
            std::fputs(("kelvarin-agent: " + failed + "\n").c_str(), stderr);
            return 1;
        }
        const std::string notSet = WinService::setRestartOnFailure();
        if (!notSet.empty())
            std::fputs(("kelvarin-agent: " + notSet + "\n").c_str(), stderr);
        return 0;
    }
    if (args.size() >= 2 && args[1] == "--stop-service") {
        WinService::stopAndWait(30000);
        return 0;
    }
    const auto service = std::find(args.begin(), args.end(), std::string("--service"));
    if (service != args.end()) {
        args.erase(service);
        if (WinService::run(args))
            return 0;
        std::fputs(
            "kelvarin-agent: --service is for the service manager; run without it in a console\n", stderr);
        return 1;
    }
    return runConsole(args);
}
