// SPDX-License-Identifier: GPL-3.0-or-later
// The real console asked to end by a signal, on a register on the test's PostgreSQL server: it ends as
// when its window is closed, leaving the register (its entry and its agents' rows gone) and exiting 0.

#include "data/Database.h"
#include "data/PostgresEngine.h"
#include "support/PostgresServer.h"
#include "support/SideConnection.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class TstConsoleSignals : public QObject
{
    Q_OBJECT

private slots:
    void endsAsWhenClosed_data();
    void endsAsWhenClosed();
};

void TstConsoleSignals::endsAsWhenClosed_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TstConsoleSignals::endsAsWhenClosed()
{
    QFETCH(int, signalNumber);
    const QString reason = PostgresServer::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    PostgresServer& server = PostgresServer::shared();
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QTemporaryDir dir;
    const QString folder = dir.filePath("Banco");
    Database::createOnServer(folder, server.createDatabase());
    SideConnection side(PostgresEngine::connectionFilePath(folder));
    QVERIFY(side.isOpen());
    QCOMPARE(side.exec("insert into estacoes (NOME, HOST, IP, MACADRESS) values "
                       "('SALA01', 'pc-sala01', '127.0.0.61', '00AA00000061')"),
        QString());

    // Private runtime, temporary and cache folders: the single-instance guard is per user.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* variable : { "XDG_RUNTIME_DIR", "TMPDIR", "XDG_CACHE_HOME" }) {
        const QString path = dir.filePath(QString::fromLatin1(variable));
        QVERIFY(QDir().mkpath(path));
        QVERIFY(QFile::setPermissions(
            path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        environment.insert(QString::fromLatin1(variable), path);
    }
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QString::fromLatin1(Database::kFolderVariable), folder);
    QProcess console;
    console.setProcessEnvironment(environment);
    console.setProcessChannelMode(QProcess::ForwardedChannels);
    const quint16 agentPort = freePort();
    console.start(QStringLiteral(KELVARIN_BIN_DIR "/kelvarin"),
        { QStringLiteral("--agent-port"), QString::number(agentPort), QStringLiteral("--agent-tls-port"),
            QString::number(freePort()) });
    QVERIFY(console.waitForStarted(10000));

    // Joined, with its station's agent shown as held here.
    QVERIFY(
        QTest::qWaitFor([&] { return side.scalar("select count(*) from consoles").toInt() == 1; }, 60000));
    QTcpSocket agent;
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (agent.state() == QAbstractSocket::UnconnectedState) {
                agent.bind(QHostAddress(QStringLiteral("127.0.0.61")));
                agent.connectToHost(QHostAddress::LocalHost, agentPort);
            }
            return side.scalar("select count(*) from presencas").toInt() == 1;
        },
        30000));

    ::kill(pid_t(console.processId()), signalNumber);
    QVERIFY(console.waitForFinished(15000));
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    QCOMPARE(console.exitCode(), 0);
    QCOMPARE(side.scalar("select count(*) from consoles").toInt(), 0);
    QCOMPARE(side.scalar("select count(*) from presencas").toInt(), 0);
}

QTEST_MAIN(TstConsoleSignals)
#include "tst_consolesignals.moc"
