// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps a stalled network path to the register's server from freezing the window: libpq waits for an
// answer for as long as the kernel keeps the connection (a paused or cut-off peer can leave that for
// ever), so when the thread that owns the connection has not come back to its event loop for
// kStallMs, a watcher thread shuts the connection's socket down. The statement in progress then fails
// at once, as for a server gone away, and the console carries on and reconnects by itself.

#include <QObject>
#include <atomic>
#include <thread>

class QTimer;

class ServerStallGuard : public QObject
{
    Q_OBJECT
public:
    // Longer than any statement may run (the statement timeout) would be too late for the window;
    // this is how long it may stop answering at most.
    static constexpr int kStallMs = 2500;

    explicit ServerStallGuard(QObject* parent = nullptr);
    ~ServerStallGuard() override;

private:
    void beat();
    void watch();

    QTimer* m_beat;
    std::atomic<qint64> m_lastBeat { 0 };
    std::atomic<int> m_socket { -1 };
    std::atomic<bool> m_stop { false };
    std::thread m_watcher;
};
