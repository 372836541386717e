// SPDX-License-Identifier: GPL-3.0-or-later
// A console on a register on the test's PostgreSQL server when the server is not there: started with the
// server down, and with the network path to it stalled under a running console (a forwarding process
// between the two, paused by the test). The console's own event loop is measured.

#include "core/CoreError.h"
#include "data/ConnInfo.h"
#include "data/Database.h"
#include "data/PostgresEngine.h"
#include "data/ServerStallGuard.h"
#include "data/StationStore.h"
#include "net/AgentServer.h"
#include "resources/Resources.h"
#include "service/ConsoleSharing.h"
#include "support/FakeResolver.h"
#include "support/PostgresServer.h"
#include "ui/MessageBox.h"
#include "ui/TfrmInicial.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

constexpr const char* kForwardVariable = "KELVARIN_FORWARD_TO";
constexpr int kEventuallyMs = 20000;

// ---- The child: a TCP port on loopback that forwards every connection to the server's socket --------

int runForwarder()
{
    const QString target = qEnvironmentVariable(kForwardVariable);
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 3;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* client = server.nextPendingConnection()) {
            auto* upstream = new QLocalSocket(client);
            upstream->connectToServer(target);
            QObject::connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] {
                if (upstream->state() == QLocalSocket::ConnectedState)
                    upstream->write(client->readAll());
            });
            QObject::connect(upstream, &QLocalSocket::connected, client,
                [client, upstream] { upstream->write(client->readAll()); });
            QObject::connect(upstream, &QLocalSocket::readyRead, client,
                [client, upstream] { client->write(upstream->readAll()); });
            QObject::connect(upstream, &QLocalSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        }
    });
    std::printf("PORT %d\n", int(server.serverPort()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// ---- The parent ----------------------------------------------------------------------------------------

// The longest time the event loop took to come back to a timer due every 20 ms.
class LoopGaps : public QObject
{
public:
    LoopGaps()
    {
        m_clock.start();
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = qMax(m_longest, now - m_last);
            m_last = now;
        });
        m_timer.start();
    }
    qint64 longest() const { return m_longest; }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

ConsoleOptions optionsFor(const QString& folder, FakeResolver* resolver)
{
    ConsoleOptions options;
    options.agentPort = 0;
    options.agentTlsPort = 0;
    options.agentAddress = QHostAddress(QHostAddress::LocalHost);
    options.wolAddress = QHostAddress(QHostAddress::LocalHost);
    options.databaseFolder = folder;
    options.resolver = resolver;
    return options;
}

void writeConnectionFile(const QString& folder, const QString& connInfo)
{
    QFile file(PostgresEngine::connectionFilePath(folder));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(connInfo.toUtf8() + '\n');
}

} // namespace

class TstServerAway : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void startedWithTheServerDownFillsTheListOnceItAnswers();
    void stalledPathToTheServerNeverFreezesTheWindow();

private:
    FakeResolver m_resolver;
};

void TstServerAway::initTestCase()
{
    const QString reason = PostgresServer::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    kelvarinInitResources();
    MessageBox::setTestMode(true);
}

void TstServerAway::cleanup()
{
    Database::close();
    MessageBox::clearShown();
}

void TstServerAway::startedWithTheServerDownFillsTheListOnceItAnswers()
{
    PostgresServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    const QString connInfo = server.createDatabase();
    QTemporaryDir dir;
    const QString folder = dir.filePath("Banco");
    Database::createOnServer(folder, connInfo);
    Database::open(folder);
    StationStore().insertStation({ 0, "SALA01", "sala01", "127.0.0.71", "", "N", "", "" });
    Database::close();
    QVERIFY2(server.stop(), qPrintable(server.error()));

    // The splash's step opens the register and says why it could not, as the real one does.
    ConsoleOptions options = optionsFor(folder, &m_resolver);
    QString told;
    options.showSplash = [&] {
        try {
            Database::open(folder);
        } catch (const CoreError& error) {
            told = error.text();
        }
    };
    TfrmInicial console(options);
    console.FormCreate();
    QVERIFY2(!told.isEmpty(), "the register opened with its server down");
    QCOMPARE(console.rowCount(), 0);

    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(QTest::qWaitFor([&] { return console.rowNamed(QStringLiteral("SALA01")) >= 0; }, kEventuallyMs));
    QVERIFY(console.serverSocket() && console.serverSocket()->isListening());
    QVERIFY(QTest::qWaitFor(
        [&] { return console.sharing() && console.sharing()->isConnected(); }, kEventuallyMs));
    QStringList boxes;
    for (const MessageBox::Record& record : MessageBox::shown())
        boxes << record.text;
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(" / ")));
}

