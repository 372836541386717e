// SPDX-License-Identifier: GPL-3.0-or-later
// The console's side of the agent link, driven through a real console window, a real
// listener and real agents on loopback addresses of their own.

#include "ConsoleFixture.h"

#include "core/CoreError.h"
#include "core/EventLog.h"
#include "data/StationStore.h"
#include "net/AgentConnection.h"
#include "net/AgentServer.h"
#include "resources/Resources.h"
#include "service/ConsoleAgentLink.h"
#include "support/FakeResolver.h"
#include "support/LoopbackClient.h"
#include "support/SideConnection.h"
#include "support/TempDatabase.h"
#include "ui/MessageBox.h"
#include "ui/TfrmInicial.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <memory>
#include <vector>

namespace {

// Three registered stations, each with the loopback address its agent connects from and the
// name the resolver gives that address. The Host texts differ from the resolver's names in
// letter case on purpose: matching by host ignores it.
struct Registered
{
    const char* nome;
    const char* host;
    const char* ip;
    const char* resolvedName;
};
const Registered kStations[] = {
    { "ALFA", "estacao-alfa", "127.0.0.2", "Estacao-Alfa" },
    { "BETA", "ESTACAO-BETA", "127.0.0.3", "estacao-beta" },
    { "GAMA", "estacao-gama", "127.0.0.4", "ESTACAO-GAMA" },
};
// An address that no station is registered with, and that has no name.
const char* const kStranger = "127.0.0.9";

enum Command { Reiniciar, Desligar, CapturarMac };

QString stampPattern()
{
    // Whatever form the stamp has, its digits vary and the rest is fixed.
    QString pattern
        = QRegularExpression::escape(EventLog::stamp(QDateTime(QDate(2001, 1, 1), QTime(1, 1, 1))));
    pattern.replace(QRegularExpression(QStringLiteral("\\d")), QStringLiteral("\\d"));
    return pattern;
}

bool isLogLine(const QString& line, const QString& begin, const QString& end)
{
    const QRegularExpression shape(QStringLiteral("^") + QRegularExpression::escape(begin) + stampPattern()
        + QRegularExpression::escape(end) + QStringLiteral("$"));
    return shape.match(line).hasMatch();
}

} // namespace

class TstConsoleAgentLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectAndDisconnectMarkTheRow_data();
    void connectAndDisconnectMarkTheRow();
    void onlyTheFirstMatchingRowIsMarked();
    void unregisteredPeerLeavesNoTraceButStaysOpen();
    void twoConnectionsFromOneAddress();
    void resetConnectionUnmarksTheRow_data();
    void resetConnectionUnmarksTheRow();
    void hostMatchWaitsForTheName();
    void commandReachesOnlyItsStation_data();
    void commandReachesOnlyItsStation();
    void twoCommandsInQuickSuccession();
    void hostCommandsIgnoreLetterCaseOnly_data();
    void hostCommandsIgnoreLetterCaseOnly();
    void commandReachingNobody();
    void noFocusedRow();
    void otherConnectionTypesMatchNothing_data();
    void otherConnectionTypesMatchNothing();
    void macCaptureStoresTheStationAsked();
    void splitReplyIsPutTogether();
    void unsolicitedReplyIsDiscarded_data();
    void unsolicitedReplyIsDiscarded();
    void invalidReplyStoresNothing();
    void macStoreErrorReachesTheTopLevel();
    void replyForAStationNoLongerThere();
    void reloadDropsAgentsSilently();
    void portAlreadyTaken();
    void hangingLookupKeepsTheConsoleResponsive();

private:
    // A console over a fresh database holding kStations, with that connection type.
    void openConsole(const QString& tipoConex, quint16 port = 0);
    void setTipoConex(const QString& tipoConex);
    LoopbackClient* connectAgent(const QString& source);
    int row(const QString& nome) const;
    int icon(const QString& nome) const;
    void focus(const QString& nome);
    void run(Command command);
    QStringList logLines(const QString& begin) const;
    QString storedMac(const QString& nome) const;
    QList<MessageBox::Record> plainBoxes() const;
    // What the console's agent link reaches for the one highlighted row: how many connections took it.
    int sendToHighlighted(const QByteArray& command) const;

    // How many lines the console's log holds.
    qsizetype logCount() const { return m_console->eventLog()->lines().size(); }

    std::unique_ptr<ConsoleFixture> m_fixture;
    // The fixture's console once opened.
    TfrmInicial* m_console = nullptr;
};

void TstConsoleAgentLink::initTestCase()
{
    kelvarinInitResources();
    MessageBox::setTestMode(true);
}

void TstConsoleAgentLink::init()
{
    m_fixture = std::make_unique<ConsoleFixture>();
    MessageBox::clearShown();
    for (const Registered& station : kStations)
        m_fixture->resolver().setName(
            QString::fromLatin1(station.ip), QString::fromLatin1(station.resolvedName));
    QVERIFY(m_fixture->database().isValid());
    for (const Registered& registered : kStations) {
        Station station;
        station.nome = QString::fromLatin1(registered.nome);
        station.host = QString::fromLatin1(registered.host);
        station.ip = QString::fromLatin1(registered.ip);
        StationStore().insertStation(station);
    }
}

