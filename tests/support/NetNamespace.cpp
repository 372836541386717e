// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/NetNamespace.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkInterface>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cstdio>
#include <unistd.h>

namespace {

// Printed by the shell once the namespace stands, so that a failure of unshare itself
// (no permission, no kernel support) is told apart from the program's own exit code.
const QByteArray kReadyMarker("KELVARIN-NETNS-READY\n");
constexpr int kSetupFailed = 97;

QString findTool(const QString& name)
{
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty()) {
        // Administration tools live in sbin, which a non-login PATH often leaves out.
        path = QStandardPaths::findExecutable(name,
            { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin"),
                QStringLiteral("/bin") });
    }
    return path;
}

QString namespaceLink(const QString& pid)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/ns/net").arg(pid));
}

} // namespace

QString NetNamespace::unavailableReason()
{
    if (::geteuid() != 0)
        return QStringLiteral("a private network namespace needs root (unshare -n)");
    if (findTool(QStringLiteral("unshare")).isEmpty())
        return QStringLiteral("unshare is not installed");
    if (findTool(QStringLiteral("ip")).isEmpty())
        return QStringLiteral("ip (iproute2) is not installed");
    if (findTool(QStringLiteral("sh")).isEmpty())
        return QStringLiteral("sh is not installed");
    return QString();
}

NetNamespace::Result NetNamespace::run(const QString& program, const QStringList& arguments, int timeoutMs)
{
    Result result;
    result.skipReason = unavailableReason();
    if (!result.skipReason.isEmpty())
        return result;

    // "$0" is the ip tool, "$@" the program and its arguments: nothing is spliced into the script.
    const QString script
        = QStringLiteral("\"$0\" link set lo up && \"$0\" route add 255.255.255.255/32 dev lo || exit %1; "
                         "printf 'KELVARIN-NETNS-READY\\n'; exec \"$@\"")
              .arg(kSetupFailed);
    QStringList unshareArguments { QStringLiteral("-n"), findTool(QStringLiteral("sh")), QStringLiteral("-c"),
        script, findTool(QStringLiteral("ip")), program };
    unshareArguments += arguments;

    QProcess process;
    process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    process.start(findTool(QStringLiteral("unshare")), unshareArguments);
    if (!process.waitForStarted(timeoutMs)) {
        result.skipReason = QStringLiteral("unshare could not be started: %1").arg(process.errorString());
        return result;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        result.timedOut = true;
    }
    QByteArray output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();

    if (!output.startsWith(kReadyMarker)) {
        if (result.timedOut) {
            result.skipReason = QStringLiteral("the namespace set-up did not finish in time");
        } else {
            result.skipReason = QStringLiteral("no private network namespace could be made (exit %1): %2")
                                    .arg(process.exitCode())
                                    .arg(QString::fromLocal8Bit(result.errors).trimmed());
        }
        return result;
    }
    result.ran = true;
    result.output = output.mid(kReadyMarker.size());
    result.exitCode
        = process.exitStatus() == QProcess::NormalExit && !result.timedOut ? process.exitCode() : -1;
    return result;
}

NetNamespace::Result NetNamespace::runSelf(
    const QString& childMode, const QStringList& arguments, int timeoutMs)
{
    // The child inherits the environment through unshare and sh, so the mode travels there.
    const QByteArray previous = qgetenv(kChildModeVariable);
    const bool hadPrevious = qEnvironmentVariableIsSet(kChildModeVariable);
    qputenv(kChildModeVariable, childMode.toUtf8());
    Result result = run(QCoreApplication::applicationFilePath(), arguments, timeoutMs);
    if (hadPrevious)
        qputenv(kChildModeVariable, previous);
    else
        qunsetenv(kChildModeVariable);
    return result;
}

QString NetNamespace::childMode()
{
    return qEnvironmentVariable(kChildModeVariable);
}

bool NetNamespace::insidePrivateNamespace()
{
    const QString own = namespaceLink(QStringLiteral("self"));
    const QString parent = namespaceLink(QString::number(::getppid()));
    if (own.isEmpty() || own == parent)
        return false;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        if (!(interface.flags() & QNetworkInterface::IsLoopBack))
            return false;
    }
    return true;
}

void NetNamespace::exitChild(int exitCode)
{
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(exitCode);
}
