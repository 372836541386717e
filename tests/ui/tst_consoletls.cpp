// SPDX-License-Identifier: GPL-3.0-or-later
// The console with its trusted agents' TLS listener: the key from the database folder, a station matched the
// same way from either port, and "only trusted agents" closing the plain one.

#include "ConsoleFixture.h"

#include "core/AgentHello.h"
#include "core/Protocol.h"
#include "data/Database.h"
#include "data/StationRegister.h"
#include "net/AgentServer.h"
#include "net/AgentTlsServer.h"
#include "net/ServerIdentity.h"
#include "support/ConsoleProcess.h"
#include "support/TlsLoopbackClient.h"
#include "ui/MessageBox.h"
#include "ui/TfrmConfiguracoes.h"
#include "ui/TfrmInicial.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

constexpr int kWaitMs = 10000;

// Runs the real kelvarin-banco on the console's folder; answers its standard output (empty, with what it
// wrote printed, when it fails).
QString banco(const QString& folder, const QStringList& arguments)
{
    ConsoleProcess tool(ConsoleProcess::bancoProgram());
    if (!tool.start(QStringList { "--banco", folder } + arguments) || !tool.waitForEnd(30000))
        return QString();
    if (!tool.succeeded()) {
        tool.printOutput(QStringLiteral("failed"));
        return QString();
    }
    return QString::fromUtf8(tool.standardOutput());
}

// A port nothing on loopback listens on at this moment.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

QLabel* statusLabel(const TfrmInicial& console)
{
    return console.findChild<QLabel*>(QStringLiteral("lbStatus"));
}

} // namespace

class TstConsoleTls : public QObject
{
    Q_OBJECT

private:
    // The key, the certificate and a token in the fixture's folder, as an operator makes them.
    QByteArray makeTrusted(ConsoleFixture& fixture)
    {
        if (banco(fixture.database().folder(), { "certificado" }).isEmpty())
            return {};
        const QString out = banco(fixture.database().folder(), { "token" });
        return QRegularExpression(QStringLiteral("token=([0-9a-f]+)")).match(out).captured(1).toLatin1();
    }

    std::unique_ptr<TlsLoopbackClient> trustedAgent(
        ConsoleFixture& fixture, const QString& source, const QByteArray& token)
    {
        auto agent = std::make_unique<TlsLoopbackClient>(source);
        if (!agent->connectTo(fixture.console().tlsServer()->serverPort()))
            return nullptr;
        agent->send(AgentHello::compose(token));
        return agent;
    }

private slots:
    void withoutAKeyTheTlsListenerIsOff();
    void aStationMatchesFromEitherPort_data();
    void aStationMatchesFromEitherPort();
    void aMacCapturedOverTlsIsStored();
    void aKeyOthersCanReadIsReported();
    void aWrongTokenIsNeverMatched();
    void onlyTrustedAgentsClosesThePlainPort();
    void theSettingsWindowTurnsItOverAndShowsIt();
    void theStoredPortIsListenedOnAndFollowed();
    void theSwitchWinsOverTheStoredPort();
    void onlyTrustedCannotBeTickedWithoutCertificateAndToken();
    void everyChangeOfTheSettingsIsLogged();
    void aTakenAgentPortIsTriedAgain();
};

void TstConsoleTls::withoutAKeyTheTlsListenerIsOff()
{
    // Never set up: the TLS listener is off and the log is the one it always was.
    {
        ConsoleFixture untouched;
        QCOMPARE(untouched.open(), QString());
        QVERIFY(!untouched.console().tlsServer()->isListening());
        QCOMPARE(untouched.logLines().size(), 3);
    }

    // A token made, but no key: the log says why no trusted agent can come.
    ConsoleFixture fixture;
    QVERIFY(!banco(fixture.database().folder(), { "token" }).isEmpty());
    fixture.addStation(QStringLiteral("SALA01"), QStringLiteral("127.0.0.41"));
    QCOMPARE(fixture.open(), QString());
    QVERIFY(!fixture.console().tlsServer()->isListening());
    const QStringList off = fixture.logLines(QStringLiteral("Agentes confiáveis (TLS) desligados - "));
    QCOMPARE(off.size(), 1);
    QVERIFY2(off.first().contains(QLatin1String("servidor.crt")), qPrintable(off.first()));
    QCOMPARE(statusLabel(fixture.console())->text(), TfrmInicial::kStatusAtivo);
    // The plain link is as ever.
    QVERIFY(fixture.connectAgent(QStringLiteral("127.0.0.41")));
    QTRY_COMPARE(fixture.icon(QStringLiteral("SALA01")), TfrmInicial::kIconConnected);
}