void TstConsoleAgentLink::cleanup()
{
    m_console = nullptr;
    m_fixture.reset();
}

void TstConsoleAgentLink::openConsole(const QString& tipoConex, quint16 port)
{
    StationStore().saveTipoConex(tipoConex);
    m_fixture->options.agentPort = port;
    QCOMPARE(m_fixture->open(), QString());
    m_console = &m_fixture->console();
    QVERIFY(m_console->serverSocket()->isListening());
    QCOMPARE(m_console->tipoConex(), tipoConex);
}

void TstConsoleAgentLink::setTipoConex(const QString& tipoConex)
{
    // As the settings window does: store, then reopen the console's configuration query.
    StationStore().saveTipoConex(tipoConex);
    m_console->reopenQueryConfig();
    QCOMPARE(m_console->tipoConex(), tipoConex);
}

LoopbackClient* TstConsoleAgentLink::connectAgent(const QString& source)
{
    return m_fixture->connectAgent(source);
}

int TstConsoleAgentLink::row(const QString& nome) const
{
    return m_fixture->row(nome);
}

int TstConsoleAgentLink::icon(const QString& nome) const
{
    return m_fixture->icon(nome);
}

void TstConsoleAgentLink::focus(const QString& nome)
{
    const int at = row(nome);
    QVERIFY(at >= 0);
    m_console->setFocusedRow(at);
}

void TstConsoleAgentLink::run(Command command)
{
    switch (command) {
    case Reiniciar:
        m_console->PmReiniciarClick();
        break;
    case Desligar:
        m_console->PmDesligarClick();
        break;
    case CapturarMac:
        m_console->PmCapturarMacClick();
        break;
    }
}

QStringList TstConsoleAgentLink::logLines(const QString& begin) const
{
    return m_fixture->logLines(begin);
}

QString TstConsoleAgentLink::storedMac(const QString& nome) const
{
    for (const Station& station : StationStore().activeStations()) {
        if (station.nome == nome)
            return station.macAdress;
    }
    return QStringLiteral("<no such station>");
}

int TstConsoleAgentLink::sendToHighlighted(const QByteArray& command) const
{
    const QList<Station> selected = m_console->selectedStations();
    return selected.size() == 1 ? m_console->service()->agentLink()->sendTo(selected.first(), command) : 0;
}

QList<MessageBox::Record> TstConsoleAgentLink::plainBoxes() const
{
    QList<MessageBox::Record> boxes;
    for (const MessageBox::Record& record : MessageBox::shown()) {
        if (record.kind == MessageBox::Kind::Plain)
            boxes.append(record);
    }
    return boxes;
}

void TstConsoleAgentLink::connectAndDisconnectMarkTheRow_data()
{
    QTest::addColumn<QString>("tipo");
    QTest::addColumn<QString>("tag");
    QTest::addRow("IP") << QStringLiteral("IP") << QStringLiteral(" - (IP) - 127.0.0.3");
    // The peer name is logged upper-cased, whatever case the resolver gave.
    QTest::addRow("HOST") << QStringLiteral("HOST") << QStringLiteral(" - (HOST) - ESTACAO-BETA");
}

void TstConsoleAgentLink::connectAndDisconnectMarkTheRow()
{
    QFETCH(QString, tipo);
    QFETCH(QString, tag);
    openConsole(tipo);
    QCOMPARE(icon("BETA"), TfrmInicial::kIconNoAgent);

    LoopbackClient* beta = connectAgent(QStringLiteral("127.0.0.3"));
    QVERIFY(beta);
    QTRY_COMPARE(icon("BETA"), TfrmInicial::kIconConnected);
    QCOMPARE(icon("ALFA"), TfrmInicial::kIconNoAgent);
    QCOMPARE(icon("GAMA"), TfrmInicial::kIconNoAgent);
    QStringList connected = logLines(QStringLiteral("Conectado - "));
    QCOMPARE(connected.size(), 1);
    QVERIFY2(
        isLogLine(connected.first(), QStringLiteral("Conectado - "), tag), qPrintable(connected.first()));

    beta->closeGracefully();
    QTRY_COMPARE(icon("BETA"), TfrmInicial::kIconNoAgent);
    const QStringList gone = logLines(QStringLiteral("Desconectado - "));
    QCOMPARE(gone.size(), 1);
    QVERIFY2(isLogLine(gone.first(), QStringLiteral("Desconectado - "), tag), qPrintable(gone.first()));
    QTRY_VERIFY(m_console->serverSocket()->connections().isEmpty());
    QCOMPARE(logLines(QStringLiteral("Conectado - ")).size(), 1);
}

void TstConsoleAgentLink::onlyTheFirstMatchingRowIsMarked()
{
    // A second station registered with ALFA's address comes after it in the list.
    Station twin;
    twin.nome = QStringLiteral("ALFA2");
    twin.host = QStringLiteral("outra");
    twin.ip = QStringLiteral("127.0.0.2");
    StationStore().insertStation(twin);
    openConsole(QStringLiteral("IP"));
    QVERIFY(row("ALFA2") >= 0);

    QVERIFY(connectAgent(QStringLiteral("127.0.0.2")));
    QTRY_COMPARE(logLines(QStringLiteral("Conectado - ")).size(), 1);
    QCOMPARE(icon("ALFA"), TfrmInicial::kIconConnected);
    QCOMPARE(icon("ALFA2"), TfrmInicial::kIconNoAgent);
}

