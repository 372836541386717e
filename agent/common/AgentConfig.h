// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The agent's settings, the same on Linux and on Windows: a small INI file, then the command line, which
// beats the file. Standard C++ only; each agent gives what differs between the systems (PlatformDefaults).

#include <functional>
#include <string>
#include <vector>

class AgentConfig
{
public:
    static constexpr unsigned short kDefaultPort = 200;
    // The UDP port LIGAR's magic packet is sent to, as the console's own default.
    static constexpr unsigned short kDefaultWakePort = 2050;
    static constexpr unsigned short kDefaultTlsPort = 201;
    // Bytes from the server that are no command are counted, and told in one line at most this
    // often: a hostile server cannot fill the log.
    static constexpr int kDefaultIgnoredSummaryMs = 60000;
    // A restart or shut-down command longer than this is no command anyone wrote by hand; it is
    // refused rather than run or logged.
    static constexpr std::size_t kMaxCommandBytes = 4096;

    enum class Outcome { Run, Help, Version, Error };

    struct PlatformDefaults
    {
        std::string configPath;
        std::string rebootCommand;
        std::string poweroffCommand;
        std::string version;
        // Called for the configuration file before it is read: the refusal, or empty when the
        // file may be trusted (its owner and who may write or read it).
        std::function<std::string(const std::string& path)> checkFile;
    };

    // One line of --help: the options both agents take.
    struct Option
    {
        const char* name;
        const char* valueName; // nullptr for a flag
        const char* help;
        bool hidden;
    };
    static const std::vector<Option>& options();

    explicit AgentConfig(PlatformDefaults defaults);

    // arguments[0] is the program. Run: the settings are complete and valid. Help and
    // Version: message() is the text to print. Error: message() says what is wrong.
    Outcome parse(const std::vector<std::string>& arguments);
    const std::string& message() const { return m_message; }
    // Keys of the file that mean nothing to the agent, and other things worth a line (not fatal).
    const std::vector<std::string>& warnings() const { return m_warnings; }

    const PlatformDefaults& defaults() const { return m_defaults; }
    const std::string& server() const { return m_server; } // IPv4 address or host name
    unsigned short port() const { return m_port; }
    const std::string& bindAddress() const { return m_bind; } // empty: the system chooses
    unsigned short wakePort() const { return m_wakePort; }
    const std::string& rebootCommand() const { return m_rebootCommand; }
    const std::string& poweroffCommand() const { return m_poweroffCommand; }
    // Whether the file or the command line named the command (the Windows agent's default is a
    // call of the system, not a program).
    bool rebootCommandGiven() const { return m_rebootGiven; }
    bool poweroffCommandGiven() const { return m_poweroffGiven; }
    bool dryRun() const { return m_dryRun; }
    int ignoredSummaryMs() const { return m_ignoredSummaryMs; }
    const std::string& configPath() const { return m_configPath; } // empty when no file was read
    // TLS to a server pinned by its certificate's SHA-256 (32 bytes), with the site token in the
    // hello. The token comes from the config file only, so it never shows in a process list,
    // and never goes into a message.
    bool tls() const { return m_tls; }
    const std::string& serverFingerprint() const { return m_fingerprint; }
    const std::string& token() const { return m_token; }

    // One line for the start-up log.
    std::string summary() const;
    std::string helpText() const;

    // A dotted IPv4 address (four numbers 0 to 255), nothing else.
    static bool isIpv4Address(const std::string& text);

private:
    bool readFile(const std::string& path, bool mustExist);
    bool validate();

    PlatformDefaults m_defaults;
    std::string m_server;
    std::string m_portText = std::to_string(kDefaultPort);
    unsigned short m_port = kDefaultPort;
    std::string m_bind;
    std::string m_wakePortText = std::to_string(kDefaultWakePort);
    unsigned short m_wakePort = kDefaultWakePort;
    std::string m_rebootCommand;
    std::string m_poweroffCommand;
    bool m_dryRun = false;
    int m_ignoredSummaryMs = kDefaultIgnoredSummaryMs;
    bool m_portGiven = false;
    bool m_rebootGiven = false;
    bool m_poweroffGiven = false;
    bool m_tls = false;
    std::string m_fingerprintText;
    std::string m_fingerprint;
    std::string m_token;
    std::string m_configPath;
    std::string m_message;
    std::vector<std::string> m_warnings;
};
