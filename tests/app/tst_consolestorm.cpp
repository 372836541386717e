// SPDX-License-Identifier: GPL-3.0-or-later
// The real kelvarin program under connection load, each case inside a private network namespace: the
// open-files limit run out again and again by twice as many connections, and the end of the program with
// reverse look-ups queued at a name server that never answers.

#include "core/AgentHello.h"
#include "core/Station.h"
#include "data/Database.h"
#include "data/StationStore.h"
#include "net/AgentServer.h"
#include "support/ConsoleProcess.h"
#include "support/NetNamespace.h"
#include "support/TlsLoopbackClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

const QString kDescriptorsMode = QStringLiteral("descriptors");
const QString kSilentResolverMode = QStringLiteral("silent-resolver");
const QString kTlsDescriptorsMode = QStringLiteral("tls-descriptors");
constexpr quint16 kPort = 2200;
constexpr quint16 kTlsPort = 2201;
// With trusted agents in the crowd: a trusted newcomer is through its handshake and hello within
// 5 s of the release, in every one of these rounds.
constexpr int kTlsRounds = 30;
constexpr int kTlsAcceptDeadlineMs = 5000;
constexpr int kDescriptorLimit = 256;
constexpr int kRounds = 20;
// A newcomer is taken within 2 s of the release, counted in the program's own time: the time its
// main thread spent waiting for a CPU that other work on the machine held is left out.
constexpr int kAcceptDeadlineMs = 2000;
// Waits for a state that only has to come, where how soon is not what is tested.
constexpr int kEventuallyMs = 30000;
const QString kAgentAddress = QStringLiteral("127.0.0.250");
const QString kLateAddress = QStringLiteral("127.0.0.251");

constexpr int kEstablished = 1;
constexpr int kCloseWait = 8;

struct TcpEntry
{
    quint32 localAddress;
    quint16 localPort;
    quint32 remoteAddress;
    quint16 remotePort;
    int state;
    quint64 inode;
};

// The namespace's TCP sockets. A connection still in a listener's queue has no descriptor, so
// no inode: a non-zero inode on the server's side means the program has accepted it.
std::vector<TcpEntry> tcpTable()
{
    std::vector<TcpEntry> entries;
    QFile file(QStringLiteral("/proc/net/tcp"));
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    // Read whole: a file of /proc reads as a stream, and a line-by-line read can stop at a
    // buffer's end while the table goes on.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 10)
            continue;
        const QList<QByteArray> local = fields[1].split(':');
        const QList<QByteArray> remote = fields[2].split(':');
        if (local.size() != 2 || remote.size() != 2)
            continue;
        TcpEntry entry {};
        entry.localAddress = ntohl(local[0].toUInt(nullptr, 16));
        entry.localPort = quint16(local[1].toUInt(nullptr, 16));
        entry.remoteAddress = ntohl(remote[0].toUInt(nullptr, 16));
        entry.remotePort = quint16(remote[1].toUInt(nullptr, 16));
        entry.state = fields[3].toInt(nullptr, 16);
        entry.inode = fields[9].toULongLong();
        entries.push_back(entry);
    }
    return entries;
}

quint32 ipv4(const QString& text)
{
    in_addr address {};
    ::inet_pton(AF_INET, text.toLatin1().constData(), &address);
    return ntohl(address.s_addr);
}

// The server's side of the connection from that address and port to the agent port, asked of the
// kernel for that one socket (sock_diag): as cheap as a look can be, so looking often takes no time
// from the program it measures. Empty when the kernel does not answer such questions.
std::optional<TcpEntry> serverSide(quint32 address, quint16 port)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } question {};
    question.header.nlmsg_len = sizeof question;
    question.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    question.header.nlmsg_flags = NLM_F_REQUEST;
    question.request.sdiag_family = AF_INET;
    question.request.sdiag_protocol = IPPROTO_TCP;
    question.request.idiag_states = ~0u;
    question.request.id.idiag_sport = htons(kPort);
    question.request.id.idiag_dport = htons(port);
    question.request.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
    question.request.id.idiag_dst[0] = htonl(address);
    question.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    question.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    alignas(nlmsghdr) char answer[8192];
    ssize_t size = -1;
    if (::send(fd, &question, sizeof question, 0) == ssize_t(sizeof question))
        size = ::recv(fd, answer, sizeof answer, 0);
    ::close(fd);
    if (size < ssize_t(sizeof(nlmsghdr)))
        return std::nullopt;
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    TcpEntry entry {};
    entry.localAddress = INADDR_LOOPBACK;
    entry.localPort = kPort;
    entry.remoteAddress = address;
    entry.remotePort = port;
    if (header->nlmsg_type == NLMSG_ERROR) {
        // No such socket: a state of its own, never established.
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        if (error->error != -ENOENT)
            return std::nullopt;
        entry.state = -1;
        return entry;
    }
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || !NLMSG_OK(header, size_t(size)))
        return std::nullopt;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    entry.state = found->idiag_state;
    entry.inode = found->idiag_inode;
    return entry;
}

