// SPDX-License-Identifier: GPL-3.0-or-later
// kelvarin-bench-presence: one probe round of the console's presence probe over N stations, each a listener
// on a loopback address of its own (127.x.y.z), against a bare loop of the same connects (non-blocking,
// the same number in flight, one epoll descriptor, no Qt) in the same run; and the longest stall of the
// event loop during the round. Nothing leaves loopback.

#include "BenchClock.h"
#include "LoopProbe.h"
#include "ResultTable.h"

#include "net/OpenFilesLimit.h"
#include "service/PresenceProbe.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr quint16 kPort = 4451;

quint32 addressOf(int index)
{
    // 127.1.0.1 onwards, skipping .0 and .255.
    return (127u << 24) | (1u << 16) | (quint32(index / 254) << 8) | quint32(index % 254 + 1);
}

std::vector<int> listenOn(int count, QString* error)
{
    std::vector<int> listeners;
    listeners.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in at {};
        at.sin_family = AF_INET;
        at.sin_port = htons(kPort);
        at.sin_addr.s_addr = htonl(addressOf(i));
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 64) != 0) {
            *error
                = QStringLiteral("listener %1: %2").arg(i).arg(QString::fromLocal8Bit(std::strerror(errno)));
            if (fd >= 0)
                ::close(fd);
            break;
        }
        listeners.push_back(fd);
    }
    return listeners;
}

// Takes what the connects left in the listeners' queues, so each round finds them empty.
void drain(const std::vector<int>& listeners)
{
    for (int fd : listeners) {
        for (;;) {
            const int taken = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (taken < 0)
                break;
            ::close(taken);
        }
    }
}

// The same connects without the probe: non-blocking, `inFlight` at most, one epoll descriptor.
double bareRoundMs(int count, int inFlight, int* answered)
{
    const std::int64_t start = BenchClock::nowNs();
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    int next = 0;
    int open = 0;
    *answered = 0;
    std::vector<epoll_event> events(256);
    while (next < count || open > 0) {
        while (next < count && open < inFlight) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in to {};
            to.sin_family = AF_INET;
            to.sin_port = htons(kPort);
            to.sin_addr.s_addr = htonl(addressOf(next++));
            const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
            if (result == 0 || errno != EINPROGRESS) {
                if (result == 0)
                    ++*answered;
                const linger abort { 1, 0 };
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                ::close(fd);
                continue;
            }
            epoll_event watch {};
            watch.events = EPOLLOUT;
            watch.data.fd = fd;
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &watch);
            ++open;
        }
        const int ready = ::epoll_wait(epoll, events.data(), int(events.size()), 1000);
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            if (error == 0 || error == ECONNREFUSED)
                ++*answered;
            ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
            const linger abort { 1, 0 };
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            ::close(fd);
            --open;
        }
    }
    ::close(epoll);
    return double(BenchClock::nowNs() - start) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Presence probe round against a bare connect loop"));
    parser.addHelpOption();
    const QCommandLineOption quick(
        QStringLiteral("quick"), QStringLiteral("a small run that only checks it works"));
    const QCommandLineOption stations(
        QStringLiteral("stations"), QStringLiteral("how many stations (default 10000)"), QStringLiteral("N"));
    parser.addOption(quick);
    parser.addOption(stations);
    parser.process(app);
    const int count = parser.isSet(quick)  ? 300
        : parser.value(stations).isEmpty() ? 10000
                                           : parser.value(stations).toInt();

    OpenFilesLimit::raiseToHard();
    QString error;
    const std::vector<int> listeners = listenOn(count, &error);
    if (int(listeners.size()) < count) {
        std::fprintf(stderr, "kelvarin-bench-presence: %s\n", qPrintable(error));
        return 1;
    }

    QVector<TcpProbe::Target> targets;
    targets.reserve(count);
    for (int i = 0; i < count; ++i)
        targets.append({ i + 1, addressOf(i) });

    ResultTable table;
    int bareAnswered = 0;
    const double bareMs = bareRoundMs(count, TcpProbe::kMaxInFlight, &bareAnswered);
    drain(listeners);

    PresenceProbe probe([&] { return targets; });
    probe.setPorts({ kPort });
    probe.setNeighbours([] { return NeighbourTable::Entries(); });
    int on = 0;
    QObject::connect(&probe, &PresenceProbe::probed, [&](int, bool up) { on += up ? 1 : 0; });
    LoopProbe loop;
    QEventLoop wait;
    QObject::connect(&probe, &PresenceProbe::roundFinished, &wait, &QEventLoop::quit);
    loop.start();
    const std::int64_t start = BenchClock::nowNs();
    probe.runRound();
    QTimer::singleShot(120000, &wait, &QEventLoop::quit);
    wait.exec();
    const double probeMs = double(BenchClock::nowNs() - start) / 1e6;
    const double stallMs = loop.stop();
    drain(listeners);

    if (on != count || bareAnswered != count)
        table.addFailure(
            QStringLiteral("answered: probe %1, bare %2 of %3").arg(on).arg(bareAnswered).arg(count));
    table.add(QStringLiteral("probe round (one port a station)"), count, probeMs, bareMs,
        QStringLiteral("ms"),
        QStringLiteral("baseline: bare non-blocking connect loop, %1 in flight").arg(TcpProbe::kMaxInFlight));
    table.add(QStringLiteral("longest event-loop stall during the round"), count, stallMs,
        LoopProbe::kIntervalMs, QStringLiteral("ms"),
        QStringLiteral("baseline: the 1 ms timer's own interval"));
    std::printf("%s", qPrintable(table.markdown()));
    for (const QString& failure : table.failures())
        std::fprintf(stderr, "FAIL: %s\n", qPrintable(failure));
    for (int fd : listeners)
        ::close(fd);
    return table.failures().isEmpty() ? 0 : 1;
}
