// SPDX-License-Identifier: GPL-3.0-or-later
#include "WinePrefix.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

QString WinePrefix::agentExe()
{
#ifdef KELVARIN_WINDOWS_DIR
    return QStringLiteral(KELVARIN_WINDOWS_DIR "/kelvarin-agent.exe");
#else
    return {};
#endif
}

QString WinePrefix::agentMsi()
{
#ifdef KELVARIN_WINDOWS_DIR
    return QStringLiteral(KELVARIN_WINDOWS_DIR "/kelvarin-agent.msi");
#else
    return {};
#endif
}

QString WinePrefix::missing()
{
    if (agentExe().isEmpty() || !QFileInfo::exists(agentExe()))
        return QStringLiteral("the build made no kelvarin-agent.exe (MinGW-w64 missing?)");
    if (QStandardPaths::findExecutable(QStringLiteral("wine")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("wineserver")).isEmpty())
        return QStringLiteral("Wine is not installed (wine, wine64: scripts/debian-packages.txt)");
    return {};
}

WinePrefix::WinePrefix()
    : m_path(m_dir.filePath(QStringLiteral("prefix")))
{
}

WinePrefix::WinePrefix(const QString& existingPath)
    : m_path(existingPath)
{
    m_dir.remove();
}

WinePrefix::~WinePrefix()
{
    shutDown();
}

QProcessEnvironment WinePrefix::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEPREFIX"), path());
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No desktop integration, no Mono or Gecko prompts, no display: nothing but the programs.
    environment.insert(
        QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml,winemenubuilder.exe="));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

bool WinePrefix::boot(int timeoutMs)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder for the prefix");
        return false;
    }
    QByteArray output;
    const int code = run({ agentExe(), QStringLiteral("--version") }, &output, timeoutMs);
    if (code != 0 || !output.contains("kelvarin-agent")) {
        m_error = QStringLiteral("wine did not run the agent (exit %1): %2")
                      .arg(code)
                      .arg(QString::fromLocal8Bit(output.right(2000)));
        return false;
    }
    return true;
}

int WinePrefix::run(const QStringList& arguments, QByteArray* output, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("wine"), arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        if (output)
            *output = process.readAll();
        return -1;
    }
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void WinePrefix::shutDown()
{
    if (!QFileInfo::exists(path()))
        return;
    QProcess server;
    server.setProcessEnvironment(environment());
    server.start(QStringLiteral("wineserver"), { QStringLiteral("-k") });
    server.waitForFinished(20000);
    QProcess wait;
    wait.setProcessEnvironment(environment());
    wait.start(QStringLiteral("wineserver"), { QStringLiteral("-w") });
    wait.waitForFinished(20000);
}

QString WinePrefix::driveC(const QString& relative) const
{
    return path() + QStringLiteral("/drive_c/") + relative;
}

QString WinePrefix::windowsPath(const QString& unixPath)
{
    return QStringLiteral("Z:") + QString(unixPath).replace(QLatin1Char('/'), QLatin1Char('\\'));
}
