// SPDX-License-Identifier: GPL-3.0-or-later
#include "agent/common/AgentConfig.h"

#include "agent/common/IniFile.h"
#include "agent/common/PinnedFingerprint.h"
#include "agent/common/TokenHello.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

const std::string kKeyServer = "server";
const std::string kKeyPort = "port";
const std::string kKeyBind = "bind";
const std::string kKeyReboot = "reboot_command";
const std::string kKeyPoweroff = "poweroff_command";
const std::string kKeyDryRun = "dry_run";
const std::string kKeyWakePort = "wake_port";
const std::string kKeyTls = "tls";
const std::string kKeyFingerprint = "server_fingerprint";
const std::string kKeyToken = "token";

// A configuration file is a few lines; anything much bigger is no configuration.
constexpr std::uintmax_t kMaxFileBytes = 1024 * 1024;

std::string trimmed(const std::string& text)
{
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const auto begin = std::find_if_not(text.begin(), text.end(), blank);
    const auto end = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    return begin < end ? std::string(begin, end) : std::string();
}

bool parseBool(const std::string& text, bool* ok)
{
    std::string t = trimmed(text);
    for (char& c : t)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    *ok = true;
    if (t == "true" || t == "yes" || t == "1" || t == "on")
        return true;
    if (t == "false" || t == "no" || t == "0" || t == "off" || t.empty())
        return false;
    *ok = false;
    return false;
}

// 1 to 65535 in decimal digits; 0 for anything else.
unsigned short parsePort(const std::string& text)
{
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return 0;
    const unsigned long value = std::stoul(text);
    return value <= 65535 ? static_cast<unsigned short>(value) : 0;
}

std::string quotedCommandHelp()
{
    return "; write the whole command in double quotes, each inner quote as \\\" and each backslash as \\\\";
}

} // namespace

const std::vector<AgentConfig::Option>& AgentConfig::options()
{
    static const std::vector<Option> list {
        { "server", "addr", "Server IPv4 address or host name.", false },
        { "port", "n", "Server TCP port (default 200, or 201 with --tls).", false },
        { "bind", "addr", "Local IPv4 address to connect from (default: the system chooses).", false },
        { "reboot-command", "command", "Program and arguments run on REINICIAR, without a shell.", false },
        { "poweroff-command", "command", "Program and arguments run on DESLIGAR, without a shell.", false },
        { "wake-port", "n", "UDP port of the magic packet sent on LIGAR (default 2050).", false },
        { "dry-run", nullptr, "Only log what would be run; never restart or shut down.", false },
        { "config", "file", "INI config file (default: the system's, when it exists).", false },
        { "tls", nullptr,
            "Connect over TLS to a server that presents exactly the pinned certificate, and send the site "
            "token (token= in the config file, never on the command line).",
            false },
        { "server-fingerprint", "SHA256:...",
            "SHA-256 fingerprint of the server's certificate, as kelvarin-banco certificado prints it.",
            false },
        { "ignored-summary-ms", "ms", "Tests: how often at most ignored bytes are logged.", true },
    };
    return list;
}

AgentConfig::AgentConfig(PlatformDefaults defaults)
    : m_defaults(std::move(defaults))
    , m_rebootCommand(m_defaults.rebootCommand)
    , m_poweroffCommand(m_defaults.poweroffCommand)
{
}

bool AgentConfig::isIpv4Address(const std::string& text)
{
    int parts = 0;
    std::size_t at = 0;
    while (true) {
        std::size_t end = at;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (end == at || end - at > 3 || std::stoi(text.substr(at, end - at)) > 255)
            return false;
        ++parts;
        if (end == text.size())
            return parts == 4;
        if (text[end] != '.' || parts == 4)
            return false;
        at = end + 1;
    }
}

std::string AgentConfig::helpText() const
{
    std::ostringstream text;
    text << "Usage: kelvarin-agent [options]\n"
            "Kelvarin station agent: keeps a connection to the Kelvarin server and obeys its REINICIAR, "
            "DESLIGAR, CAPMAC and LIGAR commands.\n\nOptions:\n"
            "  -h, --help                      Displays help on commandline options.\n"
            "  -v, --version                   Displays version information.\n";
    for (const Option& option : options()) {
        if (option.hidden)
            continue;
        std::string left = std::string("  --") + option.name;
        if (option.valueName)
            left += std::string(" <") + option.valueName + ">";
        left.resize(std::max<std::size_t>(left.size() + 1, 34), ' ');
        text << left << option.help << '\n';
    }
    text << "\nDefaults here: config " << m_defaults.configPath << ", reboot '" << m_defaults.rebootCommand
         << "', poweroff '" << m_defaults.poweroffCommand << "'.";
    return text.str();
}

