// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// UTF-8 (the shared sources' text) and UTF-16 (the Windows API's) back and forth, and system error texts.

#include <string>

class WinText
{
public:
    static std::wstring wide(const std::string& utf8);
    static std::string utf8(const std::wstring& wide);
    // "text of the error (code)" for a GetLastError() or WSAGetLastError() code, or an SSPI status.
    static std::string error(unsigned long code);
};