void TstConsoleAgentLink::unregisteredPeerLeavesNoTraceButStaysOpen()
{
    openConsole(QStringLiteral("HOST"));
    LoopbackClient* stranger = connectAgent(QString::fromLatin1(kStranger));
    QVERIFY(stranger);
    QTRY_COMPARE(m_console->serverSocket()->connections().size(), 1);
    AgentConnection* connection = m_console->serverSocket()->connections().first();
    // Its empty name has arrived, and no row with a Host text matches it.
    QTRY_VERIFY(connection->isPeerNameKnown());
    QCoreApplication::processEvents();
    for (const Registered& station : kStations)
        QCOMPARE(icon(QString::fromLatin1(station.nome)), TfrmInicial::kIconNoAgent);
    QVERIFY(logLines(QStringLiteral("Conectado - ")).isEmpty());
    QVERIFY(stranger->isConnected());
    QVERIFY(connection->isOpen());
}

void TstConsoleAgentLink::twoConnectionsFromOneAddress()
{
    openConsole(QStringLiteral("IP"));
    LoopbackClient* first = connectAgent(QStringLiteral("127.0.0.2"));
    LoopbackClient* second = connectAgent(QStringLiteral("127.0.0.2"));
    QVERIFY(first && second);
    QTRY_COMPARE(logLines(QStringLiteral("Conectado - ")).size(), 2);
    QCOMPARE(icon("ALFA"), TfrmInicial::kIconConnected);

    focus("ALFA");
    QCOMPARE(sendToHighlighted("REINICIAR"), 2);
    QTRY_COMPARE(first->received(), QByteArray("REINICIAR"));
    QTRY_COMPARE(second->received(), QByteArray("REINICIAR"));

    // The first to go leaves the row marked: the other connection is still there. Each
    // connection still has its own line.
    first->closeGracefully();
    QTRY_COMPARE(logLines(QStringLiteral("Desconectado - ")).size(), 1);
    QTRY_COMPARE(m_console->serverSocket()->connections().size(), 1);
    QCOMPARE(icon("ALFA"), TfrmInicial::kIconConnected);

    focus("ALFA");
    m_console->PmDesligarClick();
    QTRY_COMPARE(second->received(), QByteArray("REINICIARDESLIGAR"));
    QCOMPARE(logLines(QStringLiteral("Desligar Estação - ")).size(), 1);
    QVERIFY(plainBoxes().isEmpty());

    // The last one to go clears the row.
    second->closeGracefully();
    QTRY_COMPARE(icon("ALFA"), TfrmInicial::kIconNoAgent);
    QCOMPARE(logLines(QStringLiteral("Desconectado - ")).size(), 2);
}

void TstConsoleAgentLink::resetConnectionUnmarksTheRow_data()
{
    QTest::addColumn<QString>("tipo");
    QTest::addRow("IP") << QStringLiteral("IP");
    QTest::addRow("HOST") << QStringLiteral("HOST");
}

void TstConsoleAgentLink::resetConnectionUnmarksTheRow()
{
    QFETCH(QString, tipo);
    openConsole(tipo);
    LoopbackClient* gama = connectAgent(QStringLiteral("127.0.0.4"));
    LoopbackClient* alfa = connectAgent(QStringLiteral("127.0.0.2"));
    QVERIFY(gama && alfa);
    QTRY_COMPARE(icon("GAMA"), TfrmInicial::kIconConnected);
    QTRY_COMPARE(icon("ALFA"), TfrmInicial::kIconConnected);

    gama->reset();
    QTRY_COMPARE(icon("GAMA"), TfrmInicial::kIconNoAgent);
    const QStringList gone = logLines(QStringLiteral("Desconectado - "));
    QCOMPARE(gone.size(), 1);
    QVERIFY2(gone.first().endsWith(tipo == QLatin1String("IP") ? QStringLiteral(" - (IP) - 127.0.0.4")
                                                               : QStringLiteral(" - (HOST) - ESTACAO-GAMA")),
        qPrintable(gone.first()));
    QTRY_COMPARE(m_console->serverSocket()->connections().size(), 1);
    // Errors on agent connections are never put in front of the operator.
    QVERIFY(MessageBox::shown().isEmpty());
    QCOMPARE(icon("ALFA"), TfrmInicial::kIconConnected);

    // With the reset one gone, a command for that station reaches nobody.
    focus("GAMA");
    m_console->PmReiniciarClick();
    QCOMPARE(plainBoxes().size(), 1);
    QVERIFY(logLines(QStringLiteral("Reiniciar Estação - ")).isEmpty());
}

