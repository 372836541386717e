#include "agent/AgentSettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QSettings>

namespace {

const QString kKeyServer = QStringLiteral("server");
const QString kKeyPort = QStringLiteral("port");
const QString kKeyBind = QStringLiteral("bind");
const QString kKeyReboot = QStringLiteral("reboot_command");
const QString kKeyPoweroff = QStringLiteral("poweroff_command");
const QString kKeyDryRun = QStringLiteral("dry_run");
const QString kKeyWakePort = QStringLiteral("wake_port");

// QSettings splits an unquoted INI value at commas; a command is one text, so put it back.
QString settingText(const QVariant& value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString().trimmed();
}

bool parseBool(const QString& text, bool* ok)
{
    const QString t = text.trimmed().toLower();
    *ok = true;
    if (t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("1")
        || t == QLatin1String("on"))
        return true;
    if (t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("0")
        || t == QLatin1String("off") || t.isEmpty())
        return false;
    *ok = false;
    return false;
}

} // namespace

QString AgentSettings::defaultConfigPath()
{
#ifdef Q_OS_WIN
    return QCoreApplication::applicationDirPath() + QStringLiteral("/kelvarin-agent.conf");
#else
    return QStringLiteral("/etc/kelvarin-agent.conf");
#endif
}

QString AgentSettings::defaultRebootCommand()
{
#ifdef Q_OS_WIN
    return QStringLiteral("shutdown /r /t 0");
#else
    return QStringLiteral("systemctl reboot");
#endif
}

QString AgentSettings::defaultPoweroffCommand()
{
#ifdef Q_OS_WIN
    return QStringLiteral("shutdown /s /t 0");
#else
    return QStringLiteral("systemctl poweroff");
#endif
}

bool AgentSettings::readFile(const QString& path, bool mustExist)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        if (mustExist) {
            m_message = QStringLiteral("config file %1 does not exist").arg(path);
            return false;
        }
        return true;
    }
    if (!info.isFile() || !info.isReadable()) {
        m_message = QStringLiteral("config file %1 cannot be read").arg(path);
        return false;
    }

    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError) {
        m_message = QStringLiteral("config file %1 is not a valid INI file").arg(path);
        return false;
    }
    m_configPath = path;

    const QStringList known { kKeyServer, kKeyPort, kKeyBind, kKeyReboot, kKeyPoweroff, kKeyDryRun,
        kKeyWakePort };
    for (const QString& key : file.allKeys()) {
        if (!known.contains(key))
            m_warnings.append(QStringLiteral("%1: unknown key '%2' ignored").arg(path, key));
    }
    if (file.contains(kKeyServer))
        m_server = settingText(file.value(kKeyServer));
    if (file.contains(kKeyPort))
        m_portText = settingText(file.value(kKeyPort));
    if (file.contains(kKeyBind))
        m_bind = settingText(file.value(kKeyBind));
    if (file.contains(kKeyWakePort))
        m_wakePortText = settingText(file.value(kKeyWakePort));
    // Present but empty means "do not act on this command".
    if (file.contains(kKeyReboot))
        m_rebootCommand = settingText(file.value(kKeyReboot));
    if (file.contains(kKeyPoweroff))
        m_poweroffCommand = settingText(file.value(kKeyPoweroff));
    if (file.contains(kKeyDryRun)) {
        bool ok = false;
        m_dryRun = parseBool(settingText(file.value(kKeyDryRun)), &ok);
        if (!ok) {
            m_message = QStringLiteral("config file %1: dry_run must be true or false").arg(path);
            return false;
        }
    }
    return true;
}

bool AgentSettings::validate()
{
    if (m_server.isEmpty()) {
        m_message = QStringLiteral("no server address: give --server or server= in the config file");
        return false;
    }
    QHostAddress serverAddress;
    if (serverAddress.setAddress(m_server) && serverAddress.protocol() != QAbstractSocket::IPv4Protocol) {
        m_message
            = QStringLiteral("server address %1 is not IPv4 (the server listens on IPv4 only)").arg(m_server);
        return false;
    }
    bool ok = false;
    const uint port = m_portText.toUInt(&ok);
    if (!ok || port == 0 || port > 65535) {
        m_message = QStringLiteral("invalid port '%1' (1 to 65535)").arg(m_portText);
        return false;
    }
    m_port = static_cast<quint16>(port);
    const uint wakePort = m_wakePortText.toUInt(&ok);
    if (!ok || wakePort == 0 || wakePort > 65535) {
        m_message = QStringLiteral("invalid wake port '%1' (1 to 65535)").arg(m_wakePortText);
        return false;
    }
    m_wakePort = static_cast<quint16>(wakePort);
    if (!m_bind.isEmpty()) {
        QHostAddress bind;
        if (!bind.setAddress(m_bind) || bind.protocol() != QAbstractSocket::IPv4Protocol) {
            m_message = QStringLiteral("invalid bind address '%1' (an IPv4 address)").arg(m_bind);
            return false;
        }
    }
    return true;
}

