// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Watches many sockets through one epoll descriptor, so a turn of the event loop polls one descriptor
// however many agents are connected.

#include <QHash>
#include <QObject>

class QSocketNotifier;

class SocketPoller : public QObject
{
    Q_OBJECT
public:
    // What is told of a watched socket, as epoll tells it (EPOLLIN, EPOLLOUT, EPOLLRDHUP,
    // EPOLLHUP, EPOLLERR).
    class Watcher
    {
    public:
        virtual void socketReady(quint32 events) = 0;

    protected:
        ~Watcher() = default;
    };

    // Ready sockets handled in one turn of the event loop at most; the rest stay ready (the
    // watch is level-triggered) and come in the next turn, after whatever waited meanwhile.
    static constexpr int kEventsPerTurn = 512;

    explicit SocketPoller(QObject* parent = nullptr);
    ~SocketPoller() override;
    SocketPoller(const SocketPoller&) = delete;
    SocketPoller& operator=(const SocketPoller&) = delete;

    // Time one turn may spend telling watchers at most (0: no limit): once it is used up, the
    // ready sockets not told yet stay ready and come in a later turn. For watchers whose work
    // is costly, such as TLS handshakes.
    void setTurnBudgetUs(int budgetUs) { m_turnBudgetUs = budgetUs; }

    // Whether the epoll descriptor could be made; without it nothing can be watched.
    bool isValid() const { return m_epollFd >= 0; }

    // Starts watching fd for input and hang-ups; returns the watch's id, or 0 when the socket
    // cannot be watched. The watcher is told nothing once remove() has been called.
    quint64 add(int fd, Watcher* watcher);
    // Also tells when the socket can take more output (or stops telling).
    void setWritable(quint64 id, bool wanted);
    // Stops watching; call it before the socket is closed. An unknown id does nothing.
    void remove(quint64 id);
    int watchedCount() const { return int(m_watches.size()); }

private:
    struct Watch
    {
        int fd;
        Watcher* watcher;
        bool writable;
    };

    void onReady();

    int m_epollFd = -1;
    QSocketNotifier* m_notifier = nullptr;
    quint64 m_nextId = 1;
    int m_turnBudgetUs = 0;
    QHash<quint64, Watch> m_watches;
};
