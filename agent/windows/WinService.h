// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The agent as a Windows service: the control handler (stop, shutdown), the states the service manager
// is told, the log in the event log and beside the configuration, and the restart-on-failure actions the
// installer sets.

#include <string>
#include <vector>

class WinService
{
public:
    static constexpr wchar_t kName[] = L"kelvarin-agent";

    // Hands this thread to the service manager; returns when the service has stopped. False
    // when the process was not started by the service manager.
    static bool run(const std::vector<std::string>& arguments);
    // Restart after 5 s on the first three failures in a day, so a crash never leaves the station
    // without its agent. Empty on success, else what failed.
    static std::string setRestartOnFailure();
    // The installer's step before removing the program: stops the service if it runs and waits
    // for its process to be gone, so the program's file is no longer in use when it is removed.
    static void stopAndWait(unsigned long timeoutMs);
};
