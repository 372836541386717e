// SPDX-License-Identifier: GPL-3.0-or-later
// The real kelvarin-agent process against the project's own agent link listener on loopback.

#include "agent/AgentClient.h"
#include "agent/AgentSettings.h"
#include "net/AgentConnection.h"
#include "net/AgentServer.h"
#include "support/AgentProcess.h"
#include "support/FakeResolver.h"
#include "support/HeldPort.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int kWaitMs = 20000;

AgentConnection* connectionFrom(const AgentServer& server, const QString& source)
{
    for (AgentConnection* connection : server.connections()) {
        if (connection->peerAddress() == source)
            return connection;
    }
    return nullptr;
}

qint64 spread(const QList<qint64>& values)
{
    const auto [low, high] = std::minmax_element(values.cbegin(), values.cend());
    return *high - *low;
}

QString joined(const QList<qint64>& values)
{
    QStringList texts;
    for (qint64 value : values)
        texts.append(QString::number(value));
    return texts.join(QLatin1Char(' '));
}

} // namespace

class TstAgentProcess : public QObject
{
    Q_OBJECT

private:
    // On a fixed port (a free one when none is given), so that a restart listens where the
    // agents connect: a listener made with port 0 would pick a new port at every start.
    std::unique_ptr<AgentServer> listening(quint16 port = 0)
    {
        if (port == 0)
            port = freePort();
        auto server = std::make_unique<AgentServer>(port, QHostAddress::LocalHost, &m_resolver);
        server->start();
        return server;
    }

    AgentProcess* agent(
        const QString& source, quint16 port, const QStringList& extra = {}, bool dryRun = true)
    {
        m_agents.push_back(std::make_unique<AgentProcess>(source, port, extra, dryRun));
        AgentProcess* process = m_agents.back().get();
        if (!process->start())
            qWarning("cannot start %s", qPrintable(AgentProcess::program()));
        return process;
    }

    // An agent from source, connected to server; nullptr (after a failed check) otherwise.
    AgentConnection* connectedAgent(
        AgentServer& server, const QString& source, const QStringList& extra = {}, bool dryRun = true)
    {
        agent(source, server.serverPort(), extra, dryRun);
        if (!QTest::qWaitFor([&] { return connectionFrom(server, source) != nullptr; }, kWaitMs))
            return nullptr;
        return connectionFrom(server, source);
    }

    // A port on 127.0.0.1 that nothing listens on now and no other program can take until the
    // test ends, however long its listener is away.
    quint16 freePort()
    {
        m_ports.push_back(std::make_unique<HeldPort>());
        return m_ports.back()->isValid() ? m_ports.back()->port() : 0;
    }

    FakeResolver m_resolver;
    std::vector<std::unique_ptr<AgentProcess>> m_agents;
    std::vector<std::unique_ptr<HeldPort>> m_ports;

private slots:
    void initTestCase();
    void cleanup();

    void helpAndRefusedArguments();
    void connectsFromItsBindAddress();
    void bindFailureNamesTheBindAddress();
    void keepAliveIsOnItsSocket();
    void reconnectsAfterServerRestart();
    void reconnectsWhenServerComesUpLater();
    void reconnectsAfterServerWasDown();
    void agentsDroppedTogetherComeBackApart();
    void dryRunShowsTheCommand_data();
    void dryRunShowsTheCommand();
    void configuredCommandReallyRuns_data();
    void configuredCommandReallyRuns();
    void concatenatedCommandsInOneWrite();
    void commandSplitOverWrites();
    void garbageIsIgnored();
    void commandTheIniReaderWouldChangeIsRefused_data();
    void commandTheIniReaderWouldChangeIsRefused();
    void hostileServerFloodIsBoundedAndCounted();
    void capMacReplyThroughTheServer();
    void capMacReplyRawBytes();
};

void TstAgentProcess::initTestCase()
{
    QVERIFY2(QFileInfo::exists(AgentProcess::program()), qPrintable(AgentProcess::program()));
}

