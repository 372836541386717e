// SPDX-License-Identifier: GPL-3.0-or-later
// One agent connection over a real loopback socket: its endings, the write bound and the MAC reply wait,
// both for a connection on a socket of its own (TLS) and for a plain descriptor watched through the poller.

#include "net/AgentConnection.h"
#include "net/MacReplyCollector.h"
#include "net/SocketPoller.h"
#include "support/LoopbackClient.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 10000;
// A short reply wait, for the tests that watch it end.
constexpr qint64 kShortReplyMs = 3000;

enum class Ending { PeerCloses, PeerResets, PeerAborts };

} // namespace

Q_DECLARE_METATYPE(Ending)

class TstAgentConnection : public QObject
{
    Q_OBJECT

private:
    // A plain listener stands in for the agent server: the test wraps what it accepts.
    QTcpServer m_listener;
    SocketPoller m_poller;
    std::unique_ptr<LoopbackClient> m_client;

    AgentConnection* accept(
        const QString& source, QObject* parent, const QHostAddress& listenOn = QHostAddress::LocalHost)
    {
        if (!m_listener.isListening() && !m_listener.listen(listenOn, 0))
            return nullptr;
        m_client = std::make_unique<LoopbackClient>(source);
        if (!m_client->connectTo(m_listener.serverPort()))
            return nullptr;
        if (!QTest::qWaitFor([this] { return m_listener.hasPendingConnections(); }, kWaitMs))
            return nullptr;
        QTcpSocket* socket = m_listener.nextPendingConnection();
        QFETCH_GLOBAL(bool, watched);
        if (!watched)
            return new AgentConnection(socket, parent);
        // The descriptor outlives the socket object that accepted it, as the server's own
        // accept hands over a bare one.
        const int fd = ::dup(int(socket->socketDescriptor()));
        delete socket;
        return fd < 0 ? nullptr : new AgentConnection(fd, &m_poller, parent);
    }

private slots:
    void initTestCase_data()
    {
        QTest::addColumn<bool>("watched");
        QTest::newRow("socket") << false;
        QTest::newRow("watched descriptor") << true;
    }

    void initTestCase() { QVERIFY(m_poller.isValid()); }

    void cleanup()
    {
        m_client.reset();
        m_listener.close();
    }

    void peerAddressIsDottedIpv4_data()
    {
        QTest::addColumn<QHostAddress>("listenOn");
        QTest::addColumn<QString>("source");
        QTest::newRow("IPv4 listener")
            << QHostAddress(QHostAddress::LocalHost) << QStringLiteral("127.0.0.2");
        QTest::newRow("dual-stack listener, mapped peer")
            << QHostAddress(QHostAddress::Any) << QStringLiteral("127.10.20.30");
    }

    void peerAddressIsDottedIpv4()
    {
        QFETCH(QHostAddress, listenOn);
        QFETCH(QString, source);
        QObject owner;
        AgentConnection* connection = accept(source, &owner, listenOn);
        if (!connection && listenOn == QHostAddress::Any)
            QSKIP("No dual-stack listener on this host");
        QVERIFY(connection);
        QCOMPARE(connection->peerAddress(), source);
        QVERIFY(connection->isOpen());
        QVERIFY(connection->socketDescriptor() >= 0);
        QVERIFY(!connection->isPeerNameKnown());
        QCOMPARE(connection->peerName(), QString());
    }

    void everyEndingIsReportedOnce_data()
    {
        QTest::addColumn<Ending>("ending");
        QTest::newRow("peer closes") << Ending::PeerCloses;
        QTest::newRow("peer resets") << Ending::PeerResets;
        QTest::newRow("peer aborts") << Ending::PeerAborts;
    }

    void everyEndingIsReportedOnce()
    {
        QFETCH(Ending, ending);
        QObject owner;
        AgentConnection* connection = accept(QStringLiteral("127.0.0.2"), &owner);
        QVERIFY(connection);
        connection->setPeerName(QStringLiteral("ESTACAO02"));
        QSignalSpy gone(connection, &AgentConnection::disconnected);
        QString addressDuring;
        QString nameDuring;
        connect(connection, &AgentConnection::disconnected, this, [&](AgentConnection* c) {
            addressDuring = c->peerAddress();
            nameDuring = c->peerName();
        });

        switch (ending) {
        case Ending::PeerCloses:
            m_client->closeGracefully();
            break;
        case Ending::PeerResets:
            m_client->reset();
            break;
        case Ending::PeerAborts:
            m_client->socket()->abort();
            break;
        }
        QVERIFY(gone.wait(kWaitMs));
        QCOMPARE(gone.first().first().value<AgentConnection*>(), connection);
        QCOMPARE(addressDuring, QStringLiteral("127.0.0.2"));
        QCOMPARE(nameDuring, QStringLiteral("ESTACAO02"));

        QVERIFY(!connection->isOpen());
        QCOMPARE(connection->socketDescriptor(), qintptr(-1));
        QVERIFY(!connection->sendCommand("REINICIAR"));
        QVERIFY(!connection->requestMac(QStringLiteral("ESTACAO02")));
        QTest::qWait(50);
        QCOMPARE(gone.size(), 1);
    }