void TstConsoleTls::aStationMatchesFromEitherPort_data()
{
    QTest::addColumn<QString>("tipoConex");
    QTest::addColumn<QString>("shown");
    QTest::newRow("IP") << QStringLiteral("IP") << QStringLiteral(" - (IP) - 127.0.0.42");
    QTest::newRow("HOST") << QStringLiteral("HOST") << QStringLiteral(" - (HOST) - SALA02");
}

void TstConsoleTls::aStationMatchesFromEitherPort()
{
    QFETCH(QString, tipoConex);
    QFETCH(QString, shown);
    ConsoleFixture fixture(tipoConex);
    const QByteArray token = makeTrusted(fixture);
    QVERIFY(!token.isEmpty());
    fixture.addStation(QStringLiteral("SALA02"), QStringLiteral("127.0.0.42"));
    fixture.addStation(QStringLiteral("SALA03"), QStringLiteral("127.0.0.43"));
    QCOMPARE(fixture.open(), QString());
    QVERIFY(fixture.console().tlsServer()->isListening());
    QCOMPARE(fixture.logLines(QStringLiteral("Agentes confiáveis (TLS) na porta ")).size(), 1);
    QVERIFY(fixture.logLines(QStringLiteral("Chave do servidor exposta - ")).isEmpty());
    // Neither the token nor the key is ever in the log.
    QVERIFY(
        !fixture.console().eventLog()->lines().join(QLatin1Char('\n')).contains(QString::fromLatin1(token)));

    auto trusted = trustedAgent(fixture, QStringLiteral("127.0.0.42"), token);
    QVERIFY(trusted);
    LoopbackClient* plain = fixture.connectAgent(QStringLiteral("127.0.0.43"));
    QVERIFY(plain);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.icon(QStringLiteral("SALA02")), TfrmInicial::kIconConnected, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.icon(QStringLiteral("SALA03")), TfrmInicial::kIconConnected, kWaitMs);
    const QStringList tlsLines = fixture.logLines(QStringLiteral("Conectado (TLS) - "));
    QCOMPARE(tlsLines.size(), 1);
    QVERIFY2(tlsLines.first().endsWith(shown), qPrintable(tlsLines.first()));
    QCOMPARE(fixture.logLines(QStringLiteral("Conectado - ")).size(), 1);

    // A command reaches the trusted agent as the same bytes it reaches a plain one with.
    fixture.focus(QStringLiteral("SALA02"));
    fixture.console().PmReiniciarClick();
    QVERIFY(trusted->waitForContains(Protocol::bytes(Protocol::kReiniciar)));
    QCOMPARE(trusted->received(), Protocol::bytes(Protocol::kReiniciar));
    QVERIFY(plain->received().isEmpty());

    trusted->socket()->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.icon(QStringLiteral("SALA02")), TfrmInicial::kIconNoAgent, kWaitMs);
    QCOMPARE(fixture.logLines(QStringLiteral("Desconectado (TLS) - ")).size(), 1);
}

void TstConsoleTls::aKeyOthersCanReadIsReported()
{
    ConsoleFixture fixture;
    QVERIFY(!makeTrusted(fixture).isEmpty());
    const QString key = ServerIdentity::keyPath(fixture.database().folder());
    QVERIFY(QFile::setPermissions(key, QFile::permissions(key) | QFileDevice::ReadOther));
    QCOMPARE(fixture.open(), QString());
    // It still runs: the operator is told, in words that name the file and not what is in it.
    QVERIFY(fixture.console().tlsServer()->isListening());
    const QStringList exposed = fixture.logLines(QStringLiteral("Chave do servidor exposta - "));
    QCOMPARE(exposed.size(), 1);
    QVERIFY2(exposed.first().contains(QLatin1String("servidor.key: chmod 600")), qPrintable(exposed.first()));
}