void TstAgentProcess::cleanup()
{
    m_agents.clear(); // terminates every agent of the test
    m_ports.clear();
}

void TstAgentProcess::helpAndRefusedArguments()
{
    QProcess help;
    help.start(AgentProcess::program(), { QStringLiteral("--help") });
    QVERIFY(help.waitForFinished(kWaitMs));
    QCOMPARE(help.exitCode(), 0);
    const QString usage = QString::fromLocal8Bit(help.readAllStandardOutput());
    for (const char* option : { "--server", "--port", "--bind", "--reboot-command", "--poweroff-command",
             "--dry-run", "--config", "--help" })
        QVERIFY2(usage.contains(QLatin1String(option)), option);

    QProcess refused;
    refused.start(AgentProcess::program(), { "--server", "127.0.0.1", "--port", "0" });
    QVERIFY(refused.waitForFinished(kWaitMs));
    QCOMPARE(refused.exitStatus(), QProcess::NormalExit);
    QCOMPARE(refused.exitCode(), 2);
    QVERIFY(QString::fromLocal8Bit(refused.readAllStandardError()).contains(QStringLiteral("invalid port")));
}

void TstAgentProcess::connectsFromItsBindAddress()
{
    auto server = listening();
    QSignalSpy connected(server.get(), &AgentServer::clientConnected);
    AgentProcess* process = agent(QStringLiteral("127.0.0.5"), server->serverPort());

    QVERIFY(connected.wait(kWaitMs));
    auto* connection = connected.first().first().value<AgentConnection*>();
    QCOMPARE(connection->peerAddress(), QStringLiteral("127.0.0.5"));
    QVERIFY(process->waitForLog(QStringLiteral("connected to 127.0.0.1:%1").arg(server->serverPort())));
    QVERIFY(process->log().contains(QStringLiteral("local 127.0.0.5:")));

    // It stays connected: nothing more arrives and nothing goes away.
    QSignalSpy disconnected(server.get(), &AgentServer::clientDisconnected);
    QTest::qWait(1500);
    QCOMPARE(disconnected.count(), 0);
    QCOMPARE(connected.count(), 1);
    QCOMPARE(server->connections().size(), 1);
}

void TstAgentProcess::bindFailureNamesTheBindAddress()
{
    // 192.0.2.1 (documentation range) is on no interface of this machine: the bind itself is
    // refused by the kernel and nothing is ever sent.
    const quint16 port = freePort();
    QVERIFY(port != 0);
    AgentProcess* process = agent(QStringLiteral("192.0.2.1"), port);

    QVERIFY(process->waitForCount(QStringLiteral("retrying in"), 2));
    const QStringList failures = process->lines(QStringLiteral("retrying in"));
    for (const QString& line : failures)
        QVERIFY2(line.contains(QStringLiteral("cannot bind to 192.0.2.1: ")), qPrintable(line));
    // One line per attempt, and none that blames the server.
    QCOMPARE(process->count(QStringLiteral("cannot bind to")), process->count(QStringLiteral("retrying in")));
    QCOMPARE(process->count(QStringLiteral("cannot connect")), 0);
    QCOMPARE(process->count(QStringLiteral("connecting to")), 0);
}

void TstAgentProcess::keepAliveIsOnItsSocket()
{
    const QString ss = QStandardPaths::findExecutable(QStringLiteral("ss"));
    if (ss.isEmpty())
        QSKIP("ss (iproute2) is not installed");
    auto server = listening();
    QVERIFY(connectedAgent(*server, QStringLiteral("127.0.0.6")));

    // The agent's end of the connection, as the kernel reports it, with its timer.
    QProcess query;
    query.start(ss,
        { "-tnoH", "state", "established", "src", "127.0.0.6", "dport",
            QStringLiteral("= :%1").arg(server->serverPort()) });
    QVERIFY(query.waitForFinished(kWaitMs));
    const QString out = QString::fromLocal8Bit(query.readAllStandardOutput());
    const QRegularExpressionMatch timer
        = QRegularExpression(QStringLiteral("timer:\\(keepalive,(\\d+)(min|sec|ms)")).match(out);
    QVERIFY2(timer.hasMatch(), qPrintable(out));
    // The first probe is due within 30 s, not after the system's two hours.
    QVERIFY2(timer.captured(2) != QLatin1String("min") && timer.captured(1).toInt() <= 30, qPrintable(out));
}