void TstConsoleAgentLink::hostMatchWaitsForTheName()
{
    m_fixture->resolver().setMode(FakeResolver::Mode::Holding);
    openConsole(QStringLiteral("HOST"));
    LoopbackClient* alfa = connectAgent(QStringLiteral("127.0.0.2"));
    QVERIFY(alfa);
    QTRY_COMPARE(m_fixture->resolver().heldCount(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(icon("ALFA"), TfrmInicial::kIconNoAgent);
    QVERIFY(logLines(QStringLiteral("Conectado - ")).isEmpty());

    m_fixture->resolver().release();
    QTRY_COMPARE(icon("ALFA"), TfrmInicial::kIconConnected);
    const QStringList connected = logLines(QStringLiteral("Conectado - "));
    QCOMPARE(connected.size(), 1);
    QVERIFY(connected.first().endsWith(QStringLiteral(" - (HOST) - ESTACAO-ALFA")));

    alfa->closeGracefully();
    QTRY_COMPARE(icon("ALFA"), TfrmInicial::kIconNoAgent);
    const QStringList gone = logLines(QStringLiteral("Desconectado - "));
    QCOMPARE(gone.size(), 1);
    QVERIFY(gone.first().endsWith(QStringLiteral(" - (HOST) - ESTACAO-ALFA")));
    // Looked up once, at the accept; the disconnect read the stored name.
    QCOMPARE(m_fixture->resolver().requests(), QStringList { QStringLiteral("127.0.0.2") });
}

void TstConsoleAgentLink::commandReachesOnlyItsStation_data()
{
    QTest::addColumn<QString>("tipo");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("logBegin");
    for (const char* tipo : { "IP", "HOST" }) {
        const QString t = QString::fromLatin1(tipo);
        QTest::addRow("%s Reiniciar", tipo)
            << t << int(Reiniciar) << QByteArray("REINICIAR") << QStringLiteral("Reiniciar Estação - ");
        QTest::addRow("%s Desligar", tipo)
            << t << int(Desligar) << QByteArray("DESLIGAR") << QStringLiteral("Desligar Estação - ");
        QTest::addRow("%s Capturar Mac", tipo)
            << t << int(CapturarMac) << QByteArray("CAPMAC") << QStringLiteral("Capturar Mac Adress - ");
    }
}

void TstConsoleAgentLink::commandReachesOnlyItsStation()
{
    QFETCH(QString, tipo);
    QFETCH(int, command);
    QFETCH(QByteArray, wire);
    QFETCH(QString, logBegin);
    openConsole(tipo);
    std::vector<LoopbackClient*> agents;
    for (const Registered& station : kStations) {
        agents.push_back(connectAgent(QString::fromLatin1(station.ip)));
        QVERIFY(agents.back());
        QTRY_COMPARE(icon(QString::fromLatin1(station.nome)), TfrmInicial::kIconConnected);
    }
    LoopbackClient* stranger = connectAgent(QString::fromLatin1(kStranger));
    QVERIFY(stranger);

    focus("BETA");
    run(Command(command));
    QTRY_COMPARE(agents[1]->received(), wire);
    const QStringList logged = logLines(logBegin);
    QCOMPARE(logged.size(), 1);
    QVERIFY2(isLogLine(logged.first(), logBegin, QStringLiteral(" - BETA")), qPrintable(logged.first()));
    QVERIFY(plainBoxes().isEmpty());

    // Each other agent then gets a command of its own; had the first reached it, it would
    // have come before on the same connection.
    const std::pair<const char*, LoopbackClient*> others[] = { { "ALFA", agents[0] }, { "GAMA", agents[2] } };
    for (const auto& [nome, agent] : others) {
        focus(QString::fromLatin1(nome));
        m_console->PmDesligarClick();
        QTRY_COMPARE(agent->received(), QByteArray("DESLIGAR"));
    }
    QCoreApplication::processEvents();
    QVERIFY(stranger->received().isEmpty());
    QCOMPARE(agents[1]->received(), wire);
}

void TstConsoleAgentLink::twoCommandsInQuickSuccession()
{
    openConsole(QStringLiteral("IP"));
    LoopbackClient* alfa = connectAgent(QStringLiteral("127.0.0.2"));
    LoopbackClient* beta = connectAgent(QStringLiteral("127.0.0.3"));
    QVERIFY(alfa && beta);
    QTRY_COMPARE(icon("ALFA"), TfrmInicial::kIconConnected);
    QTRY_COMPARE(icon("BETA"), TfrmInicial::kIconConnected);

    focus("ALFA");
    m_console->PmReiniciarClick();
    m_console->PmDesligarClick();
    // No framing: the agent may read both at once, but nothing is lost or reordered.
    QTRY_COMPARE(alfa->received(), QByteArray("REINICIARDESLIGAR"));
    QCOMPARE(logLines(QStringLiteral("Reiniciar Estação - ")).size(), 1);
    QCOMPARE(logLines(QStringLiteral("Desligar Estação - ")).size(), 1);
    QVERIFY(m_console->eventLog()->lines().last().startsWith(QStringLiteral("Desligar Estação - ")));

    focus("BETA");
    m_console->PmReiniciarClick();
    QTRY_COMPARE(beta->received(), QByteArray("REINICIAR"));
}

void TstConsoleAgentLink::hostCommandsIgnoreLetterCaseOnly_data()
{
    QTest::addColumn<QString>("hostText");
    QTest::addColumn<QString>("resolvedName");
    QTest::addColumn<bool>("reaches");
    QTest::addRow("same text") << "estacao-delta"
                               << "estacao-delta" << true;
    QTest::addRow("row lower, name upper") << "estacao-delta"
                                           << "ESTACAO-DELTA" << true;
    QTest::addRow("mixed case") << "EsTaCaO-DeLtA"
                                << "eStAcAo-dElTa" << true;
    QTest::addRow("short name, qualified resolver") << "estacao-delta"
                                                    << "estacao-delta.lan" << false;
    // The host is stored without the blank, so it is the resolver's name.
    QTest::addRow("blank after") << "estacao-delta "
                                 << "estacao-delta" << true;
    // Only a-z are folded: a letter outside ASCII must match exactly.
    QTest::addRow("non-ASCII letter case") << QStringLiteral("estação") << QStringLiteral("ESTAÇÃO") << false;
    QTest::addRow("non-ASCII same") << QStringLiteral("estação") << QStringLiteral("ESTAçãO") << true;
}

void TstConsoleAgentLink::hostCommandsIgnoreLetterCaseOnly()
{
    QFETCH(QString, hostText);
    QFETCH(QString, resolvedName);
    QFETCH(bool, reaches);
    Station delta;
    delta.nome = QStringLiteral("DELTA");
    delta.host = hostText;
    delta.ip = QStringLiteral("127.0.0.5");
    StationStore().insertStation(delta);
    m_fixture->resolver().setName(QStringLiteral("127.0.0.5"), resolvedName);
    openConsole(QStringLiteral("HOST"));

    LoopbackClient* agent = connectAgent(QStringLiteral("127.0.0.5"));
    QVERIFY(agent);
    QTRY_COMPARE(m_console->serverSocket()->connections().size(), 1);
    QTRY_VERIFY(m_console->serverSocket()->connections().first()->isPeerNameKnown());
    QCoreApplication::processEvents();
    // Marking and commands agree: a row shows a connected agent exactly when it can be reached.
    QCOMPARE(icon("DELTA"), reaches ? TfrmInicial::kIconConnected : TfrmInicial::kIconNoAgent);

    focus("DELTA");
    QCOMPARE(sendToHighlighted("REINICIAR"), reaches ? 1 : 0);
    if (reaches)
        QTRY_COMPARE(agent->received(), QByteArray("REINICIAR"));
}

void TstConsoleAgentLink::commandReachingNobody()
{
    openConsole(QStringLiteral("IP"));
    LoopbackClient* beta = connectAgent(QStringLiteral("127.0.0.3"));
    QVERIFY(beta);
    QTRY_COMPARE(icon("BETA"), TfrmInicial::kIconConnected);

    focus("ALFA");
    for (Command command : { Reiniciar, Desligar, CapturarMac }) {
        MessageBox::clearShown();
        run(command);
        const QList<MessageBox::Record> boxes = plainBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().text, QStringLiteral("Máquina Desligada ou fora da Rede!"));
        QCOMPARE(MessageBox::shown().size(), 1);
    }
    QVERIFY(logLines(QStringLiteral("Reiniciar Estação - ")).isEmpty());
    QVERIFY(logLines(QStringLiteral("Desligar Estação - ")).isEmpty());
    QVERIFY(logLines(QStringLiteral("Capturar Mac Adress - ")).isEmpty());

    focus("BETA");
    m_console->PmReiniciarClick();
    QTRY_COMPARE(beta->received(), QByteArray("REINICIAR"));
}

void TstConsoleAgentLink::noFocusedRow()
{
    openConsole(QStringLiteral("IP"));
    LoopbackClient* alfa = connectAgent(QStringLiteral("127.0.0.2"));
    QVERIFY(alfa);
    QTRY_COMPARE(icon("ALFA"), TfrmInicial::kIconConnected);
    QCOMPARE(m_console->focusedRow(), -1);

    const qsizetype logged = logCount();
    for (Command command : { Reiniciar, Desligar, CapturarMac }) {
        MessageBox::clearShown();
        run(command);
        const QList<MessageBox::Record> boxes = plainBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().text, QStringLiteral("Máquina Desligada ou fora da Rede!"));
    }
    QCOMPARE(logCount(), logged);
    QCOMPARE(sendToHighlighted("REINICIAR"), 0);

    focus("ALFA");
    m_console->PmDesligarClick();
    QTRY_COMPARE(alfa->received(), QByteArray("DESLIGAR"));
}