AgentSettings::Outcome AgentSettings::parse(const QStringList& arguments)
{
    m_message.clear();
    m_warnings.clear();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Kelvarin station agent: keeps a connection to the Kelvarin server and obeys its "
                       "REINICIAR, DESLIGAR, CAPMAC and LIGAR commands."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption serverOption(QStringLiteral("server"),
        QStringLiteral("Server IPv4 address or host name."), QStringLiteral("addr"));
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("Server TCP port (default %1).").arg(kDefaultPort), QStringLiteral("n"));
    const QCommandLineOption bindOption(QStringLiteral("bind"),
        QStringLiteral("Local IPv4 address to connect from (default: the system chooses)."),
        QStringLiteral("addr"));
    const QCommandLineOption rebootOption(QStringLiteral("reboot-command"),
        QStringLiteral("Program and arguments run on REINICIAR, without a shell (default: %1).")
            .arg(defaultRebootCommand()),
        QStringLiteral("command"));
    const QCommandLineOption poweroffOption(QStringLiteral("poweroff-command"),
        QStringLiteral("Program and arguments run on DESLIGAR, without a shell (default: %1).")
            .arg(defaultPoweroffCommand()),
        QStringLiteral("command"));
    const QCommandLineOption wakePortOption(QStringLiteral("wake-port"),
        QStringLiteral("UDP port of the magic packet sent on LIGAR (default %1).").arg(kDefaultWakePort),
        QStringLiteral("n"));
    const QCommandLineOption dryRunOption(
        QStringLiteral("dry-run"), QStringLiteral("Only log what would be run; never restart or shut down."));
    const QCommandLineOption configOption(QStringLiteral("config"),
        QStringLiteral("INI config file (default: %1, when it exists).").arg(defaultConfigPath()),
        QStringLiteral("file"));
    parser.addOptions({ serverOption, portOption, bindOption, rebootOption, poweroffOption, wakePortOption,
        dryRunOption, configOption });

    if (!parser.parse(arguments)) {
        m_message = parser.errorText();
        return Outcome::Error;
    }
    if (parser.isSet(helpOption)) {
        m_message = parser.helpText();
        return Outcome::Help;
    }
    if (parser.isSet(versionOption)) {
        m_message = QStringLiteral("kelvarin-agent %1").arg(QCoreApplication::applicationVersion());
        return Outcome::Version;
    }
    if (!parser.positionalArguments().isEmpty()) {
        m_message = QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
        return Outcome::Error;
    }

    const bool configGiven = parser.isSet(configOption);
    if (!readFile(configGiven ? parser.value(configOption) : defaultConfigPath(), configGiven))
        return Outcome::Error;

    if (parser.isSet(serverOption))
        m_server = parser.value(serverOption).trimmed();
    if (parser.isSet(portOption))
        m_portText = parser.value(portOption).trimmed();
    if (parser.isSet(bindOption))
        m_bind = parser.value(bindOption).trimmed();
    if (parser.isSet(wakePortOption))
        m_wakePortText = parser.value(wakePortOption).trimmed();
    if (parser.isSet(rebootOption))
        m_rebootCommand = parser.value(rebootOption).trimmed();
    if (parser.isSet(poweroffOption))
        m_poweroffCommand = parser.value(poweroffOption).trimmed();
    if (parser.isSet(dryRunOption))
        m_dryRun = true;

    return validate() ? Outcome::Run : Outcome::Error;
}

QString AgentSettings::summary() const
{
    QString text = QStringLiteral("server %1:%2").arg(m_server).arg(m_port);
    if (!m_bind.isEmpty())
        text += QStringLiteral(", from %1").arg(m_bind);
    text += QStringLiteral(", reboot '%1', poweroff '%2'").arg(m_rebootCommand, m_poweroffCommand);
    if (m_wakePort != kDefaultWakePort)
        text += QStringLiteral(", wake port %1").arg(m_wakePort);
    if (!m_configPath.isEmpty())
        text += QStringLiteral(", config %1").arg(m_configPath);
    if (m_dryRun)
        text += QStringLiteral(", dry run");
    return text;
}
