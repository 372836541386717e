// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Who may change or read the agent's configuration on Windows: its owner and every account its access
// list lets in must be SYSTEM, Administrators or the agent's own account; one holding a token nobody
// else may even read. And the installer's way of writing one that passes.

#include <string>

class WinFileTrust
{
public:
    // The refusal for the file at path (UTF-8), or empty when it may be trusted.
    static std::string refusal(const std::string& path);
    // Writes text to path (making its folder), readable and writable by SYSTEM and
    // Administrators only, whatever it inherited. Empty on success, else what failed.
    static std::string writeProtected(const std::wstring& path, const std::string& text);
};