void TstConsoleAgentLink::otherConnectionTypesMatchNothing_data()
{
    QTest::addColumn<QString>("tipo");
    QTest::addRow("lower-case ip") << "ip";
    QTest::addRow("lower-case host") << "host";
    QTest::addRow("other text") << "NOME";
    QTest::addRow("empty") << "";
}

void TstConsoleAgentLink::otherConnectionTypesMatchNothing()
{
    QFETCH(QString, tipo);
    openConsole(tipo);
    LoopbackClient* alfa = connectAgent(QStringLiteral("127.0.0.2"));
    QVERIFY(alfa);
    QTRY_COMPARE(m_console->serverSocket()->connections().size(), 1);
    // No name is needed, so none is asked for.
    QTest::qWait(50);
    QVERIFY(!m_console->serverSocket()->connections().first()->isPeerNameKnown());
    QCOMPARE(m_fixture->resolver().requests(), QStringList());
    QCOMPARE(icon("ALFA"), TfrmInicial::kIconNoAgent);
    QVERIFY(logLines(QStringLiteral("Conectado - ")).isEmpty());

    focus("ALFA");
    m_console->PmReiniciarClick();
    QCOMPARE(plainBoxes().size(), 1);
    QVERIFY(logLines(QStringLiteral("Reiniciar Estação - ")).isEmpty());

    // The type is read at each use: once it is "IP", the same connection is reached.
    setTipoConex(QStringLiteral("IP"));
    m_console->PmDesligarClick();
    QTRY_COMPARE(alfa->received(), QByteArray("DESLIGAR"));
    alfa->closeGracefully();
    QTRY_COMPARE(logLines(QStringLiteral("Desconectado - ")).size(), 1);
}