void TstConsoleTls::aMacCapturedOverTlsIsStored()
{
    ConsoleFixture fixture;
    const QByteArray token = makeTrusted(fixture);
    QVERIFY(!token.isEmpty());
    fixture.addStation(QStringLiteral("SALA07"), QStringLiteral("127.0.0.47"));
    QCOMPARE(fixture.open(), QString());
    auto trusted = trustedAgent(fixture, QStringLiteral("127.0.0.47"), token);
    QVERIFY(trusted);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.icon(QStringLiteral("SALA07")), TfrmInicial::kIconConnected, kWaitMs);

    fixture.focus(QStringLiteral("SALA07"));
    fixture.console().PmCapturarMacClick();
    QVERIFY(trusted->waitForContains(Protocol::bytes(Protocol::kCapMac)));
    trusted->send(Protocol::bytes(Protocol::kMacTag) + "001A2B3C4D5E");
    QTRY_COMPARE_WITH_TIMEOUT(
        ConsoleFixture::storedRows(), QStringList { "SALA07|sala07|127.0.0.47|001A2B3C4D5E" }, kWaitMs);
}

void TstConsoleTls::aWrongTokenIsNeverMatched()
{
    ConsoleFixture fixture;
    const QByteArray token = makeTrusted(fixture);
    QVERIFY(!token.isEmpty());
    fixture.addStation(QStringLiteral("SALA04"), QStringLiteral("127.0.0.44"));
    QCOMPARE(fixture.open(), QString());

    QByteArray wrong = token;
    wrong[0] = wrong.at(0) == 'a' ? 'b' : 'a';
    auto impostor = trustedAgent(fixture, QStringLiteral("127.0.0.44"), wrong);
    QVERIFY(impostor);
    QVERIFY(impostor->waitForClosed(kWaitMs));
    auto silent = std::make_unique<TlsLoopbackClient>(QStringLiteral("127.0.0.44"));
    QVERIFY(silent->connectTo(fixture.console().tlsServer()->serverPort()));
    QVERIFY(silent->waitForClosed(AgentTlsServer::kHelloTimeoutMs + kWaitMs));
    QCOMPARE(fixture.icon(QStringLiteral("SALA04")), TfrmInicial::kIconNoAgent);
    QVERIFY(fixture.logLines(QStringLiteral("Conectado")).isEmpty());
}

void TstConsoleTls::onlyTrustedAgentsClosesThePlainPort()
{
    ConsoleFixture fixture;
    const QByteArray token = makeTrusted(fixture);
    QVERIFY(!token.isEmpty());
    fixture.addStation(QStringLiteral("SALA05"), QStringLiteral("127.0.0.45"));
    fixture.addStation(QStringLiteral("SALA06"), QStringLiteral("127.0.0.46"));
    StationRegister(Database::connection()).setOnlyTrustedAgents(true);
    QCOMPARE(fixture.open(), QString());

    QVERIFY(!fixture.console().serverSocket()->isListening());
    QCOMPARE(statusLabel(fixture.console())->text(), TfrmInicial::kStatusSoConfiaveis);
    QCOMPARE(fixture.logLines(QStringLiteral("Somente agentes confiáveis - ")).size(), 1);
    auto trusted = trustedAgent(fixture, QStringLiteral("127.0.0.45"), token);
    QVERIFY(trusted);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.icon(QStringLiteral("SALA05")), TfrmInicial::kIconConnected, kWaitMs);

    // Turned off from the settings: the plain port opens and a plain agent is matched again.
    fixture.console().stationRegister()->setOnlyTrustedAgents(false);
    QVERIFY(fixture.console().serverSocket()->isListening());
    QCOMPARE(statusLabel(fixture.console())->text(), TfrmInicial::kStatusAtivo);
    QVERIFY(fixture.connectAgent(QStringLiteral("127.0.0.46")));
    QTRY_COMPARE_WITH_TIMEOUT(fixture.icon(QStringLiteral("SALA06")), TfrmInicial::kIconConnected, kWaitMs);

    // And on again: the plain agent is dropped and cannot come back.
    const quint16 plainPort = fixture.console().serverSocket()->serverPort();
    fixture.console().stationRegister()->setOnlyTrustedAgents(true);
    QVERIFY(!fixture.console().serverSocket()->isListening());
    QCOMPARE(fixture.icon(QStringLiteral("SALA06")), TfrmInicial::kIconNoAgent);
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, plainPort);
    QVERIFY(!refused.waitForConnected(2000));
}

