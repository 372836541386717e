// SPDX-License-Identifier: GPL-3.0-or-later
// End to end: a real console with its agent link and several real kelvarin-agent processes, each from its own
// loopback address.

#include "ConsoleFixture.h"

#include "core/EventLog.h"
#include "data/StationStore.h"
#include "net/AgentServer.h"
#include "resources/Resources.h"
#include "service/ConsoleAgentLink.h"
#include "support/AgentProcess.h"
#include "support/FakeResolver.h"
#include "support/HeldPort.h"
#include "support/TempDatabase.h"
#include "ui/MessageBox.h"
#include "ui/TfrmInicial.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int kWaitMs = 20000;

struct Registered
{
    const char* nome;
    const char* ip;
    bool hasAgent;
};
const Registered kStations[] = {
    { "ALFA", "127.0.0.41", true }, { "BETA", "127.0.0.42", true }, { "GAMA", "127.0.0.43", true },
    { "DELTA", "127.0.0.44", false }, // registered, but no agent runs for it
};

} // namespace

class TstEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void agentsMarkTheirRows();
    void reiniciarReachesExactlyOneAgent();
    void macCaptureWithoutAnAddressStoresNothing();

private:
    int row(const QString& nome) const;
    int icon(const QString& nome) const;
    void focus(const QString& nome);
    AgentProcess* agentOf(const QString& nome) const;
    bool allAgentRowsMarked() const;
    QString storedMac(const QString& nome) const;
    QStringList logLines(const QString& begin) const;

    // The console is given a fixed port (not 0) because the agents keep connecting to one port, and
    // every list reload opens the listener again; it is kept from other programs meanwhile.
    std::unique_ptr<HeldPort> m_port;
    std::unique_ptr<ConsoleFixture> m_fixture;
    // The fixture's console once opened.
    TfrmInicial* m_console = nullptr;
    std::vector<std::pair<QString, std::unique_ptr<AgentProcess>>> m_agents;
};

void TstEndToEnd::initTestCase()
{
    kelvarinInitResources();
    MessageBox::setTestMode(true);
    QVERIFY2(QFileInfo::exists(AgentProcess::program()), qPrintable(AgentProcess::program()));
}

void TstEndToEnd::init()
{
    m_fixture = std::make_unique<ConsoleFixture>(QStringLiteral("IP"));
    MessageBox::clearShown();
    QVERIFY(m_fixture->database().isValid());
    for (const Registered& registered : kStations)
        m_fixture->addStation(QString::fromLatin1(registered.nome), QString::fromLatin1(registered.ip));

    m_port = std::make_unique<HeldPort>();
    QVERIFY(m_port->isValid());
    const quint16 port = m_port->port();
    m_fixture->options.agentPort = port;
    QCOMPARE(m_fixture->open(), QString());
    m_console = &m_fixture->console();
    QVERIFY(m_console->serverSocket()->isListening());
    QCOMPARE(m_console->serverSocket()->serverPort(), port);

    for (const Registered& registered : kStations) {
        if (!registered.hasAgent)
            continue;
        auto agent = std::make_unique<AgentProcess>(QString::fromLatin1(registered.ip), port);
        QVERIFY(agent->start());
        m_agents.emplace_back(QString::fromLatin1(registered.nome), std::move(agent));
    }
    QTRY_VERIFY_WITH_TIMEOUT(allAgentRowsMarked(), kWaitMs);
}

void TstEndToEnd::cleanup()
{
    m_agents.clear();
    m_console = nullptr;
    m_fixture.reset();
    m_port.reset();
}

int TstEndToEnd::row(const QString& nome) const
{
    return m_fixture->row(nome);
}

int TstEndToEnd::icon(const QString& nome) const
{
    return m_fixture->icon(nome);
}

void TstEndToEnd::focus(const QString& nome)
{
    const int at = row(nome);
    QVERIFY(at >= 0);
    m_console->setFocusedRow(at);
}

AgentProcess* TstEndToEnd::agentOf(const QString& nome) const
{
    for (const auto& [station, agent] : m_agents) {
        if (station == nome)
            return agent.get();
    }
    return nullptr;
}

bool TstEndToEnd::allAgentRowsMarked() const
{
    for (const Registered& registered : kStations) {
        const int expected = registered.hasAgent ? TfrmInicial::kIconConnected : TfrmInicial::kIconNoAgent;
        if (icon(QString::fromLatin1(registered.nome)) != expected)
            return false;
    }
    return true;
}

QString TstEndToEnd::storedMac(const QString& nome) const
{
    for (const Station& station : StationStore().activeStations()) {
        if (station.nome == nome)
            return station.macAdress;
    }
    return QStringLiteral("<no such station>");
}

QStringList TstEndToEnd::logLines(const QString& begin) const
{
    return m_fixture->logLines(begin);
}

