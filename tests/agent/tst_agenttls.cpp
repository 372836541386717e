// SPDX-License-Identifier: GPL-3.0-or-later
// The real kelvarin-agent over TLS on loopback: it obeys the server whose certificate it pins, and nothing
// else can make it act.

#include "agent/AgentSettings.h"
#include "core/Protocol.h"
#include "core/TokenDigest.h"
#include "net/AgentConnection.h"
#include "net/AgentTlsServer.h"
#include "support/AgentProcess.h"
#include "support/FakeResolver.h"
#include "support/TlsIdentity.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

constexpr int kWaitMs = 20000;
const QByteArray kToken = "5f1e0c2a9b7d4e3f8a6c1b0d2e4f6a8c5f1e0c2a9b7d4e3f8a6c1b0d2e4f6a8c";

AgentConnection* connectionFrom(const AgentTlsServer& server, const QString& source)
{
    for (AgentConnection* connection : server.connections()) {
        if (connection->peerAddress() == source)
            return connection;
    }
    return nullptr;
}

// A server that holds a key other than the pinned one (or none at all) and tries to command
// every agent that reaches it, as soon as it can and again every 100 ms.
class Impostor : public QObject
{
public:
    explicit Impostor(const TlsIdentity* identity)
    {
        if (identity) {
            auto* tls = new QSslServer(this);
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(identity->certificate());
            configuration.setPrivateKey(identity->key());
            configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
            tls->setSslConfiguration(configuration);
            connect(tls, &QSslServer::startedEncryptionHandshake, this, [this] { ++m_handshakes; });
            connect(tls, &QSslServer::pendingConnectionAvailable, this, [this, tls] { take(tls); });
            m_server = tls;
        } else {
            m_server = new QTcpServer(this);
            connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] { take(m_server); });
        }
        m_server->listen(QHostAddress::LocalHost, 0);
        m_timer.callOnTimeout(this, [this] { command(); });
        m_timer.start(100);
    }

    quint16 port() const { return m_server->serverPort(); }
    int handshakes() const { return m_handshakes; }
    int accepted() const { return m_accepted; }
    QByteArray received() const { return m_received; }

private:
    void take(QTcpServer* server)
    {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            ++m_accepted;
            connect(
                socket, &QTcpSocket::readyRead, this, [this, socket] { m_received += socket->readAll(); });
            m_sockets.append(socket);
        }
        command();
    }

    void command()
    {
        for (QTcpSocket* socket : std::as_const(m_sockets)) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->write("REINICIAR");
        }
    }

    QTcpServer* m_server;
    QTimer m_timer;
    QList<QTcpSocket*> m_sockets;
    int m_handshakes = 0;
    int m_accepted = 0;
    QByteArray m_received;
};

} // namespace

class TstAgentTls : public QObject
{
    Q_OBJECT

private:
    // A config file with text, mode 0600 unless told otherwise.
    QString configFile(const QByteArray& text,
        QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner)
    {
        const QString path = m_dir.filePath(QStringLiteral("agent-%1.conf").arg(++m_files));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(path));
        file.write(text);
        file.close();
        file.setPermissions(permissions);
        return path;
    }

    QString trustedConfig(const QString& fingerprint)
    {
        return configFile(
            "tls=true\nserver_fingerprint=" + fingerprint.toLatin1() + "\ntoken=" + kToken + "\n");
    }

    AgentProcess* agent(const QString& source, quint16 port, const QStringList& extra, bool dryRun = true)
    {
        m_agents.push_back(std::make_unique<AgentProcess>(source, port, extra, dryRun));
        AgentProcess* process = m_agents.back().get();
        if (!process->start())
            qWarning("cannot start %s", qPrintable(AgentProcess::program()));
        return process;
    }

    std::unique_ptr<AgentTlsServer> listening(const TlsIdentity& identity)
    {
        auto server = std::make_unique<AgentTlsServer>(0, QHostAddress::LocalHost, &m_resolver);
        server->setIdentity(identity.certificate(), identity.key());
        server->setTokenDigest(TokenDigest::of(kToken));
        server->start();
        return server;
    }

    QTemporaryDir m_dir;
    int m_files = 0;
    FakeResolver m_resolver;
    std::unique_ptr<TlsIdentity> m_pinned;
    std::unique_ptr<TlsIdentity> m_other;
    std::vector<std::unique_ptr<AgentProcess>> m_agents;

private slots:
    void initTestCase();
    void cleanup();

    void pinnedServerIsObeyed();
    void otherServerIsRefusedAndNeverObeyed_data();
    void otherServerIsRefusedAndNeverObeyed();
    void configOthersCanReadStopsTheAgent();
};

void TstAgentTls::initTestCase()
{
    QVERIFY2(QFileInfo::exists(AgentProcess::program()), qPrintable(AgentProcess::program()));
    m_pinned = std::make_unique<TlsIdentity>();
    m_other = std::make_unique<TlsIdentity>();
    QVERIFY2(m_pinned->isValid(), qPrintable(m_pinned->error()));
    QVERIFY2(m_other->isValid(), qPrintable(m_other->error()));
    QVERIFY(m_pinned->fingerprint() != m_other->fingerprint());
}