void TstConsoleTls::theSettingsWindowTurnsItOverAndShowsIt()
{
    ConsoleFixture fixture;
    QVERIFY(!makeTrusted(fixture).isEmpty());
    QCOMPARE(fixture.open(), QString());
    TfrmConfiguracoes window(fixture.console().stationRegister(), &fixture.console());
    window.setDatabaseFolder(fixture.database().folder());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!window.chkSoConfiaveis()->isChecked());

    MessageBox::setTestMode(true, MessageBox::Answer::Yes);
    window.chkSoConfiaveis()->setChecked(true);
    window.spdSalvarClick();
    QVERIFY(fixture.console().stationRegister()->onlyTrustedAgents());
    QVERIFY(!fixture.console().serverSocket()->isListening());
    QVERIFY(fixture.console().tlsServer()->isListening());
    QCOMPARE(statusLabel(fixture.console())->text(), TfrmInicial::kStatusSoConfiaveis);

    // Shown again, it reads the stored value; unticked and saved, the plain port is back.
    window.close();
    window.show();
    QVERIFY(window.chkSoConfiaveis()->isChecked());
    window.chkSoConfiaveis()->setChecked(false);
    window.spdSalvarClick();
    QVERIFY(!fixture.console().stationRegister()->onlyTrustedAgents());
    QVERIFY(fixture.console().serverSocket()->isListening());
    QCOMPARE(statusLabel(fixture.console())->text(), TfrmInicial::kStatusAtivo);
}

void TstConsoleTls::theStoredPortIsListenedOnAndFollowed()
{
    ConsoleFixture fixture;
    const QByteArray token = makeTrusted(fixture);
    QVERIFY(!token.isEmpty());
    fixture.addStation(QStringLiteral("SALA07"), QStringLiteral("127.0.0.47"));
    fixture.addStation(QStringLiteral("SALA08"), QStringLiteral("127.0.0.48"));
    const quint16 first = freeLoopbackPort();
    QVERIFY(first != 0);
    StationRegister(Database::connection()).setAgentTlsPort(first);
    fixture.options.agentTlsPort.reset();
    QCOMPARE(fixture.open(), QString());
    QCOMPARE(fixture.console().tlsServer()->serverPort(), first);
    QCOMPARE(
        fixture.logLines(QStringLiteral("Agentes confiáveis (TLS) na porta %1 - ").arg(first)).size(), 1);

    LoopbackClient* plain = fixture.connectAgent(QStringLiteral("127.0.0.48"));
    QVERIFY(plain);
    auto trusted = trustedAgent(fixture, QStringLiteral("127.0.0.47"), token);
    QVERIFY(trusted);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.icon(QStringLiteral("SALA07")), TfrmInicial::kIconConnected, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.icon(QStringLiteral("SALA08")), TfrmInicial::kIconConnected, kWaitMs);

    // Stored from the settings window: the TLS listener moves, the plain agent stays connected.
    const quint16 second = freeLoopbackPort();
    QVERIFY(second != 0 && second != first);
    TfrmConfiguracoes window(fixture.console().stationRegister(), &fixture.console());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.edPortaTls()->value(), int(first));
    window.edPortaTls()->setValue(second);
    MessageBox::setTestMode(true, MessageBox::Answer::Yes);
    window.spdSalvarClick();
    QCOMPARE(fixture.console().tlsServer()->serverPort(), second);
    QCOMPARE(
        fixture.logLines(QStringLiteral("Agentes confiáveis (TLS) na porta %1 - ").arg(second)).size(), 1);
    // The trusted agent was dropped and its row says so until it comes back on the new port.
    QCOMPARE(fixture.icon(QStringLiteral("SALA07")), TfrmInicial::kIconNoAgent);
    QTRY_COMPARE_WITH_TIMEOUT(trusted->socket()->state(), QAbstractSocket::UnconnectedState, kWaitMs);
    QTcpSocket oldPort;
    oldPort.connectToHost(QHostAddress::LocalHost, first);
    QVERIFY(!oldPort.waitForConnected(2000));
    auto moved = trustedAgent(fixture, QStringLiteral("127.0.0.47"), token);
    QVERIFY(moved);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.console().tlsServer()->connections().size(), 1, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.icon(QStringLiteral("SALA07")), TfrmInicial::kIconConnected, kWaitMs);
    QCOMPARE(fixture.console().serverSocket()->connections().size(), 1);
    QCOMPARE(fixture.icon(QStringLiteral("SALA08")), TfrmInicial::kIconConnected);
    QCOMPARE(fixture.logLines(QStringLiteral("Desconectado - ")).size(), 0);
    // The plain agent's connection is the one it had: a command still reaches it.
    fixture.focus(QStringLiteral("SALA08"));
    fixture.console().PmReiniciarClick();
    QVERIFY(plain->waitForContains(Protocol::bytes(Protocol::kReiniciar)));

    // A port taken by another program: the log says why TLS is off, and the plain agent stays.
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
    fixture.console().stationRegister()->setAgentTlsPort(squatter.serverPort());
    QVERIFY(!fixture.console().tlsServer()->isListening());
    const QStringList off = fixture.logLines(QStringLiteral("Agentes confiáveis (TLS) desligados - "));
    QCOMPARE(off.size(), 1);
    QVERIFY2(off.first().contains(QStringLiteral(" - Porta TLS %1: ").arg(squatter.serverPort())),
        qPrintable(off.first()));
    QCOMPARE(fixture.console().serverSocket()->connections().size(), 1);
    QCOMPARE(fixture.icon(QStringLiteral("SALA08")), TfrmInicial::kIconConnected);
}