void TstServerAway::stalledPathToTheServerNeverFreezesTheWindow()
{
    PostgresServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    const QString connInfo = server.createDatabase();
    QTemporaryDir dir;
    const QString folder = dir.filePath("Banco");
    Database::createOnServer(folder, connInfo);

    // The forwarder: this program again, in its child mode, to the server's socket file.
    const ConnInfo info = ConnInfo::parse(connInfo);
    const QString socketFile
        = QDir(info.value("host"))
              .filePath(QStringLiteral(".s.PGSQL.%1")
                            .arg(info.value("port").isEmpty() ? QStringLiteral("5432") : info.value("port")));
    QVERIFY2(QFile::exists(socketFile), qPrintable(socketFile));
    QProcess forwarder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kForwardVariable), socketFile);
    forwarder.setProcessEnvironment(environment);
    forwarder.start(QCoreApplication::applicationFilePath());
    QVERIFY(forwarder.waitForStarted(10000));
    QVERIFY(QTest::qWaitFor([&] { return forwarder.canReadLine(); }, 10000));
    const QString port = QString::fromLatin1(forwarder.readLine()).trimmed().section(' ', 1);
    QVERIFY(!port.isEmpty());
    writeConnectionFile(folder,
        QStringLiteral("host=127.0.0.1 port=%1 user=%2 dbname=%3")
            .arg(port, info.value("user"), info.value("dbname")));

    TfrmInicial console(optionsFor(folder, &m_resolver));
    console.FormCreate();
    QVERIFY(console.sharing());
    QVERIFY(QTest::qWaitFor([&] { return console.sharing()->isConnected(); }, kEventuallyMs));

    // The path stalls: the forwarder is paused, its sockets stay open and the kernel still takes the
    // bytes, so nothing on the console's side ever fails by itself.
    const pid_t forwarderPid = pid_t(forwarder.processId());
    ::kill(forwarderPid, SIGSTOP);
    // Should the window freeze on it after all, the path comes back from a thread of the test's own, so
    // the test fails on the measured stall instead of hanging.
    std::thread rescue([forwarderPid] {
        std::this_thread::sleep_for(std::chrono::milliseconds(6 * ServerStallGuard::kStallMs));
        ::kill(forwarderPid, SIGCONT);
    });
    {
        LoopGaps gaps;
        QTest::qWait(3 * ServerStallGuard::kStallMs);
        qInfo("longest stall of the window: %lld ms", gaps.longest());
        if (gaps.longest() >= ServerStallGuard::kStallMs + 1500) {
            ::kill(forwarderPid, SIGCONT);
            rescue.join();
        }
        QVERIFY2(gaps.longest() < ServerStallGuard::kStallMs + 1500,
            qPrintable(QStringLiteral("the window stopped answering for %1 ms").arg(gaps.longest())));
        QVERIFY(!console.sharing()->isConnected());
    }
    ::kill(forwarderPid, SIGCONT);
    rescue.join();
    QVERIFY(QTest::qWaitFor([&] { return console.sharing()->isConnected(); }, kEventuallyMs));
    forwarder.kill();
    forwarder.waitForFinished(5000);
}

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsSet(kForwardVariable)) {
        QCoreApplication app(argc, argv);
        return runForwarder();
    }
    QApplication app(argc, argv);
    TstServerAway test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_serveraway.moc"