void TstAgentProcess::reconnectsAfterServerRestart()
{
    auto server = listening();
    const quint16 port = server->serverPort();
    AgentConnection* first = connectedAgent(*server, QStringLiteral("127.0.0.7"));
    QVERIFY(first);
    AgentProcess* process = m_agents.back().get();

    // A list reload: the listener closes every connection and listens again on its port.
    QSignalSpy connected(server.get(), &AgentServer::clientConnected);
    server->restart();
    QCOMPARE(server->serverPort(), port);
    QVERIFY(connected.wait(kWaitMs));
    QCOMPARE(connected.first().first().value<AgentConnection*>()->peerAddress(), QStringLiteral("127.0.0.7"));
    // Its log may reach the test a little after the server saw the connection.
    QVERIFY(process->waitForCount(QStringLiteral("connected to 127.0.0.1"), 2));
    QCOMPARE(process->count(QStringLiteral("retrying in")), 1);

    // And again: every reload brings it back. That connection was short, so the delay grew.
    server->restart();
    QVERIFY(connected.wait(kWaitMs));
    QCOMPARE(server->connections().size(), 1);
    QVERIFY(process->waitForCount(QStringLiteral("connected to 127.0.0.1"), 3));

    // A connection that stayed up counts as good: the next delay is about 1 s again.
    QTest::qWait(int(AgentClient::kStableConnectionMs) + 500);
    server->restart();
    QVERIFY(connected.wait(kWaitMs));
    QVERIFY(process->waitForCount(QStringLiteral("connected to 127.0.0.1"), 4));

    const QList<int> delays = process->retryDelaysMs();
    QCOMPARE(delays.size(), 3);
    QVERIFY2(delays.at(0) >= 800 && delays.at(0) <= 1200, qPrintable(process->log()));
    QVERIFY2(delays.at(1) >= 1280 && delays.at(1) <= 1920, qPrintable(process->log()));
    QVERIFY2(delays.at(2) >= 800 && delays.at(2) <= 1200, qPrintable(process->log()));
}

void TstAgentProcess::reconnectsWhenServerComesUpLater()
{
    const quint16 port = freePort();
    QVERIFY(port != 0);
    AgentProcess* process = agent(QStringLiteral("127.0.0.8"), port);

    // No server yet: refused, retried after a growing delay.
    QVERIFY(process->waitForCount(QStringLiteral("cannot connect to 127.0.0.1:%1").arg(port), 2));
    const QList<int> delays = process->retryDelaysMs();
    QVERIFY(delays.size() >= 2);
    QVERIFY2(delays.at(0) >= 800 && delays.at(0) <= 1200, qPrintable(QString::number(delays.at(0))));
    QVERIFY2(delays.at(1) > delays.at(0), qPrintable(process->log()));

    auto server = listening(port);
    QVERIFY(server->isListening());
    QTRY_VERIFY_WITH_TIMEOUT(connectionFrom(*server, QStringLiteral("127.0.0.8")), kWaitMs);
    QVERIFY(process->waitForLog(QStringLiteral("connected to 127.0.0.1:%1").arg(port)));
}

void TstAgentProcess::reconnectsAfterServerWasDown()
{
    auto server = listening();
    QVERIFY(connectedAgent(*server, QStringLiteral("127.0.0.9")));
    AgentProcess* process = m_agents.back().get();

    server->stop();
    QVERIFY(process->waitForCount(QStringLiteral("retrying in"), 1));
    QVERIFY(process->waitForLog(QStringLiteral("cannot connect to")));

    QSignalSpy connected(server.get(), &AgentServer::clientConnected);
    server->start();
    QVERIFY(connected.wait(kWaitMs));
    QCOMPARE(connected.first().first().value<AgentConnection*>()->peerAddress(), QStringLiteral("127.0.0.9"));
}