void TstConsoleTls::theSwitchWinsOverTheStoredPort()
{
    ConsoleFixture fixture;
    QVERIFY(!makeTrusted(fixture).isEmpty());
    const quint16 stored = freeLoopbackPort();
    const quint16 given = freeLoopbackPort();
    QVERIFY(stored != 0 && given != 0 && stored != given);
    StationRegister(Database::connection()).setAgentTlsPort(stored);
    fixture.options.agentTlsPort = given;
    QCOMPARE(fixture.open(), QString());
    QCOMPARE(fixture.console().tlsServer()->serverPort(), given);
    // A stored change leaves the given port as it is.
    fixture.console().stationRegister()->setAgentTlsPort(freeLoopbackPort());
    QCOMPARE(fixture.console().tlsServer()->serverPort(), given);
}

void TstConsoleTls::onlyTrustedCannotBeTickedWithoutCertificateAndToken()
{
    ConsoleFixture fixture;
    fixture.addStation(QStringLiteral("SALA09"), QStringLiteral("127.0.0.49"));
    QCOMPARE(fixture.open(), QString());
    QVERIFY(fixture.connectAgent(QStringLiteral("127.0.0.49")));
    QTRY_COMPARE(fixture.icon(QStringLiteral("SALA09")), TfrmInicial::kIconConnected);
    TfrmConfiguracoes window(fixture.console().stationRegister(), &fixture.console());
    window.setDatabaseFolder(fixture.database().folder());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString certificate = QStringLiteral("kelvarin-banco certificado");
    const QString token = QStringLiteral("kelvarin-banco token");

    // Neither: the tick is taken back and the box names both commands.
    MessageBox::setTestMode(true, MessageBox::Answer::Yes);
    window.chkSoConfiaveis()->click();
    QVERIFY(!window.chkSoConfiaveis()->isChecked());
    QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().kind, MessageBox::Kind::Warning);
    QVERIFY2(shown.first().text.contains(certificate) && shown.first().text.contains(token),
        qPrintable(shown.first().text));
    // Ticked some other way and saved: refused all the same, nothing stored, no agent dropped.
    MessageBox::clearShown();
    window.chkSoConfiaveis()->setChecked(true);
    window.spdSalvarClick();
    QCOMPARE(MessageBox::shown().size(), 1);
    QVERIFY(!window.chkSoConfiaveis()->isChecked());
    QVERIFY(!fixture.console().stationRegister()->onlyTrustedAgents());
    QVERIFY(fixture.console().serverSocket()->isListening());
    QCOMPARE(fixture.icon(QStringLiteral("SALA09")), TfrmInicial::kIconConnected);

    // A token alone: the certificate is what is missing.
    QVERIFY(!banco(fixture.database().folder(), { "token" }).isEmpty());
    MessageBox::clearShown();
    window.chkSoConfiaveis()->click();
    QVERIFY(!window.chkSoConfiaveis()->isChecked());
    shown = MessageBox::shown();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().text.contains(certificate) && !shown.first().text.contains(token),
        qPrintable(shown.first().text));

    // Both: it can be turned on.
    QVERIFY(!banco(fixture.database().folder(), { "certificado" }).isEmpty());
    MessageBox::clearShown();
    window.chkSoConfiaveis()->click();
    QVERIFY(window.chkSoConfiaveis()->isChecked());
    QVERIFY(MessageBox::shown().isEmpty());
}

