// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/TcpProbe.h"

#include "net/SocketPoller.h"

#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

struct TcpProbe::Attempt final : SocketPoller::Watcher
{
    TcpProbe* probe = nullptr;
    Pending* pending = nullptr;
    int fd = -1;
    quint64 watch = 0;

    void socketReady(quint32) override
    {
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0)
            error = errno;
        probe->settle(this, error);
    }
};

struct TcpProbe::Pending
{
    Target target;
    qint64 startedMs = 0;
    bool refused = false;
    bool ended = false;
    std::vector<std::unique_ptr<Attempt>> attempts;
    int open = 0; // attempts not yet settled
};

TcpProbe::TcpProbe(QObject* parent)
    : QObject(parent)
    , m_poller(new SocketPoller(this))
    , m_expiry(new QTimer(this))
    , m_ports({ 445, 3389, 22 })
{
    m_clock.start();
    // A turn that tells many connects their end gives the window its turn after a few milliseconds.
    m_poller->setTurnBudgetUs(kTurnBudgetUs);
    // Coarse on purpose: a timeout a tenth of a second late changes nothing, and one timer for the
    // whole round costs nothing a socket.
    m_expiry->setInterval(100);
    connect(m_expiry, &QTimer::timeout, this, &TcpProbe::expire);
}

TcpProbe::~TcpProbe()
{
    cancel();
}

void TcpProbe::start(const QVector<Target>& targets)
{
    cancel();
    m_targets = targets;
    m_next = 0;
    m_running = true;
    m_expiry->start();
    // Started from the event loop, so answered never comes before start returns.
    QMetaObject::invokeMethod(
        this, [this] { fill(); }, Qt::QueuedConnection);
}

void TcpProbe::cancel()
{
    for (const std::shared_ptr<Pending>& pending : std::as_const(m_pending)) {
        for (const std::unique_ptr<Attempt>& attempt : pending->attempts)
            closeAttempt(attempt.get());
    }
    // Kept until the turn is over: cancel may come from a handler of one of their own answers.
    if (!m_pending.isEmpty())
        QMetaObject::invokeMethod(
            this, [gone = std::move(m_pending)] {}, Qt::QueuedConnection);
    m_pending.clear();
    m_inFlight = 0;
    m_targets.clear();
    m_next = 0;
    m_running = false;
    m_refillQueued = false;
    m_expiry->stop();
}

void TcpProbe::closeAttempt(Attempt* attempt)
{
    if (attempt->fd < 0)
        return;
    m_poller->remove(attempt->watch);
    // A reset instead of a close: no TIME_WAIT left here a probe, no half-open session on the station.
    const linger abort { 1, 0 };
    ::setsockopt(attempt->fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(attempt->fd);
    attempt->fd = -1;
    --m_inFlight;
}

void TcpProbe::fill()
{
    if (!m_running || m_filling)
        return;
    m_filling = true;
    const int ports = qMax(1, int(m_ports.size()));
    int started = 0;
    while (m_next < m_targets.size() && m_inFlight + ports <= qMax(m_maxInFlight, ports)) {
        if (started >= kStartsPerTurn) {
            if (!m_refillQueued) {
                m_refillQueued = true;
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        m_refillQueued = false;
                        fill();
                    },
                    Qt::QueuedConnection);
            }
            break;
        }
        started += ports;
        auto pending = std::make_shared<Pending>();
        pending->target = m_targets.at(m_next++);
        pending->startedMs = m_clock.elapsed();
        for (quint16 port : std::as_const(m_ports)) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0)
                continue;
            sockaddr_in to;
            std::memset(&to, 0, sizeof to);
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(pending->target.ipv4);
            auto attempt = std::make_unique<Attempt>();
            attempt->probe = this;
            attempt->pending = pending.get();
            attempt->fd = fd;
            ++m_inFlight;
            const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
            const int connectError = result == 0 ? 0 : errno;
            if (connectError == EINPROGRESS) {
                attempt->watch = m_poller->add(fd, attempt.get());
                if (attempt->watch != 0) {
                    m_poller->setWritable(attempt->watch, true);
                    ++pending->open;
                    pending->attempts.push_back(std::move(attempt));
                    continue;
                }
            }
            // Settled at once (loopback answers in the call; no route fails in it).
            closeAttempt(attempt.get());
            if (connectError == 0 || connectError == ECONNREFUSED) {
                pending->refused = connectError == ECONNREFUSED;
                pending->ended = true;
                break;
            }
        }
        if (pending->ended) {
            for (const std::unique_ptr<Attempt>& attempt : pending->attempts)
                closeAttempt(attempt.get());
            emit answered(
                pending->target.cod, pending->target.ipv4, pending->refused ? Answer::Refused : Answer::Open);
            if (!m_running)
                break;
            continue;
        }
        if (pending->open == 0) {
            emit answered(pending->target.cod, pending->target.ipv4, Answer::Silent);
            if (!m_running)
                break;
            continue;
        }
        m_pending.append(pending);
    }
    m_filling = false;
    if (m_running && m_next >= m_targets.size() && m_pending.isEmpty()) {
        m_running = false;
        m_expiry->stop();
        emit finished();
    }
}

void TcpProbe::settle(Attempt* attempt, int error)
{
    Pending* pending = attempt->pending;
    closeAttempt(attempt);
    --pending->open;
    if (error == 0 || error == ECONNREFUSED)
        endTarget(pending, error == 0 ? Answer::Open : Answer::Refused);
    else if (pending->open == 0)
        endTarget(pending, Answer::Silent);
    fill();
}

void TcpProbe::endTarget(Pending* pending, Answer answer)
{
    if (pending->ended)
        return;
    pending->ended = true;
    for (const std::unique_ptr<Attempt>& attempt : pending->attempts)
        closeAttempt(attempt.get());
    const Target target = pending->target;
    // Dropped from the list before anyone hears of it; the attempts go with it once nobody calls in.
    std::shared_ptr<Pending> keep;
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (m_pending.at(i).get() == pending) {
            keep = m_pending.takeAt(i);
            break;
        }
    }
    emit answered(target.cod, target.ipv4, answer);
    if (keep)
        QMetaObject::invokeMethod(
            this, [keep] {}, Qt::QueuedConnection);
}

void TcpProbe::expire()
{
    const qint64 now = m_clock.elapsed();
    // Oldest first: the first one still in time ends the look.
    while (!m_pending.isEmpty() && now - m_pending.first()->startedMs >= m_timeoutMs)
        endTarget(m_pending.first().get(), Answer::Silent);
    fill();
}