    void abortSilentlyReportsNothing()
    {
        QObject owner;
        QPointer<AgentConnection> connection = accept(QStringLiteral("127.0.0.2"), &owner);
        QVERIFY(connection);
        QSignalSpy gone(connection.data(), &AgentConnection::disconnected);
        QSignalSpy invalid(connection.data(), &AgentConnection::invalidMacReply);
        QVERIFY(connection->requestMac(QStringLiteral("ESTACAO02")));

        connection->abortSilently();
        QVERIFY(!connection.isNull()); // disposal waits for the event loop
        QVERIFY(!connection->isOpen());
        QVERIFY(!connection->sendCommand("DESLIGAR"));

        QVERIFY(m_client->waitForClosedByServer());
        QTRY_VERIFY_WITH_TIMEOUT(connection.isNull(), kWaitMs);
        QCOMPARE(gone.size(), 0);
        QCOMPARE(invalid.size(), 0);
    }

    void peerNameIsSetOnce()
    {
        QObject owner;
        AgentConnection* connection = accept(QStringLiteral("127.0.0.2"), &owner);
        QVERIFY(connection);
        QSignalSpy named(connection, &AgentConnection::peerNameResolved);
        connection->setPeerName(QStringLiteral("estacao02.Escritorio"));
        connection->setPeerName(QStringLiteral("other"));
        QCOMPARE(named.size(), 1);
        QVERIFY(connection->isPeerNameKnown());
        QCOMPARE(connection->peerName(), QStringLiteral("estacao02.Escritorio"));
    }

    void noNameIsAKnownEmptyName()
    {
        QObject owner;
        AgentConnection* connection = accept(QStringLiteral("127.0.0.2"), &owner);
        QVERIFY(connection);
        QSignalSpy named(connection, &AgentConnection::peerNameResolved);
        connection->setPeerName(QString());
        QCOMPARE(named.size(), 1);
        QVERIFY(connection->isPeerNameKnown());
        QCOMPARE(connection->peerName(), QString());
    }

    // A command leaves in the call itself, not at the next turn of the event loop.
    void commandLeavesWithoutTheEventLoop()
    {
        QObject owner;
        AgentConnection* connection = accept(QStringLiteral("127.0.0.2"), &owner);
        QVERIFY(connection);
        QVERIFY(connection->sendCommand("REINICIAR"));
        // Waits on the client's socket alone; the server's event loop does not run.
        QVERIFY(m_client->socket()->waitForReadyRead(2000));
        QCOMPARE(m_client->received(), QByteArray("REINICIAR"));
    }

    void commandIsDroppedWhenTooMuchWaits_data()
    {
        QTest::addColumn<int>("waiting");
        QTest::addColumn<bool>("taken");
        QTest::newRow("at the bound") << int(AgentConnection::kMaxPendingWrite) << true;
        QTest::newRow("past the bound") << int(AgentConnection::kMaxPendingWrite) + 1 << false;
    }

