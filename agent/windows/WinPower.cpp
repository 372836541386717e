// SPDX-License-Identifier: GPL-3.0-or-later
#include "WinPower.h"

#include "WinLog.h"
#include "WinText.h"

#include <windows.h>

#include <vector>

WinPower::WinPower(const AgentConfig& config)
    : m_config(config)
{
}

bool WinPower::run(CommandRecognizer::Command command)
{
    const bool restart = command == CommandRecognizer::Command::Reiniciar;
    if (!restart && command != CommandRecognizer::Command::Desligar)
        return false;
    const std::string name = CommandRecognizer::commandText(command);
    const bool given = restart ? m_config.rebootCommandGiven() : m_config.poweroffCommandGiven();
    const std::string program = restart ? m_config.rebootCommand() : m_config.poweroffCommand();
    if (given && program.empty()) {
        WinLog::write("command " + name + ": no command configured, ignored");
        return false;
    }
    const std::string what = given ? program
                                   : std::string(restart ? "system restart" : "system shutdown")
            + " (InitiateSystemShutdownExW, planned)";
    if (m_config.dryRun()) {
        WinLog::write("command " + name + ": would run: " + what);
        return true;
    }
    const ULONGLONG now = GetTickCount64();
    switch (m_gate.admit(static_cast<std::int64_t>(now))) {
    case PowerCommandGate::Verdict::Run:
        break;
    case PowerCommandGate::Verdict::IgnoredFirst:
        WinLog::write("command " + name
            + ": ignored, a restart or shut-down is already under way; those that come " + "in the next "
            + std::to_string((m_gate.quietLeftMs(std::int64_t(now)) + 999) / 1000) + " s are ignored too");
        return false;
    case PowerCommandGate::Verdict::Ignored:
        return false;
    }
    WinLog::write("command " + name + ": running: " + what);
    std::string error;
    const bool started = given ? startProgram(program, &error) : systemShutdown(restart, &error);
    if (!started) {
        WinLog::error("command " + name + ": could not start: " + error);
        m_gate.forget();
    }
    return started;
}

bool WinPower::systemShutdown(bool restart, std::string* error)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        *error = "no access to the process token: " + WinText::error(GetLastError());
        return false;
    }
    TOKEN_PRIVILEGES privileges {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    const bool looked = LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid);
    // AdjustTokenPrivileges succeeds without the privilege; only the last error tells.
    const bool adjusted = looked && AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr)
        && GetLastError() == ERROR_SUCCESS;
    const DWORD adjustError = GetLastError();
    CloseHandle(token);
    if (!adjusted) {
        *error = "the shutdown privilege was not granted: " + WinText::error(adjustError);
        return false;
    }
    wchar_t message[] = L"Kelvarin: pedido do servidor";
    if (!InitiateSystemShutdownExW(nullptr, message, 0, TRUE, restart ? TRUE : FALSE,
            SHTDN_REASON_MAJOR_OTHER | SHTDN_REASON_MINOR_OTHER | SHTDN_REASON_FLAG_PLANNED)) {
        *error = WinText::error(GetLastError());
        return false;
    }
    return true;
}

bool WinPower::startProgram(const std::string& commandLine, std::string* error)
{
    // No shell: the program is the line's first item, as CreateProcessW reads it; nothing from
    // the network is in the line.
    std::wstring line = WinText::wide(commandLine);
    std::vector<wchar_t> writable(line.begin(), line.end());
    writable.push_back(L'\0');
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE,
            CREATE_NO_WINDOW | DETACHED_PROCESS, nullptr, nullptr, &startup, &process)) {
        *error = WinText::error(GetLastError());
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}