void TstConsoleAgentLink::macCaptureStoresTheStationAsked()
{
    openConsole(QStringLiteral("IP"));
    LoopbackClient* alfa = connectAgent(QStringLiteral("127.0.0.2"));
    LoopbackClient* beta = connectAgent(QStringLiteral("127.0.0.3"));
    QVERIFY(alfa && beta);
    QTRY_COMPARE(icon("ALFA"), TfrmInicial::kIconConnected);
    QTRY_COMPARE(icon("BETA"), TfrmInicial::kIconConnected);

    focus("ALFA");
    m_console->PmCapturarMacClick();
    QTRY_COMPARE(alfa->received(), QByteArray("CAPMAC"));
    QCOMPARE(logLines(QStringLiteral("Capturar Mac Adress - ")).size(), 1);
    QVERIFY(beta->received().isEmpty());

    // The operator has moved on before the answer comes; it still belongs to ALFA.
    focus("BETA");
    alfa->send("MAC   00a1B2c3D4e5");
    QVERIFY(alfa->waitForWritten());
    QTRY_COMPARE(plainBoxes().size(), 1);
    QCOMPARE(plainBoxes().first().text, QStringLiteral("Mac cadastrado com sucesso - ALFA"));
    QCOMPARE(storedMac("ALFA"), QStringLiteral("00A1B2C3D4E5"));
    QCOMPARE(storedMac("BETA"), QString());
    QCOMPARE(storedMac("GAMA"), QString());

    // Only the row's address changed, where it stands: the agents stay connected and marked,
    // and the focus stays where the operator put it.
    QCOMPARE(m_fixture->text("ALFA", TfrmInicial::ColMac), QStringLiteral("00A1B2C3D4E5"));
    QCOMPARE(icon("ALFA"), TfrmInicial::kIconConnected);
    QCOMPARE(icon("BETA"), TfrmInicial::kIconConnected);
    QCOMPARE(m_console->focusedRow(), row("BETA"));
    QCOMPARE(m_console->serverSocket()->connections().size(), 2);
    QVERIFY(alfa->isConnected());
    QVERIFY(beta->isConnected());
    QCoreApplication::processEvents();
    QVERIFY(logLines(QStringLiteral("Desconectado - ")).isEmpty());
    QCOMPARE(MessageBox::shown().size(), 1);
}

void TstConsoleAgentLink::splitReplyIsPutTogether()
{
    openConsole(QStringLiteral("HOST"));
    LoopbackClient* gama = connectAgent(QStringLiteral("127.0.0.4"));
    QVERIFY(gama);
    QTRY_COMPARE(icon("GAMA"), TfrmInicial::kIconConnected);

    focus("GAMA");
    m_console->PmCapturarMacClick();
    QTRY_COMPARE(gama->received(), QByteArray("CAPMAC"));
    gama->send("MAC 0a1b");
    QVERIFY(gama->waitForWritten());
    // Let the first piece be read on its own before the rest comes.
    QTest::qWait(200);
    QCOMPARE(storedMac("GAMA"), QString());
    QVERIFY(plainBoxes().isEmpty());
    gama->send("2C3d4E5f");
    QVERIFY(gama->waitForWritten());
    QTRY_COMPARE(plainBoxes().size(), 1);
    QCOMPARE(storedMac("GAMA"), QStringLiteral("0A1B2C3D4E5F"));
}

void TstConsoleAgentLink::unsolicitedReplyIsDiscarded_data()
{
    QTest::addColumn<bool>("askAnother");
    QTest::addRow("no CAPMAC sent") << false;
    QTest::addRow("CAPMAC sent to another station") << true;
}

void TstConsoleAgentLink::unsolicitedReplyIsDiscarded()
{
    QFETCH(bool, askAnother);
    openConsole(QStringLiteral("IP"));
    LoopbackClient* alfa = connectAgent(QStringLiteral("127.0.0.2"));
    LoopbackClient* beta = connectAgent(QStringLiteral("127.0.0.3"));
    QVERIFY(alfa && beta);
    QTRY_COMPARE(icon("ALFA"), TfrmInicial::kIconConnected);
    QTRY_COMPARE(icon("BETA"), TfrmInicial::kIconConnected);
    QSignalSpy replies(m_console->serverSocket(), &AgentServer::macReply);
    QSignalSpy invalid(m_console->serverSocket(), &AgentServer::invalidMacReply);

    if (askAnother) {
        focus("ALFA");
        m_console->PmCapturarMacClick();
        QTRY_COMPARE(alfa->received(), QByteArray("CAPMAC"));
    }
    // BETA answers although nobody asked it; the focus is on it, which must not matter.
    focus("BETA");
    beta->send("MAC001122334455");
    QVERIFY(beta->waitForWritten());
    QTest::qWait(300);
    QCOMPARE(replies.size(), 0);
    QCOMPARE(storedMac("ALFA"), QString());
    QCOMPARE(storedMac("BETA"), QString());
    QVERIFY(plainBoxes().isEmpty());
    // Nothing was reloaded: the agents are still there.
    QCOMPARE(icon("BETA"), TfrmInicial::kIconConnected);
    QVERIFY(beta->isConnected());
    QCOMPARE(m_console->serverSocket()->connections().size(), 2);
    QCOMPARE(invalid.size(), 0);
}