void TstAgentProcess::agentsDroppedTogetherComeBackApart()
{
    auto server = listening();
    const int count = 6;
    QStringList sources;
    for (int i = 0; i < count; ++i) {
        sources.append(QStringLiteral("127.0.0.%1").arg(21 + i));
        agent(sources.last(), server->serverPort());
    }
    QTRY_COMPARE_WITH_TIMEOUT(server->connections().size(), qsizetype(count), kWaitMs);

    QSignalSpy connected(server.get(), &AgentServer::clientConnected);
    server->restart();
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), count, kWaitMs);
    QSet<QString> back;
    for (const QList<QVariant>& arguments : std::as_const(connected))
        back.insert(arguments.first().value<AgentConnection*>()->peerAddress());
    QCOMPARE(back.size(), count);

    // Each agent drew its own delay, within 1 s +/- 20 %.
    QList<qint64> delays;
    QList<qint64> reconnectedAt;
    for (const auto& process : m_agents) {
        QVERIFY(process->waitForCount(QStringLiteral("connected to 127.0.0.1"), 2));
        const QList<int> own = process->retryDelaysMs();
        QCOMPARE(own.size(), 1);
        QVERIFY2(own.first() >= 800 && own.first() <= 1200, qPrintable(process->log()));
        delays.append(own.first());
        const QList<qint64> times = process->lineTimes(QStringLiteral("connected to 127.0.0.1"));
        QCOMPARE(times.size(), 2);
        reconnectedAt.append(times.last());
    }
    QVERIFY2(spread(delays) >= 20, qPrintable(QStringLiteral("delays: ") + joined(delays)));
    // Loosely: the connections were not all made in the same instant (the agents' own clock
    // stamps, which a busy test process cannot squeeze together).
    QVERIFY2(spread(reconnectedAt) >= 20, qPrintable(QStringLiteral("times: ") + joined(reconnectedAt)));
}

void TstAgentProcess::dryRunShowsTheCommand_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("expected");
    QTest::newRow("REINICIAR, default")
        << QByteArray("REINICIAR") << QStringList {}
        << "command REINICIAR: would run: " + AgentSettings::defaultRebootCommand();
    QTest::newRow("DESLIGAR, default")
        << QByteArray("DESLIGAR") << QStringList {}
        << "command DESLIGAR: would run: " + AgentSettings::defaultPoweroffCommand();
    QTest::newRow("REINICIAR, configured")
        << QByteArray("REINICIAR") << QStringList { "--reboot-command", "/usr/sbin/shutdown -r +1 \"a b\"" }
        << "command REINICIAR: would run: /usr/sbin/shutdown -r +1 \"a b\"";
    QTest::newRow("DESLIGAR, configured")
        << QByteArray("DESLIGAR") << QStringList { "--poweroff-command", "/sbin/halt -p" }
        << "command DESLIGAR: would run: /sbin/halt -p";
}

void TstAgentProcess::dryRunShowsTheCommand()
{
    QFETCH(QByteArray, command);
    QFETCH(QStringList, extra);
    QFETCH(QString, expected);
    auto server = listening();
    AgentConnection* connection = connectedAgent(*server, QStringLiteral("127.0.0.10"), extra);
    QVERIFY(connection);
    AgentProcess* process = m_agents.back().get();

    QVERIFY(connection->sendCommand(command));
    QVERIFY(process->waitForLog(expected));
    QCOMPARE(process->count(QStringLiteral("would run")), 1);
    QVERIFY(!process->log().contains(QStringLiteral(": running:")));
}

void TstAgentProcess::configuredCommandReallyRuns_data()
{
    QTest::addColumn<bool>("dryRun");
    QTest::newRow("dry run") << true;
    QTest::newRow("for real") << false;
}