void TstEndToEnd::agentsMarkTheirRows()
{
    QCOMPARE(icon("DELTA"), TfrmInicial::kIconNoAgent);
    QCOMPARE(m_console->serverSocket()->connections().size(), qsizetype(3));
    const QStringList connected = logLines(QStringLiteral("Conectado - "));
    QCOMPARE(connected.size(), 3);
    for (const Registered& registered : kStations) {
        const QString tag = QStringLiteral(" - (IP) - ") + QString::fromLatin1(registered.ip);
        const int lines = int(std::count_if(
            connected.cbegin(), connected.cend(), [&](const QString& line) { return line.endsWith(tag); }));
        QCOMPARE(lines, registered.hasAgent ? 1 : 0);
    }
    for (const auto& [station, agent] : m_agents)
        QVERIFY2(agent->waitForCount(QStringLiteral("connected to 127.0.0.1"), 1), qPrintable(station));
}

void TstEndToEnd::reiniciarReachesExactlyOneAgent()
{
    focus(QStringLiteral("BETA"));
    m_console->PmReiniciarClick();
    QVERIFY(agentOf("BETA")->waitForLog(QStringLiteral("command REINICIAR: would run")));
    QVERIFY(MessageBox::shown().isEmpty());
    const QStringList logged = logLines(QStringLiteral("Reiniciar Estação - "));
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.first().endsWith(QStringLiteral(" - BETA")), qPrintable(logged.first()));

    // A second command to another station, to be sure the first had time to reach anyone
    // it was going to reach.
    focus(QStringLiteral("GAMA"));
    m_console->PmDesligarClick();
    QVERIFY(agentOf("GAMA")->waitForLog(QStringLiteral("command DESLIGAR: would run")));
    QTest::qWait(300);

    QCOMPARE(agentOf("BETA")->count(QStringLiteral("would run")), 1);
    QCOMPARE(agentOf("GAMA")->count(QStringLiteral("would run")), 1);
    QCOMPARE(agentOf("GAMA")->count(QStringLiteral("REINICIAR")), 0);
    QCOMPARE(agentOf("ALFA")->count(QStringLiteral("command ")), 0);
    QCOMPARE(agentOf("BETA")->count(QStringLiteral("command ")), 1);
    // Commands drop no connection and reload nothing.
    QVERIFY(allAgentRowsMarked());
    for (const auto& [station, agent] : m_agents)
        QVERIFY2(agent->count(QStringLiteral("retrying in")) == 0, qPrintable(station));
}

void TstEndToEnd::macCaptureWithoutAnAddressStoresNothing()
{
    QCOMPARE(storedMac("GAMA"), QString());
    focus(QStringLiteral("GAMA"));
    m_console->PmCapturarMacClick();

    // Loopback's all-zero address is what the agent sends; it names no card, so it is not
    // stored and the operator is told which station gave it.
    QTRY_VERIFY_WITH_TIMEOUT(!MessageBox::shown().isEmpty(), kWaitMs);
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().last().kind, MessageBox::Kind::Warning);
    QCOMPARE(MessageBox::shown().last().text,
        QStringLiteral("A estação GAMA não informou um Mac Adress utilizável (000000000000)."));
    QCOMPARE(storedMac("GAMA"), QString());
    QVERIFY(row("GAMA") >= 0);
    QCOMPARE(m_fixture->text("GAMA", TfrmInicial::ColMac), QString());
    QCOMPARE(logLines(ConsoleAgentLink::kMacNaoGravado).size(), 1);
    // The agent's own log may reach the test after the console has handled the reply; it says
    // why it had no address.
    QVERIFY(agentOf("GAMA")->waitForLog(
        QStringLiteral("command CAPMAC: replied MAC000000000000 (interface lo: no usable address: ")));
    QCOMPARE(agentOf("GAMA")->count(QStringLiteral("command CAPMAC: replied")), 1);
    QCOMPARE(agentOf("ALFA")->count(QStringLiteral("CAPMAC")), 0);
    QCOMPARE(agentOf("BETA")->count(QStringLiteral("CAPMAC")), 0);
    QCOMPARE(storedMac("ALFA"), QString());
    QCOMPARE(storedMac("BETA"), QString());

    // Nothing was stored, so nothing was reloaded: every agent stays on its first connection.
    QVERIFY(allAgentRowsMarked());
    QCOMPARE(m_console->serverSocket()->connections().size(), qsizetype(3));
    for (const auto& [station, agent] : m_agents)
        QVERIFY2(agent->count(QStringLiteral("retrying in")) == 0, qPrintable(agent->log()));
    QVERIFY(logLines(QStringLiteral("Desconectado - ")).isEmpty());

    // The agents still obey.
    focus(QStringLiteral("ALFA"));
    m_console->PmReiniciarClick();
    QVERIFY(agentOf("ALFA")->waitForLog(QStringLiteral("command REINICIAR: would run")));
}

QTEST_MAIN(TstEndToEnd)
#include "tst_endtoend.moc"