void TstConsoleAgentLink::invalidReplyStoresNothing()
{
    openConsole(QStringLiteral("IP"));
    LoopbackClient* alfa = connectAgent(QStringLiteral("127.0.0.2"));
    QVERIFY(alfa);
    QTRY_COMPARE(icon("ALFA"), TfrmInicial::kIconConnected);
    QSignalSpy invalid(m_console->serverSocket(), &AgentServer::invalidMacReply);

    focus("ALFA");
    m_console->PmCapturarMacClick();
    QTRY_COMPARE(alfa->received(), QByteArray("CAPMAC"));
    alfa->send("MAC00112233445G");
    QVERIFY(alfa->waitForWritten());
    QVERIFY(invalid.wait(20000));
    QCoreApplication::processEvents();
    QCOMPARE(storedMac("ALFA"), QString());
    // The capture ends with a box naming the station, and nothing else changes.
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().first().kind, MessageBox::Kind::Warning);
    QVERIFY(MessageBox::shown().first().text.contains(QStringLiteral("ALFA")));
    QCOMPARE(icon("ALFA"), TfrmInicial::kIconConnected);
    QVERIFY(alfa->isConnected());
    QCOMPARE(m_console->serverSocket()->connections().size(), 1);
    // Once given up, a late proper answer is no reply to anything either.
    alfa->send("MAC001122334455");
    QVERIFY(alfa->waitForWritten());
    QTest::qWait(300);
    QCOMPARE(storedMac("ALFA"), QString());
    QCOMPARE(MessageBox::shown().size(), 1);
}

void TstConsoleAgentLink::macStoreErrorReachesTheTopLevel()
{
    openConsole(QStringLiteral("IP"));
    LoopbackClient* alfa = connectAgent(QStringLiteral("127.0.0.2"));
    QVERIFY(alfa);
    QTRY_COMPARE(icon("ALFA"), TfrmInicial::kIconConnected);
    {
        SideConnection side(m_fixture->database().filePath());
        QVERIFY(side.isOpen());
        QCOMPARE(side.exec(QStringLiteral("create trigger recusa before update on estacoes "
                                          "begin select raise(abort, 'gravacao recusada'); end")),
            QString());
    }

    focus("ALFA");
    m_console->PmCapturarMacClick();
    QTRY_COMPARE(alfa->received(), QByteArray("CAPMAC"));
    alfa->send("MAC001122334455");
    QVERIFY(alfa->waitForWritten());
    QTRY_COMPARE(MessageBox::shown().size(), 1);
    const MessageBox::Record box = MessageBox::shown().first();
    QCOMPARE(box.kind, MessageBox::Kind::Error);
    QVERIFY2(box.text.contains(QStringLiteral("gravacao recusada")), qPrintable(box.text));
    // Not reloaded: the agent stays connected and its row marked, and there is no success box.
    QCOMPARE(icon("ALFA"), TfrmInicial::kIconConnected);
    QVERIFY(alfa->isConnected());
    QCOMPARE(m_console->serverSocket()->connections().size(), 1);
    QCOMPARE(storedMac("ALFA"), QString());
}

void TstConsoleAgentLink::replyForAStationNoLongerThere()
{
    openConsole(QStringLiteral("IP"));
    LoopbackClient* alfa = connectAgent(QStringLiteral("127.0.0.2"));
    QVERIFY(alfa);
    QTRY_COMPARE(icon("ALFA"), TfrmInicial::kIconConnected);
    focus("ALFA");
    m_console->PmCapturarMacClick();
    QTRY_COMPARE(alfa->received(), QByteArray("CAPMAC"));

    // Renamed behind the console's back before the answer comes: the address still goes to
    // the row it was asked of, which is known by its key.
    {
        SideConnection side(m_fixture->database().filePath());
        QCOMPARE(side.exec(QStringLiteral("update estacoes set NOME = ? where NOME = ?"),
                     { QStringLiteral("ALFA-NOVA"), QStringLiteral("ALFA") }),
            QString());
    }
    QSignalSpy replies(m_console->serverSocket(), &AgentServer::macReply);
    alfa->send("MAC001122334455");
    QVERIFY(alfa->waitForWritten());
    QVERIFY(replies.wait(5000));
    QCoreApplication::processEvents();
    QCOMPARE(plainBoxes().size(), 1);
    QCOMPARE(plainBoxes().first().text, QStringLiteral("Mac cadastrado com sucesso - ALFA-NOVA"));
    QCOMPARE(storedMac("ALFA-NOVA"), QStringLiteral("001122334455"));
}

