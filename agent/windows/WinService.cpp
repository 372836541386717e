// SPDX-License-Identifier: GPL-3.0-or-later
#include "WinService.h"

#include "WinAgent.h"
#include "WinConfig.h"
#include "WinLog.h"
#include "WinText.h"

#include <windows.h>

namespace {

SERVICE_STATUS_HANDLE g_handle = nullptr;
SERVICE_STATUS g_status {};
HANDLE g_stop = nullptr;
std::vector<std::string> g_arguments;

void report(DWORD state, DWORD exitCode = NO_ERROR, DWORD specific = 0)
{
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    g_status.dwControlsAccepted
        = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    g_status.dwWin32ExitCode = specific ? ERROR_SERVICE_SPECIFIC_ERROR : exitCode;
    g_status.dwServiceSpecificExitCode = specific;
    g_status.dwWaitHint = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ? 10000 : 0;
    g_status.dwCheckPoint
        = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ? g_status.dwCheckPoint + 1 : 0;
    SetServiceStatus(g_handle, &g_status);
}

DWORD WINAPI control(DWORD code, DWORD, void*, void*)
{
    switch (code) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        report(SERVICE_STOP_PENDING);
        SetEvent(g_stop);
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI serviceMain(DWORD, wchar_t**)
{
    g_handle = RegisterServiceCtrlHandlerExW(WinService::kName, control, nullptr);
    if (!g_handle)
        return;
    report(SERVICE_START_PENDING);
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WinLog::openService(WinConfig::logPath());

    AgentConfig config(WinConfig::defaults());
    const AgentConfig::Outcome outcome = config.parse(g_arguments);
    if (outcome != AgentConfig::Outcome::Run) {
        WinLog::error("kelvarin-agent: " + config.message());
        WinLog::close();
        // The same exit code as in a console: the configuration is refused.
        report(SERVICE_STOPPED, NO_ERROR, 2);
        return;
    }
    for (const std::string& warning : config.warnings())
        WinLog::write(warning);
    report(SERVICE_RUNNING);
    WinAgent agent(config, g_stop);
    agent.run();
    WinLog::close();
    report(SERVICE_STOPPED);
}

} // namespace

bool WinService::run(const std::vector<std::string>& arguments)
{
    g_arguments = arguments;
    SERVICE_TABLE_ENTRYW table[] = { { const_cast<wchar_t*>(kName), serviceMain }, { nullptr, nullptr } };
    return StartServiceCtrlDispatcherW(table) != FALSE;
}

std::string WinService::setRestartOnFailure()
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return "no service manager: " + WinText::error(GetLastError());
    SC_HANDLE service = OpenServiceW(manager, kName, SERVICE_CHANGE_CONFIG | SERVICE_START);
    if (!service) {
        const DWORD error = GetLastError();
        CloseServiceHandle(manager);
        return "no service kelvarin-agent: " + WinText::error(error);
    }
    SC_ACTION actions[3]
        = { { SC_ACTION_RESTART, 5000 }, { SC_ACTION_RESTART, 5000 }, { SC_ACTION_RESTART, 5000 } };
    SERVICE_FAILURE_ACTIONSW failure {};
    failure.dwResetPeriod = 24 * 60 * 60;
    failure.cActions = 3;
    failure.lpsaActions = actions;
    std::string result;
    if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
        result = "cannot set the restart on failure: " + WinText::error(GetLastError());
    wchar_t description[] = L"Mantém esta estação ligada ao console Kelvarin e obedece aos seus comandos.";
    SERVICE_DESCRIPTIONW text { description };
    ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &text);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
}

void WinService::stopAndWait(unsigned long timeoutMs)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return;
    SC_HANDLE service = OpenServiceW(manager, kName, SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (!service) {
        CloseServiceHandle(manager);
        return;
    }
    SERVICE_STATUS_PROCESS status {};
    DWORD needed = 0;
    HANDLE process = nullptr;
    // The process is known only while the service runs: taken before it is told to stop.
    if (QueryServiceStatusEx(
            service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed)
        && status.dwProcessId != 0)
        process = OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId);
    SERVICE_STATUS stopped {};
    ControlService(service, SERVICE_CONTROL_STOP, &stopped);
    if (process) {
        WaitForSingleObject(process, timeoutMs);
        CloseHandle(process);
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}
