// SPDX-License-Identifier: GPL-3.0-or-later
#include "agent/AgentSettings.h"

#include <QCoreApplication>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

AgentConfig::PlatformDefaults linuxDefaults()
{
    AgentConfig::PlatformDefaults defaults;
    defaults.configPath = AgentSettings::defaultConfigPath().toStdString();
    defaults.rebootCommand = AgentSettings::defaultRebootCommand().toStdString();
    defaults.poweroffCommand = AgentSettings::defaultPoweroffCommand().toStdString();
    defaults.version = QCoreApplication::applicationVersion().toStdString();
    defaults.checkFile = [](const std::string& path) {
        return AgentSettings::fileRefusal(QString::fromStdString(path)).toStdString();
    };
    return defaults;
}

// Whether the file's text has a token= line of its own (before any section or under [General]).
bool holdsToken(const QByteArray& text)
{
    bool general = true;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('['))
            general = line.compare("[General]", Qt::CaseInsensitive) == 0;
        else if (general && line.indexOf('=') > 0 && line.left(line.indexOf('=')).trimmed() == "token")
            return true;
    }
    return false;
}

} // namespace

QString AgentSettings::defaultConfigPath()
{
    return QStringLiteral("/etc/kelvarin-agent.conf");
}

QString AgentSettings::defaultRebootCommand()
{
    return QStringLiteral("systemctl reboot");
}

QString AgentSettings::defaultPoweroffCommand()
{
    return QStringLiteral("systemctl poweroff");
}

QString AgentSettings::fileRefusal(const QString& path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("config file %1 cannot be read").arg(path);
    // The agent runs the file's commands and obeys the server it names: only root or the
    // agent's own user may be the one who decides that.
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return QStringLiteral("config file %1 belongs to user %2, not to root or to the agent's user %3: "
                              "refused (chown root:root %1)")
            .arg(path)
            .arg(info.st_uid)
            .arg(::geteuid());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("config file %1 cannot be read").arg(path);
    // A token anyone on the workstation can read lets them pose as a trusted agent; one anyone
    // can write lets them choose the server.
    if ((info.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH)) && holdsToken(file.read(1024 * 1024)))
        return QStringLiteral("config file %1 holds a token and is open to other users: make it "
                              "readable by its owner only (chmod 600 %1)")
            .arg(path);
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("config file %1 can be changed by other users: refused (chmod go-w %1)")
            .arg(path);
    return {};
}

AgentSettings::AgentSettings()
    : m_config(linuxDefaults())
{
}

AgentSettings::Outcome AgentSettings::parse(const QStringList& arguments)
{
    std::vector<std::string> args;
    for (const QString& argument : arguments)
        args.push_back(argument.toStdString());
    return m_config.parse(args);
}

QStringList AgentSettings::warnings() const
{
    QStringList list;
    for (const std::string& warning : m_config.warnings())
        list.append(QString::fromStdString(warning));
    return list;
}
