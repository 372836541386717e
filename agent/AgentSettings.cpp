#include "agent/AgentSettings.h"

#include "core/AgentHello.h"
#include "core/CertificateFingerprint.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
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
const QString kKeyTls = QStringLiteral("tls");
const QString kKeyFingerprint = QStringLiteral("server_fingerprint");
const QString kKeyToken = QStringLiteral("token");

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
    if (!checkCommandLines(path))
        return false;

    const QStringList known { kKeyServer, kKeyPort, kKeyBind, kKeyReboot, kKeyPoweroff, kKeyDryRun,
        kKeyWakePort, kKeyTls, kKeyFingerprint, kKeyToken };
    for (const QString& key : file.allKeys()) {
        if (!known.contains(key))
            m_warnings.append(QStringLiteral("%1: unknown key '%2' ignored").arg(path, key));
    }
    if (file.contains(kKeyServer))
        m_server = settingText(file.value(kKeyServer));
    if (file.contains(kKeyPort)) {
        m_portText = settingText(file.value(kKeyPort));
        m_portGiven = true;
    }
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
    return readTlsKeys(file, path);
}

bool AgentSettings::checkCommandLines(const QString& path)
{
    QFile raw(path);
    if (!raw.open(QIODevice::ReadOnly | QIODevice::Text)) {
        m_message = QStringLiteral("config file %1 cannot be read").arg(path);
        return false;
    }
    bool general = true; // keys before any section, or under [General], are the agent's
    int number = 0;
    while (!raw.atEnd()) {
        const QString line = QString::fromUtf8(raw.readLine()).trimmed();
        ++number;
        if (line.startsWith(QLatin1Char('['))) {
            general = line.compare(QLatin1String("[General]"), Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!general || equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        if (key != kKeyReboot && key != kKeyPoweroff)
            continue;
        const QString value = line.mid(equals + 1);
        bool quoted = false;
        for (qsizetype i = 0; i < value.size(); ++i) {
            const QChar c = value.at(i);
            if (quoted && c == QLatin1Char('\\')) {
                ++i; // an escaped character inside quotes
            } else if (c == QLatin1Char('"')) {
                quoted = !quoted;
            } else if (!quoted && (c == QLatin1Char(';') || c == QLatin1Char('#') || c == QLatin1Char(','))) {
                const QString what = c == QLatin1Char(',')
                    ? QStringLiteral("split this command at the comma and join it again with \", \"")
                    : QStringLiteral("cut this command at the '%1'").arg(c);
                m_message = QStringLiteral("config file %1, line %2: %3\n"
                                           "  the INI reader would %4; write the whole command in double "
                                           "quotes, each inner quote as \\\" and each backslash as \\\\")
                                .arg(path)
                                .arg(number)
                                .arg(line, what);
                return false;
            }
        }
    }
    return true;
}

bool AgentSettings::readTlsKeys(const QSettings& file, const QString& path)
{
    if (file.contains(kKeyTls)) {
        bool ok = false;
        m_tls = parseBool(settingText(file.value(kKeyTls)), &ok);
        if (!ok) {
            m_message = QStringLiteral("config file %1: tls must be true or false").arg(path);
            return false;
        }
    }
    if (file.contains(kKeyFingerprint))
        m_fingerprintText = settingText(file.value(kKeyFingerprint));
    if (!file.contains(kKeyToken))
        return true;

    // Whatever is wrong with it, the token itself stays out of the message.
    m_token = settingText(file.value(kKeyToken)).toLatin1();
    if (!AgentHello::isWellFormedToken(m_token)) {
        m_token.clear();
        m_message = QStringLiteral("config file %1: token is not a site token (make one with kelvarin-banco "
                                   "token and copy its token= line)")
                        .arg(path);
        return false;
    }
#ifndef Q_OS_WIN
    // A token anyone on the workstation can read lets them pose as a trusted agent; one anyone
    // can write lets them choose the server.
    const QFileDevice::Permissions others
        = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    if (QFileInfo(path).permissions() & others) {
        m_token.clear();
        m_message = QStringLiteral("config file %1 holds a token and is open to other users: make it "
                                   "readable by its owner only (chmod 600 %1)")
                        .arg(path);
        return false;
    }
#endif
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
    if (m_tls && !m_portGiven)
        m_portText = QString::number(kDefaultTlsPort);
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
    if (!m_fingerprintText.isEmpty()) {
        m_fingerprint = CertificateFingerprint::parse(m_fingerprintText);
        if (m_fingerprint.isEmpty()) {
            m_message = QStringLiteral("invalid server fingerprint '%1' (SHA256: and 64 hexadecimal digits, "
                                       "as kelvarin-banco certificado prints it)")
                            .arg(m_fingerprintText);
            return false;
        }
    }
    if (m_tls && m_fingerprint.isEmpty()) {
        m_message = QStringLiteral("tls needs the server's fingerprint: give --server-fingerprint or "
                                   "server_fingerprint= in the config file");
        return false;
    }
    if (m_tls && m_token.isEmpty()) {
        m_message = QStringLiteral("tls needs the site token: token= in the config file");
        return false;
    }
    if (m_tls && m_port == kDefaultPort)
        m_warnings.append(QStringLiteral("port %1 is the server's plain port; with tls it listens on %2")
                              .arg(kDefaultPort)
                              .arg(kDefaultTlsPort));
    if (!m_tls && (!m_fingerprint.isEmpty() || !m_token.isEmpty()))
        m_warnings.append(QStringLiteral("server_fingerprint and token are ignored without tls=true"));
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
        QStringLiteral("Server TCP port (default %1, or %2 with --tls).")
            .arg(kDefaultPort)
            .arg(kDefaultTlsPort),
        QStringLiteral("n"));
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
    QCommandLineOption ignoredSummaryOption(QStringLiteral("ignored-summary-ms"),
        QStringLiteral("Tests: how often at most ignored bytes are logged."), QStringLiteral("ms"));
    ignoredSummaryOption.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption dryRunOption(
        QStringLiteral("dry-run"), QStringLiteral("Only log what would be run; never restart or shut down."));
    const QCommandLineOption configOption(QStringLiteral("config"),
        QStringLiteral("INI config file (default: %1, when it exists).").arg(defaultConfigPath()),
        QStringLiteral("file"));
    const QCommandLineOption tlsOption(QStringLiteral("tls"),
        QStringLiteral("Connect over TLS to a server that presents exactly the pinned certificate, and "
                       "send the site token (token= in the config file, never on the command line)."));
    const QCommandLineOption fingerprintOption(QStringLiteral("server-fingerprint"),
        QStringLiteral("SHA-256 fingerprint of the server's certificate, as kelvarin-banco certificado "
                       "prints it."),
        QStringLiteral("SHA256:..."));
    parser.addOptions({ serverOption, portOption, bindOption, rebootOption, poweroffOption, wakePortOption,
        dryRunOption, configOption, tlsOption, fingerprintOption, ignoredSummaryOption });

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
    if (parser.isSet(portOption)) {
        m_portText = parser.value(portOption).trimmed();
        m_portGiven = true;
    }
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
    if (parser.isSet(ignoredSummaryOption)) {
        bool ok = false;
        m_ignoredSummaryMs = parser.value(ignoredSummaryOption).toInt(&ok);
        if (!ok || m_ignoredSummaryMs < 1) {
            m_message
                = QStringLiteral("invalid --ignored-summary-ms '%1'").arg(parser.value(ignoredSummaryOption));
            return Outcome::Error;
        }
    }
    if (parser.isSet(tlsOption))
        m_tls = true;
    if (parser.isSet(fingerprintOption))
        m_fingerprintText = parser.value(fingerprintOption).trimmed();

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
    if (m_tls)
        text += QStringLiteral(", tls pinned to %1").arg(CertificateFingerprint::toText(m_fingerprint));
    if (m_dryRun)
        text += QStringLiteral(", dry run");
    return text;
}