// Server-side connections on the agent port from that address and port, accepted by the program.
bool accepted(quint32 address, quint16 port)
{
    if (const std::optional<TcpEntry> entry = serverSide(address, port))
        return entry->state == kEstablished && entry->inode != 0;
    for (const TcpEntry& entry : tcpTable()) {
        if (entry.localPort == kPort && entry.remoteAddress == address && entry.remotePort == port
            && entry.state == kEstablished && entry.inode != 0)
            return true;
    }
    return false;
}

QString describe(quint32 address, quint16 port)
{
    QStringList found;
    for (const TcpEntry& entry : tcpTable()) {
        if ((entry.localPort == kPort && entry.remoteAddress == address && entry.remotePort == port)
            || (entry.remotePort == kPort && entry.localAddress == address && entry.localPort == port))
            found.append(QStringLiteral("%1:%2 state %3 inode %4")
                             .arg(entry.localPort == kPort ? "server" : "client")
                             .arg(entry.localPort)
                             .arg(entry.state)
                             .arg(entry.inode));
    }
    return found.isEmpty() ? QStringLiteral("no socket") : found.join(QStringLiteral(", "));
}

QString kernelCounters()
{
    QFile file(QStringLiteral("/proc/net/netstat"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QList<QByteArray> lines = file.readAll().split('\n');
    QStringList out;
    for (int i = 0; i + 1 < lines.size(); i += 2) {
        const QList<QByteArray> names = lines[i].split(' ');
        const QList<QByteArray> values = lines[i + 1].split(' ');
        for (int k = 1; k < names.size() && k < values.size(); ++k) {
            if (names[k].startsWith("Listen") || names[k].startsWith("Syncookies")
                || names[k] == "TCPReqQFullDrop" || names[k] == "TCPReqQFullDoCookies")
                out.append(QString::fromLatin1(names[k] + '=' + values[k]));
        }
    }
    return out.join(QLatin1Char(' '));
}

int serverSideInState(int state)
{
    int count = 0;
    for (const TcpEntry& entry : tcpTable())
        count += entry.localPort == kPort && entry.state == state;
    return count;
}

int openDescriptors(qint64 pid)
{
    return int(
        QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

// Nanoseconds the process's main thread has spent ready to run but waiting for a CPU; -1 when the
// kernel keeps no such count.
qint64 runQueueWaitNs(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    bool ok = false;
    const qint64 waited = fields.size() >= 2 ? fields.at(1).toLongLong(&ok) : -1;
    return ok ? waited : -1;
}

// A client socket from a loopback source, connected without waiting for the program.
class Client
{
public:
    Client(const QString& source, quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(ipv4(source));
        sockaddr_in remote {};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
            || (::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0
                && errno != EINPROGRESS)) {
            close();
            return;
        }
        socklen_t size = sizeof local;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size);
        m_port = ntohs(local.sin_port);
    }
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool isValid() const { return m_fd >= 0; }
    quint16 localPort() const { return m_port; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// The program under test, beside a register of its own, with runtime, temporary and cache folders of its own.
class Console
{
public:
    bool prepare(const QString& tipoConex, const QList<QPair<QString, QString>>& stations)
    {
        if (!m_dir.isValid() || !m_process.isValid())
            return false;
        m_process.setProgram(m_dir.filePath(QStringLiteral("kelvarin")));
        if (!QFile::copy(ConsoleProcess::consoleProgram(), m_process.program()))
            return false;
        QProcess banco;
        banco.start(ConsoleProcess::bancoProgram(),
            { QStringLiteral("--banco"), m_dir.filePath(QStringLiteral("Banco")), QStringLiteral("init") });
        if (!banco.waitForFinished(30000) || banco.exitCode() != 0)
            return false;
        Database::open(m_dir.filePath(QStringLiteral("Banco")));
        StationStore store;
        store.saveTipoConex(tipoConex);
        for (const auto& [nome, ip] : stations) {
            Station station;
            station.nome = nome;
            station.host = nome.toLower();
            station.ip = ip;
            store.insertStation(station);
        }
        Database::close();
        return true;
    }

    // The server's key and certificate and a site token, as an operator makes them; the program
    // then also listens for trusted agents on kTlsPort. Returns the token, empty on failure.
    QByteArray makeTrusted()
    {
        const QString banco = QStringLiteral(KELVARIN_BIN_DIR "/kelvarin-banco");
        const QStringList folder { QStringLiteral("--banco"), m_dir.filePath(QStringLiteral("Banco")) };
        QProcess tool;
        tool.start(banco, folder + QStringList { QStringLiteral("certificado") });
        if (!tool.waitForFinished(30000) || tool.exitCode() != 0)
            return QByteArray();
        tool.start(banco, folder + QStringList { QStringLiteral("token") });
        if (!tool.waitForFinished(30000) || tool.exitCode() != 0)
            return QByteArray();
        for (const QByteArray& line : tool.readAllStandardOutput().split('\n')) {
            if (line.startsWith("token=")) {
                m_trusted = true;
                return line.mid(6).trimmed();
            }
        }
        return QByteArray();
    }

    // descriptorLimit > 0: soft and hard open-files limit of the program, set in the child.
    bool start(int descriptorLimit, const QString& screenshot = QString())
    {
        if (!screenshot.isEmpty())
            m_process.environment().insert(QStringLiteral("KELVARIN_SCREENSHOT"), screenshot);
        if (descriptorLimit > 0) {
            m_process.process().setChildProcessModifier([descriptorLimit] {
                const rlimit limit { rlim_t(descriptorLimit), rlim_t(descriptorLimit) };
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
        }
        QStringList arguments { QStringLiteral("--agent-port"), QString::number(kPort) };
        if (m_trusted)
            arguments << QStringLiteral("--agent-tls-port") << QString::number(kTlsPort);
        if (!m_process.start(arguments))
            return false;
        // Listening once the splash period is over and the list is loaded.
        return m_process.waitUntil(
            [&] {
                for (const TcpEntry& entry : tcpTable()) {
                    if (entry.localPort == kPort && entry.state == 10)
                        return true;
                }
                return false;
            },
            kEventuallyMs, QStringLiteral("did not listen on its agent port"));
    }

    bool isRunning() const { return m_process.isRunning(); }
    qint64 pid() const { return m_process.pid(); }
    QProcess& process() { return m_process.process(); }
    QString output() { return QString::fromLocal8Bit(m_process.output()); }
    QString dir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    ConsoleProcess m_process;
    bool m_trusted = false;
};

// Makes this process's resolver ask 127.0.0.1, where a socket takes every query and answers
// none: a private mount namespace with a resolv.conf of its own. Empty when it worked.
QString pointResolverAtSilence(int& silentSocket)
{
    if (::unshare(CLONE_NEWNS) != 0)
        return QStringLiteral("unshare(CLONE_NEWNS): %1").arg(QString::fromLocal8Bit(strerror(errno)));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("mount --make-rprivate /: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    static QTemporaryDir dir;
    const QString conf = dir.filePath(QStringLiteral("resolv.conf"));
    QFile file(conf);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1").arg(conf);
    file.write("nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
    file.close();
    if (::mount(conf.toLocal8Bit().constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        return QStringLiteral("bind mount on /etc/resolv.conf: %1")
            .arg(QString::fromLocal8Bit(strerror(errno)));
    silentSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(53);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (silentSocket < 0 || ::bind(silentSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return QStringLiteral("bind 127.0.0.1:53: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    return QString();
}

// Runs the event loop until done() holds, looking every 50 ms: the look reads the namespace's
// whole TCP table, and a tighter loop would only take time from everything else on the machine.
bool pollFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (done())
            return true;
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
}

QString source(int index)
{
    return QStringLiteral("127.1.%1.%2").arg(index / 250).arg(1 + index % 250);
}

} // namespace

class TstConsoleStorm : public QObject
{
    Q_OBJECT

private:
    void runInNamespace(const QString& mode, const char* function)
    {
        const NetNamespace::Result child
            = NetNamespace::runSelf(mode, { QString::fromLatin1(function) }, 240000);
        if (!child.ran)
            QSKIP(qPrintable(child.skipReason));
        QVERIFY2(!child.timedOut, "the child in the namespace did not finish");
        QVERIFY2(child.exitCode == 0, child.output.constData());
        // A namespace the child could not finish setting up (a root that is no mount point,
        // say) is a skip with the child's reason, as for a namespace that cannot be made.
        const QByteArray skipped = QByteArray("SKIP   : TstConsoleStorm::") + function + "() ";
        const qsizetype at = child.output.indexOf(skipped);
        if (at >= 0) {
            const qsizetype end = child.output.indexOf('\n', at);
            QSKIP(
                child.output.mid(at + skipped.size(), end < 0 ? -1 : end - at - skipped.size()).constData());
        }
        QVERIFY2(child.output.contains(QByteArray("PASS   : TstConsoleStorm::") + function),
            child.output.constData());
        std::fputs(child.output.constData(), stdout);
    }

private slots:
    void descriptorsRunOutAgainAndAgain() { runInNamespace(kDescriptorsMode, "descriptorsInsideNamespace"); }

    // Twice the open-files limit in connections from as many addresses, held and let go, 20
    // times: the program never aborts or freezes, keeps its descriptors under the limit, leaves
    // nothing in CLOSE-WAIT, keeps its registered agent, and takes a newcomer that waited in
    // the queue promptly after the release each time (kAcceptDeadlineMs).
    void descriptorsInsideNamespace()
    {
        if (NetNamespace::childMode() != kDescriptorsMode)
            QSKIP("runs only inside the namespace of descriptorsRunOutAgainAndAgain");
        QVERIFY(NetNamespace::insidePrivateNamespace());
        Console console;
        QVERIFY(console.prepare(QStringLiteral("IP"),
            { { QStringLiteral("AGENTE"), kAgentAddress }, { QStringLiteral("TARDIO"), kLateAddress } }));
        QVERIFY(console.start(kDescriptorLimit));

        Client agent(kAgentAddress, kPort);
        QVERIFY(agent.isValid());
        QTRY_VERIFY_WITH_TIMEOUT(accepted(ipv4(kAgentAddress), agent.localPort()), kEventuallyMs);

        QList<qint64> acceptMs;
        QList<qint64> ownMs;
        int mostDescriptors = 0;
        for (int round = 0; round < kRounds; ++round) {
            std::vector<std::unique_ptr<Client>> attackers;
            for (int i = 0; i < 2 * kDescriptorLimit; ++i) {
                attackers.push_back(std::make_unique<Client>(source(i), kPort));
                QVERIFY(attackers.back()->isValid());
            }
            QTest::qWait(300);
            // A newcomer while the attackers hold on: it waits in the queue.
            Client late(kLateAddress, kPort);
            QVERIFY(late.isValid());
            QTest::qWait(1200);
            mostDescriptors = std::max(mostDescriptors, openDescriptors(console.pid()));
            QVERIFY2(console.isRunning(), qPrintable(console.output()));

            const qint64 queuedBefore = runQueueWaitNs(console.pid());
            attackers.clear();
            QElapsedTimer clock;
            clock.start();
            const bool taken = QTest::qWaitFor(
                [&] { return accepted(ipv4(kLateAddress), late.localPort()); }, kEventuallyMs);
            const qint64 waitedMs = clock.elapsed();
            const qint64 queuedAfter = runQueueWaitNs(console.pid());
            const qint64 starvedMs = queuedBefore >= 0 && queuedAfter >= queuedBefore
                ? (queuedAfter - queuedBefore) / 1000000
                : 0;
            acceptMs.append(waitedMs);
            ownMs.append(waitedMs - starvedMs);
            QVERIFY2(taken,
                qPrintable(QStringLiteral(
                    "round %1: not accepted (%2; descriptors %3, established %4, close-wait %5) %6")
                               .arg(round + 1)
                               .arg(describe(ipv4(kLateAddress), late.localPort()))
                               .arg(openDescriptors(console.pid()))
                               .arg(serverSideInState(kEstablished))
                               .arg(serverSideInState(kCloseWait))
                               .arg(console.output() + kernelCounters())));
            QVERIFY2(ownMs.last() <= kAcceptDeadlineMs,
                qPrintable(QStringLiteral("round %1: accepted after %2 ms, %3 of them waiting for a CPU")
                               .arg(round + 1)
                               .arg(waitedMs)
                               .arg(starvedMs)));
            // Every connection the attackers left is closed on the program's side too.
            QVERIFY2(pollFor([] { return serverSideInState(kCloseWait) == 0; }, kEventuallyMs),
                qPrintable(QStringLiteral("round %1: %2 in CLOSE-WAIT")
                               .arg(round + 1)
                               .arg(serverSideInState(kCloseWait))));
            QVERIFY2(accepted(ipv4(kAgentAddress), agent.localPort()),
                qPrintable(QStringLiteral("round %1: the agent: %2; %3")
                               .arg(round + 1)
                               .arg(describe(ipv4(kAgentAddress), agent.localPort()))
                               .arg(kernelCounters())));
            QVERIFY2(console.isRunning(), qPrintable(console.output()));
        }
        // It stopped taking connections with a reserve left for everything else it opens.
        QVERIFY2(mostDescriptors <= kDescriptorLimit - AgentServer::descriptorReserve(kDescriptorLimit) + 1,
            qPrintable(QString::number(mostDescriptors)));
        qInfo("descriptor limit %d, %d connections a round, %d rounds: newcomer accepted %lld-%lld ms after "
              "the release (at most %lld ms of the program's own time); at most %d descriptors open",
            kDescriptorLimit, 2 * kDescriptorLimit, kRounds,
            *std::min_element(acceptMs.cbegin(), acceptMs.cend()),
            *std::max_element(acceptMs.cbegin(), acceptMs.cend()),
            *std::max_element(ownMs.cbegin(), ownMs.cend()), mostDescriptors);
    }

    void descriptorsRunOutWithTrustedAgentsInTheCrowd()
    {
        runInNamespace(kTlsDescriptorsMode, "tlsDescriptorsInsideNamespace");
    }

    // The same crowd, half of it at the trusted agents' port, where nothing of TLS is ever
    // said: the TLS listener keeps the same descriptor reserve, and a trusted agent that
    // waited in its queue gets through its handshake and hello promptly after the release.
    void tlsDescriptorsInsideNamespace()
    {
        if (NetNamespace::childMode() != kTlsDescriptorsMode)
            QSKIP("runs only inside the namespace of descriptorsRunOutWithTrustedAgentsInTheCrowd");
        QVERIFY(NetNamespace::insidePrivateNamespace());
        Console console;
        QVERIFY(console.prepare(QStringLiteral("IP"), { { QStringLiteral("TARDIO"), kLateAddress } }));
        const QByteArray token = console.makeTrusted();
        QVERIFY(!token.isEmpty());
        QVERIFY(console.start(kDescriptorLimit));
        QVERIFY(pollFor(
            [] {
                for (const TcpEntry& entry : tcpTable()) {
                    if (entry.localPort == kTlsPort && entry.state == 10)
                        return true;
                }
                return false;
            },
            kEventuallyMs));

        QList<qint64> acceptMs;
        int mostDescriptors = 0;
        for (int round = 0; round < kTlsRounds; ++round) {
            std::vector<std::unique_ptr<Client>> attackers;
            for (int i = 0; i < 2 * kDescriptorLimit; ++i) {
                attackers.push_back(std::make_unique<Client>(source(i), i % 2 == 0 ? kPort : kTlsPort));
                QVERIFY(attackers.back()->isValid());
            }
            QTest::qWait(300);
            // A trusted newcomer while the attackers hold on: it waits in the queue.
            TlsLoopbackClient late(kLateAddress);
            late.connectTo(kTlsPort, 1200);
            mostDescriptors = std::max(mostDescriptors, openDescriptors(console.pid()));
            QVERIFY2(console.isRunning(), qPrintable(console.output()));

            const qint64 queuedBefore = runQueueWaitNs(console.pid());
            attackers.clear();
            QElapsedTimer clock;
            clock.start();
            const bool encrypted
                = QTest::qWaitFor([&] { return late.isEncrypted() || late.isClosed(); }, kEventuallyMs)
                && late.isEncrypted();
            if (encrypted)
                late.send(AgentHello::compose(token));
            const qint64 waitedMs = clock.elapsed();
            const qint64 queuedAfter = runQueueWaitNs(console.pid());
            const qint64 starvedMs = queuedBefore >= 0 && queuedAfter >= queuedBefore
                ? (queuedAfter - queuedBefore) / 1000000
                : 0;
            // A refused hello is closed at once; one taken stays open.
            QTest::qWait(300);
            QVERIFY2(encrypted && !late.isClosed(),
                qPrintable(QStringLiteral("round %1: the trusted agent %2 (descriptors %3) %4")
                               .arg(round + 1)
                               .arg(encrypted ? QStringLiteral("was closed after its hello")
                                              : QStringLiteral("never got through its handshake"))
                               .arg(openDescriptors(console.pid()))
                               .arg(console.output())));
            acceptMs.append(waitedMs - starvedMs);
            QVERIFY2(acceptMs.last() <= kTlsAcceptDeadlineMs,
                qPrintable(QStringLiteral("round %1: through after %2 ms, %3 of them waiting for a CPU")
                               .arg(round + 1)
                               .arg(waitedMs)
                               .arg(starvedMs)));
            QVERIFY2(console.isRunning(), qPrintable(console.output()));
        }
        QVERIFY2(mostDescriptors <= kDescriptorLimit - AgentServer::descriptorReserve(kDescriptorLimit) + 2,
            qPrintable(QString::number(mostDescriptors)));
        qInfo(
            "descriptor limit %d, %d connections a round (half at the TLS port), %d rounds: trusted newcomer "
            "through %lld-%lld ms after the release; at most %d descriptors open",
            kDescriptorLimit, 2 * kDescriptorLimit, kTlsRounds,
            *std::min_element(acceptMs.cbegin(), acceptMs.cend()),
            *std::max_element(acceptMs.cbegin(), acceptMs.cend()), mostDescriptors);
    }

    void endWithLookUpsQueued()
    {
        runInNamespace(kSilentResolverMode, "endWithLookUpsQueuedInsideNamespace");
    }

    // Under HOST every agent's name is looked up; the name server never answers. When the
    // window goes (here: the screenshot switch, which quits as closing the window does), the
    // process ends within a second all the same.
    void endWithLookUpsQueuedInsideNamespace()
    {
        if (NetNamespace::childMode() != kSilentResolverMode)
            QSKIP("runs only inside the namespace of endWithLookUpsQueued");
        QVERIFY(NetNamespace::insidePrivateNamespace());
        int silent = -1;
        const QString failure = pointResolverAtSilence(silent);
        if (!failure.isEmpty())
            QSKIP(qPrintable(failure));

        Console console;
        QVERIFY(console.prepare(QStringLiteral("HOST"), {}));
        const QString shot = QDir(console.dir()).filePath(QStringLiteral("shot.png"));
        QVERIFY(console.start(0, shot));
        std::vector<std::unique_ptr<Client>> agents;
        for (int i = 0; i < 300; ++i)
            agents.push_back(std::make_unique<Client>(source(i), kPort));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(shot) || !console.isRunning(), kEventuallyMs);
        const qint64 pid = console.pid();
        QElapsedTimer clock;
        clock.start();
        // Its main thread's wait for a CPU is read until it ends: what other work on the machine
        // kept it from running is no time the program took to end. The event loop that saw the
        // picture may already have seen the process end, and waitForFinished() answers false for a
        // process that is no longer running.
        const qint64 queuedBefore = runQueueWaitNs(pid);
        qint64 queuedLast = queuedBefore;
        bool ended = false;
        while (!ended && clock.elapsed() < 10000) {
            ended
                = console.process().state() == QProcess::NotRunning || console.process().waitForFinished(20);
            const qint64 queued = ended ? -1 : runQueueWaitNs(pid);
            if (queued >= 0)
                queuedLast = queued;
        }
        const qint64 endedMs = clock.elapsed();
        const qint64 starvedMs = queuedBefore >= 0 ? (queuedLast - queuedBefore) / 1000000 : 0;
        QVERIFY2(ended, "still running 10 s after the window went");
        QCOMPARE(console.process().exitStatus(), QProcess::NormalExit);
        QVERIFY2(endedMs - starvedMs < 1000,
            qPrintable(QStringLiteral("ended after %1 ms, %2 of them waiting for a CPU")
                           .arg(endedMs)
                           .arg(starvedMs)));
        qInfo("300 agents, names asked of a name server that never answers: the process ended %lld ms "
              "after the window went (%lld ms of them waiting for a CPU)",
            endedMs, starvedMs);
        ::close(silent);
    }
};

QTEST_GUILESS_MAIN(TstConsoleStorm)
#include "tst_consolestorm.moc"