bool AgentConfig::readFile(const std::string& path, bool mustExist)
{
    std::error_code error;
    const std::filesystem::path file = std::filesystem::u8path(path);
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if (!std::filesystem::exists(status)) {
        if (mustExist) {
            m_message = "config file " + path + " does not exist";
            return false;
        }
        return true;
    }
    if (!std::filesystem::is_regular_file(status)) {
        m_message = "config file " + path + " cannot be read";
        return false;
    }
    // Everything in it (commands run as the system's own account, the server obeyed) is only as
    // safe as who may change the file.
    if (m_defaults.checkFile) {
        const std::string refusal = m_defaults.checkFile(path);
        if (!refusal.empty()) {
            m_message = refusal;
            return false;
        }
    }
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (!error && size > kMaxFileBytes) {
        m_message
            = "config file " + path + " is " + std::to_string(size) + " bytes, more than a configuration has";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        m_message = "config file " + path + " cannot be read";
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    m_configPath = path;

    std::map<std::string, IniFile::Entry> entries;
    for (const IniFile::Entry& entry : IniFile::parse(content.str())) {
        const bool isCommand = entry.key == kKeyReboot || entry.key == kKeyPoweroff;
        if (isCommand && entry.unquotedSeparator != '\0') {
            const std::string what = entry.unquotedSeparator == ','
                ? std::string("split this command at the comma and join it again with \", \"")
                : std::string("cut this command at the '") + entry.unquotedSeparator + "'";
            m_message = "config file " + path + ", line " + std::to_string(entry.line) + ": " + entry.lineText
                + "\n  the INI reader would " + what + quotedCommandHelp();
            return false;
        }
        entries[entry.key] = entry;
    }
    static const std::vector<std::string> known { kKeyServer, kKeyPort, kKeyBind, kKeyReboot, kKeyPoweroff,
        kKeyDryRun, kKeyWakePort, kKeyTls, kKeyFingerprint, kKeyToken };
    for (const auto& [key, entry] : entries) {
        if (std::find(known.begin(), known.end(), key) == known.end())
            m_warnings.push_back(path + ": unknown key '" + key + "' ignored");
    }
    const auto value = [&entries](const std::string& key, std::string* target) {
        const auto it = entries.find(key);
        if (it == entries.end())
            return false;
        *target = it->second.value;
        return true;
    };
    value(kKeyServer, &m_server);
    if (value(kKeyPort, &m_portText))
        m_portGiven = true;
    value(kKeyBind, &m_bind);
    value(kKeyWakePort, &m_wakePortText);
    // Present but empty means "do not act on this command".
    m_rebootGiven = value(kKeyReboot, &m_rebootCommand);
    m_poweroffGiven = value(kKeyPoweroff, &m_poweroffCommand);
    std::string flag;
    bool ok = false;
    if (value(kKeyDryRun, &flag)) {
        m_dryRun = parseBool(flag, &ok);
        if (!ok) {
            m_message = "config file " + path + ": dry_run must be true or false";
            return false;
        }
    }
    if (value(kKeyTls, &flag)) {
        m_tls = parseBool(flag, &ok);
        if (!ok) {
            m_message = "config file " + path + ": tls must be true or false";
            return false;
        }
    }
    value(kKeyFingerprint, &m_fingerprintText);
    if (value(kKeyToken, &m_token) && !TokenHello::isWellFormedToken(m_token)) {
        // Whatever is wrong with it, the token itself stays out of the message.
        m_token.clear();
        m_message = "config file " + path
            + ": token is not a site token (make one with kelvarin-banco token and copy its token= line)";
        return false;
    }
    return true;
}

bool AgentConfig::validate()
{
    if (m_server.empty()) {
        m_message = "no server address: give --server or server= in the config file";
        if (m_configPath.empty())
            m_message += " (there is none at " + m_defaults.configPath + ")";
        return false;
    }
    if (m_server.find(':') != std::string::npos) {
        m_message = "server address " + m_server + " is not IPv4 (the server listens on IPv4 only)";
        return false;
    }
    if (m_tls && !m_portGiven)
        m_portText = std::to_string(kDefaultTlsPort);
    m_port = parsePort(m_portText);
    if (m_port == 0) {
        m_message = "invalid port '" + m_portText + "' (1 to 65535)";
        return false;
    }
    m_wakePort = parsePort(m_wakePortText);
    if (m_wakePort == 0) {
        m_message = "invalid wake port '" + m_wakePortText + "' (1 to 65535)";
        return false;
    }
    for (const auto& [name, command] :
        { std::pair<const char*, const std::string*> { "reboot", &m_rebootCommand },
            { "poweroff", &m_poweroffCommand } }) {
        if (command->size() > kMaxCommandBytes) {
            m_message = std::string(name) + " command is " + std::to_string(command->size())
                + " bytes long, more than the " + std::to_string(kMaxCommandBytes) + " a command may have";
            return false;
        }
    }
    if (!m_fingerprintText.empty()) {
        m_fingerprint = PinnedFingerprint::parse(m_fingerprintText);
        if (m_fingerprint.empty()) {
            m_message = "invalid server fingerprint '" + m_fingerprintText
                + "' (SHA256: and 64 hexadecimal digits, as kelvarin-banco certificado prints it)";
            return false;
        }
    }
    if (m_tls && m_fingerprint.empty()) {
        m_message
            = "tls needs the server's fingerprint: give --server-fingerprint or server_fingerprint= in the "
              "config file";
        return false;
    }
    if (m_tls && m_token.empty()) {
        m_message = "tls needs the site token: token= in the config file";
        return false;
    }
    if (m_tls && m_port == kDefaultPort)
        m_warnings.push_back("port " + std::to_string(kDefaultPort)
            + " is the server's plain port; with tls it " + "listens on " + std::to_string(kDefaultTlsPort));
    if (!m_tls && (!m_fingerprint.empty() || !m_token.empty()))
        m_warnings.push_back("server_fingerprint and token are ignored without tls=true");
    if (!m_bind.empty() && !isIpv4Address(m_bind)) {
        m_message = "invalid bind address '" + m_bind + "' (an IPv4 address)";
        return false;
    }
    return true;
}

AgentConfig::Outcome AgentConfig::parse(const std::vector<std::string>& arguments)
{
    m_message.clear();
    m_warnings.clear();

    std::map<std::string, std::string> given;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "-h" || argument == "--help" || argument == "-?") {
            m_message = helpText();
            return Outcome::Help;
        }
        if (argument == "-v" || argument == "--version") {
            m_message = "kelvarin-agent " + m_defaults.version;
            return Outcome::Version;
        }
        if (argument.size() < 3 || argument.compare(0, 2, "--") != 0) {
            m_message = argument.size() > 1 && argument[0] == '-'
                ? "Unknown option '" + argument.substr(1) + "'."
                : "unexpected argument '" + argument + "'";
            return Outcome::Error;
        }
        std::string name = argument.substr(2);
        std::string value;
        bool hasValue = false;
        const std::size_t equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            hasValue = true;
        }
        const auto option = std::find_if(
            options().begin(), options().end(), [&name](const Option& entry) { return name == entry.name; });
        if (option == options().end()) {
            m_message = "Unknown option '" + name + "'.";
            return Outcome::Error;
        }
        if (option->valueName && !hasValue) {
            if (i + 1 >= arguments.size()) {
                m_message = "Missing value after '--" + name + "'.";
                return Outcome::Error;
            }
            value = arguments[++i];
        } else if (!option->valueName && hasValue) {
            m_message = "Unexpected value after '--" + name + "'.";
            return Outcome::Error;
        }
        given[name] = trimmed(value);
    }

    const auto isSet = [&given](const char* name) { return given.count(name) > 0; };
    const bool configGiven = isSet("config");
    if (!readFile(configGiven ? given["config"] : m_defaults.configPath, configGiven))
        return Outcome::Error;

    if (isSet("server"))
        m_server = given["server"];
    if (isSet("port")) {
        m_portText = given["port"];
        m_portGiven = true;
    }
    if (isSet("bind"))
        m_bind = given["bind"];
    if (isSet("wake-port"))
        m_wakePortText = given["wake-port"];
    if (isSet("reboot-command")) {
        m_rebootCommand = given["reboot-command"];
        m_rebootGiven = true;
    }
    if (isSet("poweroff-command")) {
        m_poweroffCommand = given["poweroff-command"];
        m_poweroffGiven = true;
    }
    if (isSet("dry-run"))
        m_dryRun = true;
    if (isSet("ignored-summary-ms")) {
        const std::string& text = given["ignored-summary-ms"];
        const bool digits
            = !text.empty() && text.size() < 10 && std::all_of(text.begin(), text.end(), ::isdigit);
        m_ignoredSummaryMs = digits ? std::stoi(text) : 0;
        if (m_ignoredSummaryMs < 1) {
            m_message = "invalid --ignored-summary-ms '" + text + "'";
            return Outcome::Error;
        }
    }
    if (isSet("tls"))
        m_tls = true;
    if (isSet("server-fingerprint"))
        m_fingerprintText = given["server-fingerprint"];

    return validate() ? Outcome::Run : Outcome::Error;
}

std::string AgentConfig::summary() const
{
    std::string text = "server " + m_server + ":" + std::to_string(m_port);
    if (!m_bind.empty())
        text += ", from " + m_bind;
    // An empty default is the system's own call (the Windows agent), not "nothing".
    const auto command = [](const std::string& text, bool given) {
        return text.empty() && !given ? std::string("the system's own") : "'" + text + "'";
    };
    text += ", reboot " + command(m_rebootCommand, m_rebootGiven) + ", poweroff "
        + command(m_poweroffCommand, m_poweroffGiven);
    if (m_wakePort != kDefaultWakePort)
        text += ", wake port " + std::to_string(m_wakePort);
    if (!m_configPath.empty())
        text += ", config " + m_configPath;
    if (m_tls)
        text += ", tls pinned to " + PinnedFingerprint::toText(m_fingerprint);
    if (m_dryRun)
        text += ", dry run";
    return text;
}
