// SPDX-License-Identifier: GPL-3.0-or-later
// The HTTP API of the real console: off by default, when it binds no port besides the agents'; on with
// kelvarin-banco api porta, when a real HTTPS client pinning the server's certificate lists the stations and
// restarts one whose real agent logs the command, and refusals come back as JSON.

#include "data/Database.h"
#include "net/ServerIdentity.h"
#include "support/AgentProcess.h"
#include "support/ConsoleProcess.h"
#include "support/HttpsClient.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString banco(const QString& folder, const QStringList& arguments, int* exitCode = nullptr)
{
    QProcess process;
    process.start(ConsoleProcess::bancoProgram(), QStringList { "--banco", folder } + arguments);
    process.waitForFinished(30000);
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The ports the console bound, as the preloaded reporter told them.
QList<int> boundPorts(const QByteArray& output)
{
    QList<int> ports;
    const QRegularExpression line(QStringLiteral("bind-report: port (\\d+): bound"));
    auto it = line.globalMatch(QString::fromUtf8(output));
    while (it.hasNext())
        ports << it.next().captured(1).toInt();
    return ports;
}

} // namespace

class TstConsoleApi : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void offBindsNoPort();
    void onServesTheStationsAndTheirCommands();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    quint16 m_agentPort = 0;
};

void TstConsoleApi::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder = m_dir->filePath(QStringLiteral("Banco"));
    int code = -1;
    banco(m_folder, { "init" }, &code);
    QCOMPARE(code, 0);
    banco(m_folder, { "certificado" }, &code);
    QCOMPARE(code, 0);
    const QString csv = m_dir->filePath(QStringLiteral("estacoes.csv"));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("NOME,HOST,IP,MACADRESS\nPC01,pc01,127.0.0.61,00:11:22:33:44:61\nPC02,pc02,127.0.0.62,00:11:"
               "22:33:44:62\n");
    file.close();
    banco(m_folder, { "import", csv }, &code);
    QCOMPARE(code, 0);
    m_agentPort = freePort();
}

void TstConsoleApi::offBindsNoPort()
{
    ConsoleProcess console;
    console.environment().insert(QString::fromLatin1(Database::kFolderVariable), m_folder);
    console.environment().insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KELVARIN_BIND_REPORT));
    QVERIFY(console.start({ "--agent-port", QString::number(m_agentPort), "--agent-tls-port", "0" }));
    // Both agent listeners up: start-up is past the point where the API would have started.
    QVERIFY(console.waitUntil([&] { return boundPorts(console.output()).size() >= 2; }));
    QTest::qWait(1500);
    const QList<int> ports = boundPorts(console.output());
    for (int port : ports)
        QVERIFY2(port == m_agentPort || port == 0, console.output().constData());
}

void TstConsoleApi::onServesTheStationsAndTheirCommands()
{
    int code = -1;
    const QString added = banco(m_folder, { "operador", "add", "chefe", "--admin" }, &code);
    QCOMPARE(code, 0);
    const QByteArray token
        = QRegularExpression(QStringLiteral("token=([0-9a-f]+)")).match(added).captured(1).toLatin1();
    QVERIFY(!token.isEmpty());
    const quint16 apiPort = freePort();
    banco(m_folder, { "api", "porta", QString::number(apiPort) }, &code);
    QCOMPARE(code, 0);

    ConsoleProcess console;
    console.environment().insert(QString::fromLatin1(Database::kFolderVariable), m_folder);
    console.environment().insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KELVARIN_BIND_REPORT));
    QVERIFY(console.start({ "--agent-port", QString::number(m_agentPort), "--agent-tls-port", "0" }));
    QVERIFY(console.waitUntil([&] { return boundPorts(console.output()).contains(apiPort); }));

    AgentProcess agent(QStringLiteral("127.0.0.61"), m_agentPort);
    QVERIFY(agent.start());
    HttpsClient client(apiPort, ServerIdentity::load(m_folder).certificate());
    // The agent connected: the list says so.
    QTRY_VERIFY_WITH_TIMEOUT(client.get(QStringLiteral("/api/v1/estacoes/PC01"), token)
                                 .json.object()
                                 .value(QStringLiteral("estado"))
                                 .toString()
            == QLatin1String("agente"),
        20000);
    const HttpsClient::Answer all = client.get(QStringLiteral("/api/v1/estacoes"), token);
    QCOMPARE(all.status, 200);
    QCOMPARE(all.json.object().value(QStringLiteral("estacoes")).toArray().size(), 2);

    const HttpsClient::Answer restarted
        = client.post(QStringLiteral("/api/v1/estacoes/PC01/reiniciar"), token);
    QCOMPARE(restarted.status, 200);
    QVERIFY(agent.waitForLog(QStringLiteral("command REINICIAR: would run")));

    QCOMPARE(client.get(QStringLiteral("/api/v1/estacoes")).status, 401);
    QCOMPARE(client.get(QStringLiteral("/api/v1/estacoes"), QByteArray(64, '0')).status, 401);
    QCOMPARE(
        client.post(QStringLiteral("/api/v1/comandos/ligar"), token, QByteArray(100000, ' ')).status, 413);
}

QTEST_GUILESS_MAIN(TstConsoleApi)
#include "tst_consoleapi.moc"