void TstConsoleTls::everyChangeOfTheSettingsIsLogged()
{
    ConsoleFixture fixture;
    QVERIFY(!makeTrusted(fixture).isEmpty());
    QCOMPARE(fixture.open(), QString());
    StationRegister* settings = fixture.console().stationRegister();
    const quint16 port = freeLoopbackPort();
    QVERIFY(port != 0);
    settings->setOnlyTrustedAgents(true);
    settings->setAgentTlsPort(port);
    settings->setOnlyTrustedAgents(false);
    const QStringList lines = fixture.logLines(QStringLiteral("Somente agentes confiáveis "))
        + fixture.logLines(QStringLiteral("Porta TLS dos agentes alterada - "));
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(0).startsWith(QStringLiteral("Somente agentes confiáveis ligado - ")),
        qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("Somente agentes confiáveis desligado - ")),
        qPrintable(lines.at(1)));
    QVERIFY2(
        lines.at(2).endsWith(QStringLiteral(" - de %1 para %2").arg(AgentTlsServer::kDefaultPort).arg(port)),
        qPrintable(lines.at(2)));
}

void TstConsoleTls::aTakenAgentPortIsTriedAgain()
{
    ConsoleFixture fixture;
    fixture.addStation(QStringLiteral("SALA10"), QStringLiteral("127.0.0.50"));
    auto other = std::make_unique<QTcpServer>();
    QVERIFY(other->listen(QHostAddress(QHostAddress::LocalHost), 0));
    fixture.options.agentPort = other->serverPort();
    // The real wait is 10 s; the test's is short.
    QCOMPARE(ConsoleOptions().listenRetryMs, 10000);
    fixture.options.listenRetryMs = 20;
    QVERIFY(!fixture.open().isEmpty());
    QVERIFY(!fixture.console().serverSocket()->isListening());
    QCOMPARE(statusLabel(fixture.console())->text(), TfrmInicial::kStatusInativo);
    const QString failed
        = QStringLiteral("Porta %1 dos agentes indisponível - ").arg(fixture.options.agentPort);
    QCOMPARE(fixture.logLines(failed).size(), 1);
    // Several tries later, still one line.
    QTest::qWait(200);
    QCOMPARE(fixture.logLines(failed).size(), 1);
    QVERIFY(!fixture.console().serverSocket()->isListening());

    other.reset();
    QTRY_VERIFY(fixture.console().serverSocket()->isListening());
    QCOMPARE(fixture.logLines(QStringLiteral("Porta %1 dos agentes aberta - ").arg(fixture.options.agentPort))
                 .size(),
        1);
    QCOMPARE(fixture.logLines(failed).size(), 1);
    QCOMPARE(statusLabel(fixture.console())->text(), TfrmInicial::kStatusAtivo);
    QVERIFY(fixture.connectAgent(QStringLiteral("127.0.0.50")));
    QTRY_COMPARE(fixture.icon(QStringLiteral("SALA10")), TfrmInicial::kIconConnected);
}

QTEST_MAIN(TstConsoleTls)
#include "tst_consoletls.moc"