void TstConsoleAgentLink::reloadDropsAgentsSilently()
{
    openConsole(QStringLiteral("HOST"));
    std::vector<LoopbackClient*> agents;
    for (const Registered& station : kStations) {
        agents.push_back(connectAgent(QString::fromLatin1(station.ip)));
        QVERIFY(agents.back());
        QTRY_COMPARE(icon(QString::fromLatin1(station.nome)), TfrmInicial::kIconConnected);
    }
    focus("ALFA");

    m_console->ListaEstacoes();
    QVERIFY(m_console->serverSocket()->isListening());
    QVERIFY(m_console->serverSocket()->connections().isEmpty());
    for (LoopbackClient* agent : agents)
        QTRY_VERIFY(!agent->isConnected());
    QCoreApplication::processEvents();
    QVERIFY(logLines(QStringLiteral("Desconectado - ")).isEmpty());
    for (const Registered& station : kStations)
        QCOMPARE(icon(QString::fromLatin1(station.nome)), TfrmInicial::kIconNoAgent);
    QCOMPARE(m_console->focusedRow(), -1);

    for (LoopbackClient* agent : agents)
        QVERIFY(connectAgent(agent->source()));
    QTRY_COMPARE(logLines(QStringLiteral("Conectado - ")).size(), 6);
    for (const Registered& station : kStations)
        QCOMPARE(icon(QString::fromLatin1(station.nome)), TfrmInicial::kIconConnected);
    QVERIFY(MessageBox::shown().isEmpty());
}

void TstConsoleAgentLink::portAlreadyTaken()
{
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress(QHostAddress::LocalHost), 0));
    const quint16 port = other.serverPort();

    StationStore().saveTipoConex(QStringLiteral("IP"));
    m_fixture->options.agentPort = port;
    const QString text = m_fixture->open();
    m_console = &m_fixture->console();
    QVERIFY2(text.startsWith(QStringLiteral("Windows socket error: ")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("(98), on API 'bind'")), qPrintable(text));
    QVERIFY(!m_console->serverSocket()->isListening());
    // Listed all the same, so "Ligar" is within reach without the listener.
    QCOMPARE(m_console->rowCount(), 3);

    other.close();
    m_console->ListaEstacoes();
    QVERIFY(m_console->serverSocket()->isListening());
    QCOMPARE(m_console->serverSocket()->serverPort(), port);
    QCOMPARE(m_console->rowCount(), 3);
    QVERIFY(connectAgent(QStringLiteral("127.0.0.3")));
    QTRY_COMPARE(icon("BETA"), TfrmInicial::kIconConnected);
}

void TstConsoleAgentLink::hangingLookupKeepsTheConsoleResponsive()
{
    // A station without a Host text: a connection whose name is not known yet must not pass
    // for a peer without a name.
    Station unnamed;
    unnamed.nome = QStringLiteral("SEMHOST");
    unnamed.ip = QStringLiteral("127.0.0.6");
    StationStore().insertStation(unnamed);
    m_fixture->resolver().setMode(FakeResolver::Mode::Holding);
    openConsole(QStringLiteral("HOST"));
    bool timerRan = false;
    QTimer::singleShot(50, m_console, [&timerRan] { timerRan = true; });

    LoopbackClient* alfa = connectAgent(QStringLiteral("127.0.0.2"));
    QVERIFY(alfa);
    QTRY_COMPARE(m_fixture->resolver().heldCount(), 1);
    QTRY_VERIFY(timerRan);
    QCOMPARE(icon("ALFA"), TfrmInicial::kIconNoAgent);
    QCOMPARE(icon("SEMHOST"), TfrmInicial::kIconNoAgent);
    focus("SEMHOST");
    m_console->PmReiniciarClick();
    QCOMPARE(plainBoxes().size(), 1);

    // Gone before its name came: under HOST the disconnect belongs to no row.
    alfa->closeGracefully();
    QTRY_VERIFY(m_console->serverSocket()->connections().isEmpty());
    QVERIFY(logLines(QStringLiteral("Desconectado - ")).isEmpty());
    QVERIFY(alfa->received().isEmpty());

    // The operator switches to IP; the agent's next connect is matched at once.
    setTipoConex(QStringLiteral("IP"));
    alfa = connectAgent(QStringLiteral("127.0.0.2"));
    QVERIFY(alfa);
    QTRY_COMPARE(icon("ALFA"), TfrmInicial::kIconConnected);
    const QStringList connected = logLines(QStringLiteral("Conectado - "));
    QCOMPARE(connected.size(), 1);
    QVERIFY(connected.first().endsWith(QStringLiteral(" - (IP) - 127.0.0.2")));
    focus("ALFA");
    m_console->PmReiniciarClick();
    QTRY_COMPARE(alfa->received(), QByteArray("REINICIAR"));

    // A name that comes in for the connection that has gone marks nothing twice or late.
    m_fixture->resolver().release();
    QCoreApplication::processEvents();
    QCOMPARE(logLines(QStringLiteral("Conectado - ")).size(), 1);
    QCOMPARE(m_fixture->resolver().heldCount(), 0);
}

QTEST_MAIN(TstConsoleAgentLink)
#include "tst_consoleagentlink.moc"
