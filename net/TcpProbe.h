// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One round of TCP connects to a list of addresses, from the event loop: every connect is a non-blocking
// socket watched through one epoll descriptor, at most kMaxInFlight at a time, each given up after one
// timeout. A connect that completes or is refused shows the address's own stack answered; one that times
// out or finds no route does not. Nothing is ever sent on a connection: it is reset as soon as it answers.

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QVector>

#include <memory>

class QTimer;
class SocketPoller;

class TcpProbe : public QObject
{
    Q_OBJECT
public:
    struct Target
    {
        int cod = 0;
        quint32 ipv4 = 0; // host order
    };
    enum class Answer {
        Open, // a port took the connection
        Refused, // a port was refused by the address itself (a TCP reset or port unreachable)
        Silent, // every port timed out, or the address cannot be reached
    };
    // Sockets connecting at once at most: a round of a whole register never takes more descriptors
    // than this, nor floods a LAN with handshakes.
    static constexpr int kMaxInFlight = 1024;
    static constexpr int kDefaultTimeoutMs = 1000;
    // Connects started in one go at most; the rest of a burst comes in later turns of the event loop,
    // so the window's clicks get through while a round fills its places.
    static constexpr int kStartsPerTurn = 128;
    static constexpr int kTurnBudgetUs = 4000;

    explicit TcpProbe(QObject* parent = nullptr);
    ~TcpProbe() override;

    // The ports tried on every address, all at once; an address answers with the first that answers.
    void setPorts(const QList<quint16>& ports) { m_ports = ports; }
    QList<quint16> ports() const { return m_ports; }
    void setTimeoutMs(int timeoutMs) { m_timeoutMs = timeoutMs; }
    int timeoutMs() const { return m_timeoutMs; }
    void setMaxInFlight(int sockets) { m_maxInFlight = qMax(1, sockets); }

    // Starts a round over targets (one given up if under way). Each target ends in answered, from the
    // event loop; finished follows the last one.
    void start(const QVector<Target>& targets);
    // Ends the round under way at once, telling nothing more.
    void cancel();
    bool isRunning() const { return m_running; }
    int inFlight() const { return m_inFlight; }

signals:
    void answered(int cod, quint32 ipv4, TcpProbe::Answer answer);
    void finished();

private:
    struct Attempt;
    struct Pending;

    void fill();
    void settle(Attempt* attempt, int error);
    void endTarget(Pending* pending, Answer answer);
    void expire();
    void closeAttempt(Attempt* attempt);

    SocketPoller* m_poller;
    QTimer* m_expiry;
    QElapsedTimer m_clock;
    QList<quint16> m_ports;
    int m_timeoutMs = kDefaultTimeoutMs;
    int m_maxInFlight = kMaxInFlight;
    bool m_running = false;
    QVector<Target> m_targets;
    qsizetype m_next = 0;
    int m_inFlight = 0;
    // The targets being connected to, oldest first (their sockets all started together).
    QList<std::shared_ptr<Pending>> m_pending;
    bool m_filling = false;
    bool m_refillQueued = false;
};
