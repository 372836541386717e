// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/SocketPoller.h"

#include <QElapsedTimer>
#include <QSocketNotifier>

#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

constexpr quint32 kInputEvents = EPOLLIN | EPOLLRDHUP;

} // namespace

SocketPoller::SocketPoller(QObject* parent)
    : QObject(parent)
    , m_epollFd(::epoll_create1(EPOLL_CLOEXEC))
{
    if (m_epollFd < 0)
        return;
    m_notifier = new QSocketNotifier(m_epollFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SocketPoller::onReady);
}

SocketPoller::~SocketPoller()
{
    if (m_epollFd >= 0)
        ::close(m_epollFd);
}

quint64 SocketPoller::add(int fd, Watcher* watcher)
{
    if (m_epollFd < 0 || fd < 0)
        return 0;
    const quint64 id = m_nextId++;
    epoll_event event {};
    event.events = kInputEvents;
    // The id, never the watcher's address: an event already fetched for a watch that is
    // gone by the time it is handled finds nothing.
    event.data.u64 = id;
    if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &event) != 0)
        return 0;
    m_watches.insert(id, Watch { fd, watcher, false });
    return id;
}

void SocketPoller::setWritable(quint64 id, bool wanted)
{
    const auto it = m_watches.find(id);
    if (it == m_watches.end() || it->writable == wanted)
        return;
    epoll_event event {};
    event.events = kInputEvents | (wanted ? quint32(EPOLLOUT) : 0U);
    event.data.u64 = id;
    if (::epoll_ctl(m_epollFd, EPOLL_CTL_MOD, it->fd, &event) == 0)
        it->writable = wanted;
}

void SocketPoller::remove(quint64 id)
{
    const auto it = m_watches.find(id);
    if (it == m_watches.end())
        return;
    ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, it->fd, nullptr);
    m_watches.erase(it);
}

void SocketPoller::onReady()
{
    epoll_event events[kEventsPerTurn];
    int count = 0;
    do {
        count = ::epoll_wait(m_epollFd, events, kEventsPerTurn, 0);
    } while (count < 0 && errno == EINTR);
    QElapsedTimer clock;
    if (m_turnBudgetUs > 0)
        clock.start();
    for (int i = 0; i < count; ++i) {
        // Level-triggered: the ones left are fetched again next turn.
        if (i > 0 && m_turnBudgetUs > 0 && clock.nsecsElapsed() > qint64(m_turnBudgetUs) * 1000)
            return;
        // A watcher told earlier in this round may have removed this one, or itself.
        const auto it = m_watches.constFind(events[i].data.u64);
        if (it == m_watches.cend())
            continue;
        it->watcher->socketReady(events[i].events);
    }
}
