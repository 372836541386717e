// SPDX-License-Identifier: GPL-3.0-or-later
#include "WinConfig.h"

#include "WinFileTrust.h"
#include "WinText.h"
#include "agent/common/PinnedFingerprint.h"
#include "agent/common/TokenHello.h"

// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <map>

namespace {

bool isFlag(const std::string& text)
{
    static const char* const kWords[] = { "", "0", "1", "true", "false", "yes", "no", "on", "off" };
    return std::any_of(
        std::begin(kWords), std::end(kWords), [&text](const char* word) { return text == word; });
}

bool isHostText(const std::string& text)
{
    return !text.empty() && text.size() <= 253 && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
    });
}

} // namespace

std::wstring WinConfig::folder()
{
    // The known folder, not the variable: a service's environment need not have it.
    wchar_t* known = nullptr;
    std::wstring base = L"C:\\ProgramData";
    if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &known) == S_OK && known)
        base = known;
    CoTaskMemFree(known);
    return base + L"\\Kelvarin";
}

std::wstring WinConfig::configPath()
{
    return folder() + L"\\kelvarin-agent.conf";
}

std::wstring WinConfig::logPath()
{
    return folder() + L"\\kelvarin-agent.log";
}

AgentConfig::PlatformDefaults WinConfig::defaults()
{
    AgentConfig::PlatformDefaults defaults;
    defaults.configPath = WinText::utf8(configPath());
    // Empty and not given: the system's own planned restart and shutdown.
    defaults.rebootCommand = "";
    defaults.poweroffCommand = "";
    defaults.version = KELVARIN_AGENT_VERSION;
    defaults.checkFile = [](const std::string& path) { return WinFileTrust::refusal(path); };
    return defaults;
}

std::string WinConfig::writeFromProperties(const std::vector<std::string>& properties)
{
    static const char* const kKeys[] = { "server", "port", "tls", "server_fingerprint", "token", "dry_run" };
    std::map<std::string, std::string> values;
    for (const std::string& property : properties) {
        const std::size_t equals = property.find('=');
        const std::string key = property.substr(0, equals);
        if (equals == std::string::npos
            || std::none_of(std::begin(kKeys), std::end(kKeys), [&key](const char* k) { return key == k; }))
            return "unknown installer property '" + key + "'";
        values[key] = property.substr(equals + 1);
    }
    if (values["server"].empty())
        return {}; // an upgrade, or an install that leaves the file to the administrator
    std::string text = "; Written by the installer from its properties; an upgrade keeps it.\r\n";
    if (!isHostText(values["server"]))
        return "SERVER '" + values["server"] + "' is no IPv4 address or host name";
    text += "server = " + values["server"] + "\r\n";
    const std::string& port = values["port"];
    if (!port.empty()) {
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit))
            return "PORT '" + port + "' is no port number";
        text += "port = " + port + "\r\n";
    }
    for (const char* flag : { "tls", "dry_run" }) {
        std::string value = values[flag];
        std::transform(value.begin(), value.end(), value.begin(), ::tolower);
        if (!isFlag(value))
            return std::string(flag) + " '" + value + "' is neither 1 nor 0";
        if (!value.empty())
            text += std::string(flag) + " = " + value + "\r\n";
    }
    if (!values["server_fingerprint"].empty()) {
        const std::string digest = PinnedFingerprint::parse(values["server_fingerprint"]);
        if (digest.empty())
            return "FINGERPRINT is not SHA256: and 64 hexadecimal digits";
        text += "server_fingerprint = " + PinnedFingerprint::toText(digest) + "\r\n";
    }
    if (!values["token"].empty()) {
        // The token itself never goes into a message.
        if (!TokenHello::isWellFormedToken(values["token"]))
            return "TOKEN is not a site token";
        text += "token = " + values["token"] + "\r\n";
    }
    const std::string failed = WinFileTrust::writeProtected(configPath(), text);
    if (!failed.empty())
        return failed;
    AgentConfig check(defaults());
    if (check.parse({ "kelvarin-agent", "--config", WinText::utf8(configPath()) })
        != AgentConfig::Outcome::Run)
        return check.message();
    return {};
}
