// SPDX-License-Identifier: GPL-3.0-or-later
#include "WinFileTrust.h"

#include "WinText.h"
#include "agent/common/IniFile.h"

// clang-format off
#include <windows.h>
#include <accctrl.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace {

// The SID of the account this process runs as.
std::vector<BYTE> ownAccount()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    std::vector<BYTE> sid;
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        sid.assign(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + GetLengthSid(user));
    }
    CloseHandle(token);
    return sid;
}

bool trusted(PSID sid, const std::vector<BYTE>& self)
{
    return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)
        || (!self.empty() && EqualSid(sid, const_cast<BYTE*>(self.data())));
}

std::string accountName(PSID sid)
{
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        const std::string account = WinText::utf8(name);
        return domainSize ? WinText::utf8(domain) + "\\" + account : account;
    }
    wchar_t* text = nullptr;
    std::string out = "an unknown account";
    if (ConvertSidToStringSidW(sid, &text)) {
        out = WinText::utf8(text);
        LocalFree(text);
    }
    return out;
}

bool holdsToken(const std::string& path)
{
    std::ifstream in(std::filesystem::path(WinText::wide(path)), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    for (const IniFile::Entry& entry : IniFile::parse(text.str().substr(0, 1024 * 1024))) {
        if (entry.key == "token")
            return true;
    }
    return false;
}

const char kFix[] = "icacls \"%s\" /inheritance:r /grant:r *S-1-5-18:F *S-1-5-32-544:F";

std::string fixFor(const std::string& path)
{
    std::string fix = kFix;
    fix.replace(fix.find("%s"), 2, path);
    return fix;
}

} // namespace

std::string WinFileTrust::refusal(const std::string& path)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring wide = WinText::wide(path);
    const DWORD status = GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl, nullptr, &descriptor);
    if (status != ERROR_SUCCESS)
        return "config file " + path + ": its permissions cannot be read: " + WinText::error(status);
    const std::unique_ptr<void, decltype(&LocalFree)> freeLater(descriptor, &LocalFree);
    const std::vector<BYTE> self = ownAccount();
    if (owner && !trusted(owner, self))
        return "config file " + path + " belongs to " + accountName(owner)
            + ", not to SYSTEM, Administrators or the agent's own account: refused";
    if (!dacl)
        return "config file " + path + " has no access list, so anyone may change it: refused ("
            + fixFor(path) + ")";
    const bool token = holdsToken(path);
    const DWORD writing
        = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    const DWORD reading = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE
            || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        const PSID sid = &ace->SidStart;
        if (trusted(sid, self))
            continue;
        if (ace->Mask & writing)
            return "config file " + path + " can be changed by " + accountName(sid) + ": refused ("
                + fixFor(path) + ")";
        if (token && (ace->Mask & reading))
            return "config file " + path + " holds a token and can be read by " + accountName(sid)
                + ": make it readable by Administrators and SYSTEM only (" + fixFor(path) + ")";
    }
    return {};
}

std::string WinFileTrust::writeProtected(const std::wstring& path, const std::string& text)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Protected: nothing inherited from ProgramData (where Users may read) stays on it.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", SDDL_REVISION_1, &descriptor, nullptr))
        return "cannot make the access list: " + WinText::error(GetLastError());
    const std::unique_ptr<void, decltype(&LocalFree)> freeLater(descriptor, &LocalFree);
    SECURITY_ATTRIBUTES attributes { sizeof attributes, descriptor, FALSE };

    const std::wstring folder = path.substr(0, path.find_last_of(L"\\/"));
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return "cannot make " + WinText::utf8(folder) + ": " + WinText::error(GetLastError());
    HANDLE file = CreateFileW(
        path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "cannot write " + WinText::utf8(path) + ": " + WinText::error(GetLastError());
    DWORD written = 0;
    const bool ok = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr)
        && written == text.size() && FlushFileBuffers(file);
    const DWORD writeError = GetLastError();
    CloseHandle(file);
    if (!ok)
        return "cannot write " + WinText::utf8(path) + ": " + WinText::error(writeError);
    // A file that was already there kept its old access list: set it again.
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    const DWORD status = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
    if (status != ERROR_SUCCESS)
        return "cannot protect " + WinText::utf8(path) + ": " + WinText::error(status);
    return {};
}