void TstAgentProcess::configuredCommandReallyRuns()
{
#ifdef Q_OS_WIN
    QSKIP("uses touch");
#endif
    QFETCH(bool, dryRun);
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("reiniciado"));
    auto server = listening();
    AgentConnection* connection = connectedAgent(*server, QStringLiteral("127.0.0.11"),
        { "--reboot-command", "touch " + marker, "--poweroff-command", "touch " + marker + "-off" }, dryRun);
    QVERIFY(connection);
    AgentProcess* process = m_agents.back().get();

    QVERIFY(connection->sendCommand("REINICIAR"));
    QVERIFY(process->waitForLog(QStringLiteral("command REINICIAR: ")));
    if (dryRun) {
        QTest::qWait(500);
        QVERIFY(!QFileInfo::exists(marker));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), kWaitMs);
        QVERIFY(process->log().contains(QStringLiteral("command REINICIAR: running: touch ") + marker));
    }
    QVERIFY(!QFileInfo::exists(marker + "-off"));
}

void TstAgentProcess::concatenatedCommandsInOneWrite()
{
    auto server = listening();
    AgentConnection* connection = connectedAgent(*server, QStringLiteral("127.0.0.12"));
    QVERIFY(connection);
    AgentProcess* process = m_agents.back().get();

    QVERIFY(connection->sendCommand("REINICIARDESLIGAR"));
    QVERIFY(process->waitForLog(QStringLiteral("command DESLIGAR: would run")));
    const QStringList ran = process->lines(QStringLiteral("would run"));
    QCOMPARE(ran.size(), 2);
    QVERIFY(ran.at(0).contains(QStringLiteral("command REINICIAR")));
    QVERIFY(ran.at(1).contains(QStringLiteral("command DESLIGAR")));
}

void TstAgentProcess::commandSplitOverWrites()
{
    auto server = listening();
    AgentConnection* connection = connectedAgent(*server, QStringLiteral("127.0.0.13"));
    QVERIFY(connection);
    AgentProcess* process = m_agents.back().get();

    // Pauses between the pieces, so each comes in a read of its own.
    QVERIFY(connection->sendCommand("REINI"));
    QTest::qWait(200);
    QCOMPARE(process->count(QStringLiteral("would run")), 0);
    QVERIFY(connection->sendCommand("CIAR"));
    QVERIFY(process->waitForLog(QStringLiteral("command REINICIAR: would run")));

    // Three pieces, the last one also starting the next command.
    QVERIFY(connection->sendCommand("DE"));
    QTest::qWait(150);
    QVERIFY(connection->sendCommand("SLIG"));
    QTest::qWait(150);
    QVERIFY(connection->sendCommand("ARREINI"));
    QVERIFY(process->waitForLog(QStringLiteral("command DESLIGAR: would run")));
    QVERIFY(connection->sendCommand("CIAR"));
    QVERIFY(process->waitForCount(QStringLiteral("command REINICIAR: would run"), 2));
    QCOMPARE(process->count(QStringLiteral("would run")), 3);
}

void TstAgentProcess::garbageIsIgnored()
{
    auto server = listening();
    AgentConnection* connection = connectedAgent(*server, QStringLiteral("127.0.0.14"));
    QVERIFY(connection);
    AgentProcess* process = m_agents.back().get();

    QByteArray garbage;
    for (int i = 0; i < 3000; ++i)
        garbage += QByteArray("reiniciar\0\xff CAPMA desligar ", 27);
    for (qsizetype at = 0; at < garbage.size(); at += 4000) {
        QVERIFY(connection->sendCommand(garbage.mid(at, 4000)));
        QTest::qWait(5);
    }
    QVERIFY(connection->sendCommand("DESLIGAR"));
    QVERIFY(process->waitForLog(QStringLiteral("command DESLIGAR: would run")));
    QCOMPARE(process->count(QStringLiteral("would run")), 1);
    QVERIFY(!process->log().contains(QStringLiteral("CAPMAC")));
    QVERIFY(process->isRunning());
    QCOMPARE(server->connections().size(), 1);
}

