#pragma once
// The agent's settings: a small INI file, then the command line, which beats the file.

#include "core/Protocol.h"

#include <QString>
#include <QStringList>

class QSettings;

class AgentSettings
{
public:
    static constexpr quint16 kDefaultPort = Protocol::kAgentPort;
    // The UDP port LIGAR's magic packet is sent to, as the console's own default.
    static constexpr quint16 kDefaultWakePort = Protocol::kWakePort;
    static constexpr quint16 kDefaultTlsPort = Protocol::kAgentTlsPort;
    // Bytes from the server that are no command are counted, and told in one line at most this
    // often: a hostile server cannot fill the log.
    static constexpr int kDefaultIgnoredSummaryMs = 60000;

    enum class Outcome { Run, Help, Version, Error };

    // /etc/kelvarin-agent.conf; on Windows kelvarin-agent.conf beside the executable.
    // Read when it exists and no --config names another file.
    static QString defaultConfigPath();
    // systemctl reboot / systemctl poweroff; shutdown /r /t 0 / shutdown /s /t 0 on Windows.
    static QString defaultRebootCommand();
    static QString defaultPoweroffCommand();

    // arguments[0] is the program. Run: the settings are complete and valid. Help and
    // Version: message() is the text to print. Error: message() says what is wrong.
    Outcome parse(const QStringList& arguments);
    QString message() const { return m_message; }
    // Keys of the file that mean nothing to the agent (reported, not fatal).
    QStringList warnings() const { return m_warnings; }

    QString server() const { return m_server; } // IPv4 address or host name
    quint16 port() const { return m_port; }
    QString bindAddress() const { return m_bind; } // empty: the system chooses
    quint16 wakePort() const { return m_wakePort; }
    QString rebootCommand() const { return m_rebootCommand; }
    QString poweroffCommand() const { return m_poweroffCommand; }
    bool dryRun() const { return m_dryRun; }
    // How often at most the bytes from the server that are no command are told in the log
    // (tests shorten it with the hidden --ignored-summary-ms).
    int ignoredSummaryMs() const { return m_ignoredSummaryMs; }
    QString configPath() const { return m_configPath; } // empty when no file was read
    // TLS to a server pinned by its certificate's SHA-256 (CertificateFingerprint::kSize
    // bytes), with the site token in the hello. The token comes from the config file only, so
    // it never shows in a process list, and never goes into a message.
    bool tls() const { return m_tls; }
    QByteArray serverFingerprint() const { return m_fingerprint; }
    QByteArray token() const { return m_token; }

    // One line for the start-up log.
    QString summary() const;

private:
    bool readFile(const QString& path, bool mustExist);
    bool readTlsKeys(const QSettings& file, const QString& path);
    // The command keys as the file writes them: false (message() shows the line) when the INI
    // reader would cut the value at a ';' or '#', or split it at a comma, outside quotes.
    bool checkCommandLines(const QString& path);
    bool validate();

    QString m_server;
    QString m_portText = QString::number(kDefaultPort);
    quint16 m_port = kDefaultPort;
    QString m_bind;
    QString m_wakePortText = QString::number(kDefaultWakePort);
    quint16 m_wakePort = kDefaultWakePort;
    QString m_rebootCommand = defaultRebootCommand();
    QString m_poweroffCommand = defaultPoweroffCommand();
    bool m_dryRun = false;
    int m_ignoredSummaryMs = kDefaultIgnoredSummaryMs;
    bool m_portGiven = false;
    bool m_tls = false;
    QString m_fingerprintText;
    QByteArray m_fingerprint;
    QByteArray m_token;
    QString m_configPath;
    QString m_message;
    QStringList m_warnings;
};