void TstAgentTls::cleanup()
{
    m_agents.clear();
}

void TstAgentTls::pinnedServerIsObeyed()
{
    auto server = listening(*m_pinned);
    QSignalSpy macs(server.get(), &AgentTlsServer::macReply);
    AgentProcess* process = agent(QStringLiteral("127.0.0.31"), server->serverPort(),
        { QStringLiteral("--config"), trustedConfig(m_pinned->fingerprint()) });

    QTRY_VERIFY_WITH_TIMEOUT(connectionFrom(*server, QStringLiteral("127.0.0.31")), kWaitMs);
    AgentConnection* connection = connectionFrom(*server, QStringLiteral("127.0.0.31"));
    QVERIFY(process->waitForLog(QStringLiteral("connected over TLS")));
    QVERIFY(process->log().contains(m_pinned->fingerprint()));

    QVERIFY(connection->sendCommand(Protocol::bytes(Protocol::kReiniciar)));
    QVERIFY(process->waitForLog(
        QStringLiteral("command REINICIAR: would run: ") + AgentSettings::defaultRebootCommand()));
    QVERIFY(connection->requestMac(QStringLiteral("estacao")));
    QVERIFY(macs.wait(kWaitMs));
    QCOMPARE(macs.first().at(2).toString().size(), 12);

    // A list reload closes it; it comes back over TLS with its hello, as a plain agent does.
    QSignalSpy connected(server.get(), &AgentTlsServer::clientConnected);
    server->restart();
    QVERIFY(connected.wait(kWaitMs));
    QVERIFY(process->waitForCount(QStringLiteral("connected over TLS"), 2));
    QCOMPARE(process->count(QStringLiteral("retrying in")), 1);

    // The token never shows in what the agent says.
    QVERIFY(!process->log().contains(QString::fromLatin1(kToken)));
    QVERIFY(!process->log().contains(QString::fromLatin1(kToken.left(16))));
}

void TstAgentTls::otherServerIsRefusedAndNeverObeyed_data()
{
    QTest::addColumn<bool>("withCertificate");
    QTest::newRow("another certificate") << true;
    QTest::newRow("no TLS at all") << false;
}

void TstAgentTls::otherServerIsRefusedAndNeverObeyed()
{
#ifdef Q_OS_WIN
    QSKIP("uses touch");
#endif
    QFETCH(bool, withCertificate);
    Impostor impostor(withCertificate ? m_other.get() : nullptr);
    QVERIFY(impostor.port() != 0);
    const QString marker = m_dir.filePath(QStringLiteral("reiniciado-%1").arg(withCertificate));
    // Not a dry run: had anything been obeyed, the marker would exist.
    AgentProcess* process = agent(QStringLiteral("127.0.0.32"), impostor.port(),
        { QStringLiteral("--config"), trustedConfig(m_pinned->fingerprint()),
            QStringLiteral("--reboot-command"), QStringLiteral("touch ") + marker },
        false);

    QVERIFY(process->waitForCount(QStringLiteral("retrying in"), 2));
    if (withCertificate) {
        QVERIFY(impostor.handshakes() >= 2);
        const QString refusal = QStringLiteral("presented certificate %1, not the pinned %2: refused")
                                    .arg(m_other->fingerprint(), m_pinned->fingerprint());
        QCOMPARE(process->count(refusal), process->count(QStringLiteral("retrying in")));
    } else {
        QVERIFY(impostor.accepted() >= 2);
    }
    // The usual backoff: the second delay grew.
    const QList<int> delays = process->retryDelaysMs();
    QVERIFY2(delays.size() >= 2 && delays.at(1) > delays.at(0), qPrintable(process->log()));

    QVERIFY(!process->log().contains(QStringLiteral("connected over TLS")));
    QVERIFY(!process->log().contains(QStringLiteral("command")));
    QVERIFY(!process->log().contains(QStringLiteral("received")));
    QVERIFY(!QFileInfo::exists(marker));
    // Neither the hello nor anything else of the agent's reached it decrypted.
    QVERIFY(!impostor.received().contains("OLA"));
    QVERIFY(!impostor.received().contains(kToken));
}

void TstAgentTls::configOthersCanReadStopsTheAgent()
{
#ifdef Q_OS_WIN
    QSKIP("file modes are a Unix matter");
#endif
    const QString path = configFile(
        "tls=true\nserver_fingerprint=" + m_pinned->fingerprint().toLatin1() + "\ntoken=" + kToken + "\n",
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    QProcess run;
    run.start(AgentProcess::program(),
        { QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("--config"), path });
    QVERIFY(run.waitForFinished(kWaitMs));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 2);
    const QByteArray said = run.readAllStandardError() + run.readAllStandardOutput();
    QVERIFY2(said.contains("chmod 600"), said.constData());
    QVERIFY(!said.contains(kToken.left(16)));
}

QTEST_GUILESS_MAIN(TstAgentTls)
#include "tst_agenttls.moc"
