// SPDX-License-Identifier: GPL-3.0-or-later
#include "WinLog.h"

#include "WinText.h"
#include "agent/common/LogText.h"

#include <windows.h>

#include <cstdio>
#include <mutex>

namespace {

std::mutex g_lock;
HANDLE g_eventSource = nullptr;
HANDLE g_file = INVALID_HANDLE_VALUE;

std::string stamp()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", now.wYear, now.wMonth, now.wDay,
        now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    return text;
}

void put(const std::string& text, WORD eventType)
{
    const std::string cut = LogText::line(text);
    const std::string line = stamp() + ' ' + cut + '\n';
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_eventSource) {
        const std::wstring wide = WinText::wide(cut);
        const wchar_t* strings[] = { wide.c_str() };
        ReportEventW(g_eventSource, eventType, 0, 1, nullptr, 1, 0, strings, nullptr);
    }
    if (g_file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(g_file, line.data(), DWORD(line.size()), &written, nullptr);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

void WinLog::openService(const std::wstring& filePath)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_eventSource = RegisterEventSourceW(nullptr, L"kelvarin-agent");
    g_file = CreateFileW(filePath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void WinLog::close()
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_eventSource)
        DeregisterEventSource(g_eventSource);
    g_eventSource = nullptr;
    if (g_file != INVALID_HANDLE_VALUE)
        CloseHandle(g_file);
    g_file = INVALID_HANDLE_VALUE;
}

void WinLog::write(const std::string& text)
{
    put(text, EVENTLOG_INFORMATION_TYPE);
}

void WinLog::error(const std::string& text)
{
    put(text, EVENTLOG_ERROR_TYPE);
}