void TstAgentProcess::commandTheIniReaderWouldChangeIsRefused_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("why");
    QTest::newRow("semicolon") << QByteArray("reboot_command=/bin/echo a; rm -rf /tmp/x") << true
                               << "cut this command at the ';'";
    QTest::newRow("hash") << QByteArray("poweroff_command=/bin/echo #1") << true
                          << "cut this command at the '#'";
    QTest::newRow("comma") << QByteArray("reboot_command=/bin/echo a,b") << true
                           << "split this command at the comma";
    QTest::newRow("all inside quotes") << QByteArray("reboot_command=\"/bin/echo a, b; #c \\\"d\\\"\"")
                                       << false << "reboot '/bin/echo a, b; #c \"d\"'";
    QTest::newRow("a comment line of its own")
        << QByteArray("; reboot_command=a; b") << false << "reboot 'systemctl reboot'";
}

void TstAgentProcess::commandTheIniReaderWouldChangeIsRefused()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, refused);
    QFETCH(QString, why);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile config(dir.filePath(QStringLiteral("agent.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("; settings of a test\nserver=127.0.0.1\n" + line + "\n");
    config.close();

    QProcess agent;
    agent.setProcessChannelMode(QProcess::MergedChannels);
    agent.start(AgentProcess::program(),
        { "--config", config.fileName(), "--port", QString::number(freePort()), "--dry-run" });
    QVERIFY(agent.waitForStarted(kWaitMs));
    QByteArray output;
    if (refused) {
        QVERIFY(agent.waitForFinished(kWaitMs));
        QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
        QCOMPARE(agent.exitCode(), 2);
        output = agent.readAll();
        QVERIFY2(output.contains(QStringLiteral("config file %1, line 3: %2")
                                     .arg(config.fileName(), QString::fromLatin1(line))
                                     .toLocal8Bit()),
            output.constData());
    } else {
        QVERIFY(QTest::qWaitFor(
            [&] {
                agent.waitForReadyRead(50);
                output += agent.readAll();
                return output.contains("connecting to");
            },
            kWaitMs));
        QCOMPARE(agent.state(), QProcess::Running);
        agent.kill();
        agent.waitForFinished(kWaitMs);
    }
    QVERIFY2(output.contains(why.toLocal8Bit()), output.constData());
}

void TstAgentProcess::hostileServerFloodIsBoundedAndCounted()
{
    // A server that is no console: it sends one byte at a time, then a large blob, with a few
    // commands among the garbage.
    QTcpServer hostile;
    QVERIFY(hostile.listen(QHostAddress::LocalHost, 0));
    AgentProcess* process
        = agent(QStringLiteral("127.0.0.18"), hostile.serverPort(), { "--ignored-summary-ms", "1000" });
    QVERIFY(hostile.waitForNewConnection(kWaitMs));
    QTcpSocket* server = hostile.nextPendingConnection();
    QVERIFY(server);
    QVERIFY(process->waitForLog(QStringLiteral("connected to")));
    const qint64 pid = process->process()->processId();
    auto peakKb = [pid] {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return -1LL;
        for (const QByteArray& row : status.readAll().split('\n')) {
            if (row.startsWith("VmHWM:"))
                return row.mid(6).trimmed().split(' ').first().toLongLong();
        }
        return -1LL;
    };
    const qint64 peakBefore = peakKb();
    const int linesBefore = process->log().count(QLatin1Char('\n'));

    qint64 garbage = 0;
    for (int i = 0; i < 200000; ++i) {
        server->write("x", 1);
        server->flush();
        ++garbage;
        if (i == 100000)
            server->write("DESLIGAR");
    }
    QVERIFY(server->waitForBytesWritten(kWaitMs) || server->bytesToWrite() == 0);
    const QByteArray blob(1 << 20, 'y');
    for (int i = 0; i < 32; ++i) {
        server->write(blob);
        garbage += blob.size();
        while (server->bytesToWrite() > 0)
            QVERIFY(server->waitForBytesWritten(kWaitMs));
    }
    server->write("DESLIGAR");
    QVERIFY(process->waitForCount(QStringLiteral("command DESLIGAR: would run"), 2, 60000));

    // Every ignored byte is counted, in a line at most once a second here (once a minute as
    // installed); the last line gives the whole count.
    QVERIFY(process->waitForLog(QStringLiteral("(%1 since start)").arg(garbage), 10000));
    const QStringList summaries = process->lines(QStringLiteral("no command ("));
    qint64 told = 0;
    static const QRegularExpression count(QStringLiteral("ignored (\\d+) bytes"));
    for (const QString& summary : summaries)
        told += count.match(summary).captured(1).toLongLong();
    QCOMPARE(told, garbage);
    const int lines = process->log().count(QLatin1Char('\n')) - linesBefore;
    QVERIFY2(lines <= 2 + summaries.size() && summaries.size() <= 30, qPrintable(process->log().right(2000)));

    // What the agent held at once stayed small: the flood went through, not into memory.
    const qint64 peakAfter = peakKb();
    QVERIFY2(peakBefore > 0 && peakAfter - peakBefore < 8 * 1024,
        qPrintable(QStringLiteral("VmHWM %1 kB before, %2 kB after").arg(peakBefore).arg(peakAfter)));
    qInfo("hostile flood: %lld bytes, %lld log lines, %lld summaries; VmHWM %lld kB before, %lld kB after",
        garbage, qint64(lines), qint64(summaries.size()), peakBefore, peakAfter);
    QVERIFY(process->isRunning());
}

void TstAgentProcess::capMacReplyThroughTheServer()
{
    auto server = listening();
    AgentConnection* connection = connectedAgent(*server, QStringLiteral("127.0.0.15"));
    QVERIFY(connection);
    AgentProcess* process = m_agents.back().get();

    QSignalSpy replies(server.get(), &AgentServer::macReply);
    QSignalSpy invalid(server.get(), &AgentServer::invalidMacReply);
    QVERIFY(connection->requestMac(QStringLiteral("Estação 15")));
    QVERIFY(replies.wait(kWaitMs));
    QCOMPARE(replies.first().at(1).toString(), QStringLiteral("Estação 15"));
    // Loopback has an all-zero hardware address, and that is what the agent sends.
    QCOMPARE(replies.first().at(2).toString(), QStringLiteral("000000000000"));
    QCOMPARE(invalid.count(), 0);
    // ...and its log says why.
    QVERIFY(process->waitForLog(QStringLiteral(
        "command CAPMAC: replied MAC000000000000 (interface lo: no usable address: hardware address "
        "00:00:00:00:00:00 is all zero)")));
}

void TstAgentProcess::capMacReplyRawBytes()
{
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost, 0));
    AgentProcess* process = agent(QStringLiteral("127.0.0.16"), plain.serverPort());
    QVERIFY(plain.waitForNewConnection(kWaitMs));
    QTcpSocket* socket = plain.nextPendingConnection();
    QCOMPARE(socket->peerAddress(), QHostAddress(QStringLiteral("127.0.0.16")));
    QByteArray received;
    connect(socket, &QTcpSocket::readyRead, this, [&] { received += socket->readAll(); });

    // "CAPMAC" in two pieces, with a pause between them.
    socket->write("CAP");
    QVERIFY(socket->waitForBytesWritten(kWaitMs));
    QTest::qWait(300);
    QVERIFY(received.isEmpty());
    socket->write("MAC");
    QTRY_COMPARE_WITH_TIMEOUT(received, QByteArray("MAC000000000000"), kWaitMs);

    // Two requests in one read get one reply: two replies back to back would reach the
    // server as one read and spoil the stored address.
    socket->write("CAPMACCAPMAC");
    QVERIFY(process->waitForCount(QStringLiteral("replied MAC000000000000"), 2));
    socket->write("DESLIGAR");
    QVERIFY(process->waitForLog(QStringLiteral("command DESLIGAR: would run")));
    QTest::qWait(1000);
    QCOMPARE(received, QByteArray("MAC000000000000MAC000000000000"));
    QCOMPARE(process->count(QStringLiteral("replied")), 2);
}

QTEST_GUILESS_MAIN(TstAgentProcess)
#include "tst_agentprocess.moc"
