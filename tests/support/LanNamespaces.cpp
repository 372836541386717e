// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/LanNamespaces.h"

#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QUdpSocket>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr int kToolTimeoutMs = 10000;

QString systemText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Opens a namespace file and closes it on every way out.
class NamespaceFile
{
public:
    explicit NamespaceFile(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~NamespaceFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NamespaceFile(const NamespaceFile&) = delete;
    NamespaceFile& operator=(const NamespaceFile&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

QString LanNamespaces::tool(const QString& name)
{
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name,
            { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin"),
                QStringLiteral("/bin") });
    return path;
}

LanNamespaces::~LanNamespaces()
{
    // The LAN namespaces, and with them the links, end with their holders.
    for (QProcess* holder : m_holders) {
        holder->kill();
        holder->waitForFinished(5000);
        delete holder;
    }
}

bool LanNamespaces::runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(kToolTimeoutMs)) {
        m_error = QStringLiteral("%1 could not start: %2").arg(program, process.errorString());
        return false;
    }
    if (!process.waitForFinished(kToolTimeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        m_error = QStringLiteral("%1 %2 did not finish").arg(program, arguments.join(QLatin1Char(' ')));
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("%1 %2 failed: %3")
                      .arg(program, arguments.join(QLatin1Char(' ')),
                          QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

bool LanNamespaces::ip(const QStringList& arguments)
{
    return runTool(tool(QStringLiteral("ip")), arguments);
}

bool LanNamespaces::ipIn(int lan, const QStringList& arguments)
{
    return runIn(lan, tool(QStringLiteral("ip")), arguments);
}

bool LanNamespaces::runIn(int lan, const QString& program, const QStringList& arguments)
{
    QStringList all { QStringLiteral("-t"), QString::number(m_lans.at(lan).holderPid), QStringLiteral("-n"),
        program };
    all += arguments;
    return runTool(tool(QStringLiteral("nsenter")), all);
}

int LanNamespaces::addNamespace()
{
    Lan lan;
    if (!startHolder(lan))
        return -1;
    m_lans.append(lan);
    const int number = int(m_lans.size()) - 1;
    if (!ipIn(number,
            { QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up") }))
        return -1;
    return number;
}

bool LanNamespaces::startHolder(Lan& lan)
{
    for (const QString& name : { QStringLiteral("ip"), QStringLiteral("unshare"), QStringLiteral("nsenter"),
             QStringLiteral("sleep") }) {
        if (tool(name).isEmpty()) {
            m_error = QStringLiteral("%1 is not installed").arg(name);
            return false;
        }
    }
    // unshare creates the namespace and then becomes sleep, so the holder's own pid names it.
    // It dies with this process even when the test is killed.
    auto* holder = new QProcess;
    holder->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    holder->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder->start(tool(QStringLiteral("unshare")),
        { QStringLiteral("-n"), tool(QStringLiteral("sleep")), QStringLiteral("3600") });
    m_holders.append(holder);
    if (!holder->waitForStarted(kToolTimeoutMs)) {
        m_error = QStringLiteral("unshare could not start: %1").arg(holder->errorString());
        return false;
    }
    lan.holderPid = holder->processId();
    // The namespace exists once unshare has become sleep. Making one can take a while when other
    // tests make and tear down theirs at the same time.
    const QString own = QFile::symLinkTarget(QStringLiteral("/proc/self/ns/net"));
    for (int i = 0; i < kToolTimeoutMs / 10; ++i) {
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(lan.holderPid));
        const QString ns = QFile::symLinkTarget(QStringLiteral("/proc/%1/ns/net").arg(lan.holderPid));
        if (exe.endsWith(QLatin1String("/sleep")) && !ns.isEmpty() && ns != own)
            return true;
        ::usleep(10000);
    }
    m_error = QStringLiteral("the namespace of LAN %1 did not come up").arg(m_lans.size());
    return false;
}

int LanNamespaces::addLan(const QStringList& serverCidrs, const QStringList& hostCidrs)
{
    const int number = int(m_lans.size());
    Lan lan;
    lan.serverInterface = QStringLiteral("lan%1").arg(number);
    lan.hostInterface = QStringLiteral("host%1").arg(number);

    if (!startHolder(lan))
        return -1;
    m_lans.append(lan);

    if (!ip({ QStringLiteral("link"), QStringLiteral("add"), lan.serverInterface, QStringLiteral("type"),
            QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), lan.hostInterface,
            QStringLiteral("netns"), QString::number(lan.holderPid) }))
        return -1;
    for (const QString& cidr : serverCidrs) {
        if (!ip({ QStringLiteral("addr"), QStringLiteral("add"), cidr, QStringLiteral("brd"),
                QStringLiteral("+"), QStringLiteral("dev"), lan.serverInterface }))
            return -1;
        m_lans[number].serverAddresses.append(QHostAddress(cidr.section(QLatin1Char('/'), 0, 0)));
    }
    if (!ip({ QStringLiteral("link"), QStringLiteral("set"), lan.serverInterface, QStringLiteral("up") }))
        return -1;
    if (!ipIn(number,
            { QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up") }))
        return -1;
    for (const QString& cidr : hostCidrs) {
        if (!ipIn(number,
                { QStringLiteral("addr"), QStringLiteral("add"), cidr, QStringLiteral("brd"),
                    QStringLiteral("+"), QStringLiteral("dev"), lan.hostInterface }))
            return -1;
        m_lans[number].hostAddresses.append(QHostAddress(cidr.section(QLatin1Char('/'), 0, 0)));
    }
    if (!ipIn(number,
            { QStringLiteral("link"), QStringLiteral("set"), lan.hostInterface, QStringLiteral("up") }))
        return -1;
    return number;
}

bool LanNamespaces::inside(int lan, const std::function<void()>& body)
{
    NamespaceFile own(QStringLiteral("/proc/thread-self/ns/net"));
    NamespaceFile target(QStringLiteral("/proc/%1/ns/net").arg(m_lans.at(lan).holderPid));
    if (own.fd() < 0 || target.fd() < 0) {
        m_error = QStringLiteral("cannot open the namespaces: %1").arg(systemText());
        return false;
    }
    if (::setns(target.fd(), CLONE_NEWNET) != 0) {
        m_error = QStringLiteral("setns into LAN %1: %2").arg(lan).arg(systemText());
        return false;
    }
    body();
    if (::setns(own.fd(), CLONE_NEWNET) != 0) {
        // Staying in the LAN's namespace would aim everything after this at the wrong network.
        std::fprintf(stderr, "setns back failed: %s\n", std::strerror(errno));
        std::abort();
    }
    return true;
}

std::unique_ptr<QUdpSocket> LanNamespaces::udpSocketIn(int lan, const QHostAddress& address, quint16 port)
{
    auto socket = std::make_unique<QUdpSocket>();
    bool bound = false;
    if (!inside(lan, [&] { bound = socket->bind(address, port); }))
        return nullptr;
    if (!bound) {
        m_error = QStringLiteral("bind %1:%2 in LAN %3: %4")
                      .arg(address.toString())
                      .arg(port)
                      .arg(lan)
                      .arg(socket->errorString());
        return nullptr;
    }
    return socket;
}

std::unique_ptr<QTcpServer> LanNamespaces::tcpServerIn(int lan, const QHostAddress& address, quint16 port)
{
    auto server = std::make_unique<QTcpServer>();
    bool listening = false;
    if (!inside(lan, [&] { listening = server->listen(address, port); }))
        return nullptr;
    if (!listening) {
        m_error = QStringLiteral("listen %1:%2 in LAN %3: %4")
                      .arg(address.toString())
                      .arg(port)
                      .arg(lan)
                      .arg(server->errorString());
        return nullptr;
    }
    return server;
}

void LanNamespaces::placeIn(
    int lan, QProcess& process, const QString& program, const QStringList& arguments) const
{
    QStringList all { QStringLiteral("-t"), QString::number(m_lans.at(lan).holderPid), QStringLiteral("-n"),
        program };
    all += arguments;
    process.setProgram(tool(QStringLiteral("nsenter")));
    process.setArguments(all);
}