    void commandIsDroppedWhenTooMuchWaits()
    {
        QFETCH(int, waiting);
        QFETCH(bool, taken);
        QObject owner;
        AgentConnection* connection = accept(QStringLiteral("127.0.0.2"), &owner);
        QVERIFY(connection);

        // The kernel's buffers full first (no event loop runs, so the client reads nothing):
        // then the first command waits whole in the connection, and nothing else has run when
        // the second comes.
        const int fd = int(connection->socketDescriptor());
        const QByteArray filler(64 * 1024, 'f');
        qint64 filled = 0;
        for (;;) {
            const ssize_t n
                = ::send(fd, filler.constData(), size_t(filler.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0)
                break;
            filled += n;
        }
        QVERIFY(filled > 0);
        const QByteArray bulk(waiting, 'x');
        QVERIFY(connection->sendCommand(bulk));
        QCOMPARE(connection->sendCommand("DESLIGAR"), taken);

        const QByteArray expected = QByteArray(filled, 'f') + (taken ? bulk + "DESLIGAR" : bulk);
        QVERIFY(m_client->waitForReceived(expected.size(), 30000));
        QTest::qWait(50);
        QVERIFY(m_client->received() == expected);
        // Nothing was queued for later: the next command goes out on its own.
        QVERIFY(connection->sendCommand("REINICIAR"));
        QVERIFY(m_client->waitForReceived(expected.size() + 9));
        QVERIFY(m_client->received() == expected + "REINICIAR");
    }

    void requestMacSendsCapmacAndWaitsForTheStation()
    {
        QObject owner;
        AgentConnection* connection = accept(QStringLiteral("127.0.0.2"), &owner);
        QVERIFY(connection);
        QSignalSpy replies(connection, &AgentConnection::macReply);

        QVERIFY(connection->requestMac(QStringLiteral("ESTACAO01")));
        // A later request replaces the earlier one: the reply belongs to the last station asked.
        QVERIFY(connection->requestMac(QStringLiteral("ESTACAO02")));
        QVERIFY(m_client->waitForReceived(12));
        QCOMPARE(m_client->received(), QByteArray("CAPMACCAPMAC"));
        m_client->send("MACa0b1c2d3e4f5");
        QVERIFY(replies.wait(kWaitMs));
        QCOMPARE(replies.size(), 1);
        QCOMPARE(replies.first().at(1).toString(), QStringLiteral("ESTACAO02"));
        QCOMPARE(replies.first().at(2).toString(), QStringLiteral("A0B1C2D3E4F5"));
    }

    void replyAfterTheOldThreeSecondsIsTaken()
    {
        // The connection's own wait is 30 s: a reply 3.5 s late (given up before) is the station's MAC.
        QObject owner;
        AgentConnection* connection = accept(QStringLiteral("127.0.0.2"), &owner);
        QVERIFY(connection);
        QCOMPARE(connection->replyTimeoutMs(), qint64(30000));
        QSignalSpy replies(connection, &AgentConnection::macReply);
        QSignalSpy invalid(connection, &AgentConnection::invalidMacReply);
        QVERIFY(connection->requestMac(QStringLiteral("ESTACAO02")));
        QVERIFY(m_client->waitForReceived(6));
        QTest::qWait(3500);
        m_client->send("MAC001A2B3C4D5E");
        QVERIFY(replies.wait(kWaitMs));
        QCOMPARE(replies.first().at(2).toString(), QStringLiteral("001A2B3C4D5E"));
        QCOMPARE(invalid.size(), 0);
    }

    void unansweredRequestExpires()
    {
        QObject owner;
        AgentConnection* connection = accept(QStringLiteral("127.0.0.2"), &owner);
        QVERIFY(connection);
        QSignalSpy replies(connection, &AgentConnection::macReply);
        QSignalSpy invalid(connection, &AgentConnection::invalidMacReply);

        connection->setReplyTimeoutMs(kShortReplyMs);
        QVERIFY(connection->requestMac(QStringLiteral("ESTACAO02")));
        QVERIFY(m_client->waitForReceived(6));
        m_client->send("MAC001A"); // a start, never finished
        QVERIFY(invalid.wait(kShortReplyMs + kWaitMs));
        QCOMPARE(invalid.size(), 1);

        // What comes after the wait is unsolicited.
        m_client->send("2B3C4D5E");
        m_client->send("MAC001A2B3C4D5E");
        QVERIFY(m_client->waitForWritten());
        QTest::qWait(200);
        QCOMPARE(replies.size(), 0);
        QCOMPARE(invalid.size(), 1);
        QVERIFY(connection->isOpen());
    }

    void endingWhileWaitingGivesNoInvalidReply()
    {
        QObject owner;
        AgentConnection* connection = accept(QStringLiteral("127.0.0.2"), &owner);
        QVERIFY(connection);
        QSignalSpy gone(connection, &AgentConnection::disconnected);
        QSignalSpy invalid(connection, &AgentConnection::invalidMacReply);
        connection->setReplyTimeoutMs(kShortReplyMs);
        QVERIFY(connection->requestMac(QStringLiteral("ESTACAO02")));
        QVERIFY(m_client->waitForReceived(6));
        m_client->reset();
        QVERIFY(gone.wait(kWaitMs));
        QTest::qWait(int(kShortReplyMs) + 500);
        QCOMPARE(invalid.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TstAgentConnection)
#include "tst_agentconnection.moc"
