// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Windows agent's log: time-stamped lines on standard error in a console; as a service the Windows
// event log and a file beside the configuration, as no one reads a service's standard error.

#include <string>

class WinLog
{
public:
    // Service mode: lines go to the event log (source "kelvarin-agent") and are appended to filePath.
    static void openService(const std::wstring& filePath);
    static void close();
    // "yyyy-MM-dd HH:mm:ss.zzz <text>", local time, cut to one bounded line.
    static void write(const std::string& text);
    // As write, and in service mode an error event instead of an information one.
    static void error(const std::string& text);
};
