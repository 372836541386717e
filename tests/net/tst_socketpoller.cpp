// SPDX-License-Identifier: GPL-3.0-or-later
// The one epoll watch of every plain agent socket: what it tells, to whom, and never to a watch that is gone.

#include "net/SocketPoller.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWaitMs = 5000;

// One end of a socket pair, watched; the other end is the test's to write to or close.
class Pair : public SocketPoller::Watcher
{
public:
    Pair()
    {
        int fds[2] = { -1, -1 };
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
            watched = fds[0];
            peer = fds[1];
        }
    }
    ~Pair()
    {
        if (watched >= 0)
            ::close(watched);
        if (peer >= 0)
            ::close(peer);
    }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;

    void socketReady(quint32 events) override
    {
        ++calls;
        lastEvents = events;
        char buffer[256];
        while (::recv(watched, buffer, sizeof buffer, MSG_DONTWAIT) > 0) { }
        if (onReady)
            onReady();
    }

    int watched = -1;
    int peer = -1;
    quint64 id = 0;
    int calls = 0;
    quint32 lastEvents = 0;
    std::function<void()> onReady;
};

} // namespace

class TstSocketPoller : public QObject
{
    Q_OBJECT

private slots:
    void tellsInputWritableAndHangUp()
    {
        SocketPoller poller;
        QVERIFY(poller.isValid());
        Pair pair;
        pair.id = poller.add(pair.watched, &pair);
        QVERIFY(pair.id != 0);
        QTest::qWait(50);
        QCOMPARE(pair.calls, 0); // an idle socket costs nothing

        QCOMPARE(::send(pair.peer, "x", 1, 0), ssize_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(pair.calls, 1, kWaitMs);
        QVERIFY(pair.lastEvents & EPOLLIN);

        poller.setWritable(pair.id, true);
        QTRY_VERIFY_WITH_TIMEOUT(pair.lastEvents & EPOLLOUT, kWaitMs);
        poller.setWritable(pair.id, false);
        QTest::qWait(20);
        const int settled = pair.calls;
        QTest::qWait(50);
        QCOMPARE(pair.calls, settled);

        ::close(pair.peer);
        pair.peer = -1;
        QTRY_VERIFY_WITH_TIMEOUT(pair.lastEvents & (EPOLLRDHUP | EPOLLHUP), kWaitMs);
    }

    // Both sockets are ready in the same round; the first one told removes the other (as a
    // handler that closes another connection does): the removed one hears nothing.
    void aWatchRemovedInTheRoundIsNotTold()
    {
        SocketPoller poller;
        Pair first;
        Pair second;
        first.id = poller.add(first.watched, &first);
        second.id = poller.add(second.watched, &second);
        first.onReady = [&] { poller.remove(second.id); };
        second.onReady = [&] { poller.remove(first.id); };
        QCOMPARE(::send(first.peer, "x", 1, 0), ssize_t(1));
        QCOMPARE(::send(second.peer, "x", 1, 0), ssize_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(first.calls + second.calls, 1, kWaitMs);
        QTest::qWait(50);
        QCOMPARE(first.calls + second.calls, 1);
        QCOMPARE(poller.watchedCount(), 1);
    }

    // More ready sockets than one turn takes: every one is told, over several turns.
    void manyReadyAreAllToldOverTurns()
    {
        SocketPoller poller;
        const int count = SocketPoller::kEventsPerTurn * 2 + 7;
        std::vector<std::unique_ptr<Pair>> pairs;
        for (int i = 0; i < count; ++i) {
            pairs.push_back(std::make_unique<Pair>());
            QVERIFY(pairs.back()->watched >= 0);
            pairs.back()->id = poller.add(pairs.back()->watched, pairs.back().get());
            QCOMPARE(::send(pairs.back()->peer, "x", 1, 0), ssize_t(1));
        }
        const auto told = [&] {
            int n = 0;
            for (const auto& pair : pairs)
                n += pair->calls > 0;
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(told(), count, kWaitMs);
        for (const auto& pair : pairs)
            QCOMPARE(pair->calls, 1);
    }

    void costlyWatchersAreToldOverTurns_data()
    {
        QTest::addColumn<int>("budgetUs");
        QTest::addColumn<bool>("sameTurn");
        QTest::newRow("no budget: all in one turn") << 0 << true;
        QTest::newRow("1 ms budget: the rest next turn") << 1000 << false;
    }

    // Watchers that take longer than the turn's budget: the ones left are told in a later turn,
    // after the event loop has been round (a timer of its own counts the rounds).
    void costlyWatchersAreToldOverTurns()
    {
        QFETCH(int, budgetUs);
        QFETCH(bool, sameTurn);
        SocketPoller poller;
        poller.setTurnBudgetUs(budgetUs);
        int rounds = 0;
        QTimer counter;
        counter.setInterval(0);
        QObject::connect(&counter, &QTimer::timeout, [&] { ++rounds; });
        counter.start();
        Pair first;
        Pair second;
        std::vector<int> seen;
        const auto costly = [&] {
            seen.push_back(rounds);
            QElapsedTimer clock;
            clock.start();
            while (clock.nsecsElapsed() < 3'000'000) { }
        };
        first.onReady = costly;
        second.onReady = costly;
        first.id = poller.add(first.watched, &first);
        second.id = poller.add(second.watched, &second);
        QCOMPARE(::send(first.peer, "x", 1, 0), ssize_t(1));
        QCOMPARE(::send(second.peer, "x", 1, 0), ssize_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(int(seen.size()), 2, kWaitMs);
        QCOMPARE(seen[0] == seen[1], sameTurn);
    }

    void unwatchableDescriptorIsRefused()
    {
        SocketPoller poller;
        Pair pair;
        QCOMPARE(poller.add(-1, &pair), quint64(0));
        const int closed = ::dup(pair.watched);
        ::close(closed);
        QCOMPARE(poller.add(closed, &pair), quint64(0));
        QCOMPARE(poller.watchedCount(), 0);
        poller.remove(12345); // unknown: nothing happens
    }
};

QTEST_GUILESS_MAIN(TstSocketPoller)
#include "tst_socketpoller.moc"
