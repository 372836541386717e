// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The agent's settings in the Linux agent's Qt types: the shared parser (agent/common/AgentConfig) with
// this system's defaults and its check of who may change the configuration file.

#include "agent/common/AgentConfig.h"
#include "core/Protocol.h"

#include <QString>
#include <QStringList>

class AgentSettings
{
public:
    static constexpr quint16 kDefaultPort = Protocol::kAgentPort;
    static constexpr quint16 kDefaultWakePort = Protocol::kWakePort;
    static constexpr quint16 kDefaultTlsPort = Protocol::kAgentTlsPort;
    static constexpr int kDefaultIgnoredSummaryMs = AgentConfig::kDefaultIgnoredSummaryMs;

    using Outcome = AgentConfig::Outcome;

    // /etc/kelvarin-agent.conf. Read when it exists and no --config names another file.
    static QString defaultConfigPath();
    // systemctl reboot / systemctl poweroff.
    static QString defaultRebootCommand();
    static QString defaultPoweroffCommand();
    // Why the configuration file at path may not be trusted, or empty: it must belong to root or
    // to the user the agent runs as, and nobody else may write it; one holding a token nobody
    // else may read either. Checked before anything in it is read.
    static QString fileRefusal(const QString& path);

    AgentSettings();

    // arguments[0] is the program. Run: the settings are complete and valid. Help and
    // Version: message() is the text to print. Error: message() says what is wrong.
    Outcome parse(const QStringList& arguments);
    QString message() const { return QString::fromStdString(m_config.message()); }
    // Keys of the file that mean nothing to the agent (reported, not fatal).
    QStringList warnings() const;

    QString server() const { return QString::fromStdString(m_config.server()); }
    quint16 port() const { return m_config.port(); }
    QString bindAddress() const { return QString::fromStdString(m_config.bindAddress()); }
    quint16 wakePort() const { return m_config.wakePort(); }
    QString rebootCommand() const { return QString::fromStdString(m_config.rebootCommand()); }
    QString poweroffCommand() const { return QString::fromStdString(m_config.poweroffCommand()); }
    bool dryRun() const { return m_config.dryRun(); }
    // How often at most the bytes from the server that are no command are told in the log
    // (tests shorten it with the hidden --ignored-summary-ms).
    int ignoredSummaryMs() const { return m_config.ignoredSummaryMs(); }
    QString configPath() const { return QString::fromStdString(m_config.configPath()); }
    bool tls() const { return m_config.tls(); }
    QByteArray serverFingerprint() const { return QByteArray::fromStdString(m_config.serverFingerprint()); }
    QByteArray token() const { return QByteArray::fromStdString(m_config.token()); }

    // One line for the start-up log.
    QString summary() const { return QString::fromStdString(m_config.summary()); }

private:
    AgentConfig m_config;
};
