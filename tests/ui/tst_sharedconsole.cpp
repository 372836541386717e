// SPDX-License-Identifier: GPL-3.0-or-later
// A console on a register shared through a PostgreSQL server, with a second console played by the test on a
// connection of its own: changes, agents and commands go both ways.

#include "ConsoleFixture.h"

#include "core/CoreError.h"
#include "core/Protocol.h"
#include "data/CommandRelay.h"
#include "data/ConnInfo.h"
#include "data/ConsolePresence.h"
#include "data/Database.h"
#include "data/RegisterNotifier.h"
#include "data/StationRegister.h"
#include "data/StationStore.h"
#include "service/ConsoleService.h"
#include "service/ConsoleSharing.h"
#include "support/ManualWakeClock.h"
#include "support/PostgresServer.h"
#include "ui/MessageBox.h"
#include "ui/TfrmEstacoes.h"
#include "ui/TfrmInicial.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUdpSocket>

namespace {

const QString kOther = QStringLiteral("outro-console");
// Waits for a state that only has to come; the live changes' own second is waited for as such.
constexpr int kEventuallyMs = 10000;
const QString kOtherName = QStringLiteral("PREDIO-B");

} // namespace

class TstSharedConsole : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void changeElsewhereShowsWithinASecondAndKeepsTheAgents();
    void registerWindowFollowsAnotherConsole();
    void agentsHereAndElsewhereAreShownAndPublished();
    void commandForAnAgentElsewhereGoesThroughItsConsole_data();
    void commandForAnAgentElsewhereGoesThroughItsConsole();
    void commandFromAnotherConsoleIsCarriedOutHere();
    void selectionReachesAgentsHereAndElsewhere();
    void selectionForASilentConsoleIsOneWait_data();
    void selectionForASilentConsoleIsOneWait();
    void ligarGoesToTheConsoleWhoseLanHoldsTheStation();
    void ligarOnASelectionGoesToEachStationsConsole();
    void serverRestartedUnderTheConsole();

private:
    // The other console's side: a connection of its own, entered in the register.
    QSqlDatabase other() const { return QSqlDatabase::database(QStringLiteral("outro"), false); }
    void openOther();
    // The other console's side of routed commands: each one posted to it is taken, kept in taken
    // and answered as sent.
    bool sendAtOther(RegisterNotifier& atOther, QVector<RoutedCommand>& taken);

    std::unique_ptr<ConsoleFixture> m_fixture;
};

void TstSharedConsole::initTestCase()
{
    const QString reason = PostgresServer::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    qputenv(TempDatabase::kEngineVariable, "postgresql");
    QVERIFY2(PostgresServer::shared().isRunning(), qPrintable(PostgresServer::shared().error()));
}

void TstSharedConsole::openOther()
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("outro"));
    ConnInfo::parse(m_fixture->database().connInfo()).applyTo(db);
    QVERIFY(db.open());
    ConsolePresence(db, kOther).announce(kOtherName, { QStringLiteral("10.77.0.0/24") });
}

bool TstSharedConsole::sendAtOther(RegisterNotifier& atOther, QVector<RoutedCommand>& taken)
{
    if (!atOther.attach(other()))
        return false;
    connect(&atOther, &RegisterNotifier::commandPosted, this, [this, &taken](const QString&) {
        const CommandRelay relay(other(), kOther);
        for (const RoutedCommand& c : relay.takePending()) {
            taken.append(c);
            relay.answer(c.id, QString::fromLatin1(CommandRelay::kSent));
        }
    });
    return true;
}

void TstSharedConsole::init()
{
    m_fixture = std::make_unique<ConsoleFixture>();
    QVERIFY2(m_fixture->database().isValid(), qPrintable(m_fixture->database().error()));
    MessageBox::clearShown();
}

void TstSharedConsole::cleanup()
{
    m_fixture.reset();
    if (QSqlDatabase::contains(QStringLiteral("outro"))) {
        QSqlDatabase::database(QStringLiteral("outro"), false).close();
        QSqlDatabase::removeDatabase(QStringLiteral("outro"));
    }
}

void TstSharedConsole::changeElsewhereShowsWithinASecondAndKeepsTheAgents()
{
    m_fixture->addStation("SALA01", "127.0.0.31");
    QCOMPARE(m_fixture->open(), QString());
    QVERIFY(m_fixture->console().sharing());
    openOther();
    LoopbackClient* agent = m_fixture->connectAgent("127.0.0.31");
    QVERIFY(agent);
    QVERIFY(QTest::qWaitFor(
        [&] { return m_fixture->icon("SALA01") == TfrmInicial::kIconConnected; }, kEventuallyMs));

    // A station added, then changed, at the other console.
    QElapsedTimer timer;
    timer.start();
    const int cod
        = StationStore(other()).insertStation({ 0, "SALA02", "sala02", "127.0.0.32", "", "N", "", "" });
    QVERIFY(QTest::qWaitFor([&] { return m_fixture->row("SALA02") >= 0; }, 1000));
    StationStore(other()).updateMacByName("SALA02", "00AA00000032");
    QVERIFY(QTest::qWaitFor(
        [&] { return m_fixture->listedRows().contains("SALA02|sala02|127.0.0.32|00AA00000032"); }, 1000));
    StationStore(other()).setDeleted(cod, true);
    QVERIFY(QTest::qWaitFor([&] { return m_fixture->row("SALA02") < 0; }, 1000));
    QVERIFY(timer.elapsed() < 3000);
    StationStore(other()).saveTipoConex("HOST");
    QVERIFY(QTest::qWaitFor(
        [&] { return m_fixture->console().lbTipoConex()->text() == QStringLiteral("HOST"); }, 1000));
    StationStore(other()).saveTipoConex("IP");
    QVERIFY(QTest::qWaitFor(
        [&] { return m_fixture->console().lbTipoConex()->text() == QStringLiteral("IP"); }, 1000));

    // None of that dropped the agent connected here.
    QVERIFY(agent->isConnected());
    QVERIFY(!agent->wasClosedByServer());
    QVERIFY(QTest::qWaitFor(
        [&] { return m_fixture->icon("SALA01") == TfrmInicial::kIconConnected; }, kEventuallyMs));
    QCOMPARE(m_fixture->logLines(QStringLiteral("Desconectado")), QStringList());
    QCOMPARE(ConsoleFixture::shownTexts(), QString());
}

void TstSharedConsole::registerWindowFollowsAnotherConsole()
{
    m_fixture->addStation("SALA01", "127.0.0.41");
    QCOMPARE(m_fixture->open(), QString());
    openOther();
    TfrmEstacoes window(m_fixture->console().stationRegister(), &m_fixture->console());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The other console writes through a register of its own on its own connection.
    StationRegister elsewhere(other());
    auto gridRows = [&] {
        QStringList rows;
        QSqlTableModel* model = window.QueryEstacoes();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QSqlRecord record = model->record(row);
            rows << record.value("NOME").toString() + QLatin1Char('|') + record.value("HOST").toString();
        }
        return rows;
    };
    auto rowOf
        = [&](const QString& nome) { return int(gridRows().indexOf(QRegularExpression(nome + "\\|.*"))); };

    Station station { 0, "SALA02", "sala02", "127.0.0.42", "00AA00000042", "N", "", "" };
    station.cod = elsewhere.insertStation(station);
    QVERIFY2(QTest::qWaitFor([&] { return gridRows().contains("SALA02|sala02"); }, 1000),
        qPrintable(gridRows().join(' ')));
    station.host = "sala02-b";
    elsewhere.updateStation(station.cod, station);
    QVERIFY2(QTest::qWaitFor([&] { return gridRows().contains("SALA02|sala02-b"); }, 1000),
        qPrintable(gridRows().join(' ')));

    // Loaded here and being changed while the other console deletes it.
    QTableView* grid = window.gridEstacoes();
    grid->setCurrentIndex(window.QueryEstacoes()->index(rowOf("SALA02"), 1));
    window.btEditarClick();
    QCOMPARE(window.OperacaoAtual(), QStringLiteral("ALTERAR"));
    auto* ip = window.findChild<QLineEdit*>("edIP");
    ip->selectAll();
    QTest::keyClicks(ip, "127.0.0.49");
    elsewhere.setDeleted(station.cod, true);
    QVERIFY2(QTest::qWaitFor([&] { return rowOf("SALA02") < 0; }, 1000), qPrintable(gridRows().join(' ')));
    QCOMPARE(ip->text(), QStringLiteral("127.0.0.49"));

    MessageBox::clearShown();
    MessageBox::setTestMode(true, MessageBox::Answer::Yes);
    window.btConfirmarOpClick();
    QCOMPARE(MessageBox::shown().last().text,
        QStringLiteral("A estação SALA02 foi alterada ou excluída em outro console; nada foi gravado."));
    QVERIFY2(!ConsoleFixture::shownTexts().contains("sucesso"), qPrintable(ConsoleFixture::shownTexts()));
    const QVector<Station> deleted = StationStore(other()).deletedStations();
    QCOMPARE(deleted.size(), 1);
    QCOMPARE((QStringList { deleted[0].nome, deleted[0].host, deleted[0].ip, deleted[0].del }),
        (QStringList { "SALA02", "sala02-b", "127.0.0.42", "S" }));
    QCOMPARE(m_fixture->listedRows(), QStringList { "SALA01|sala01|127.0.0.41|" });
    QCOMPARE(gridRows(), QStringList { "SALA01|sala01" });
}

void TstSharedConsole::agentsHereAndElsewhereAreShownAndPublished()
{
    const int here = m_fixture->addStation("SALA01", "127.0.0.33");
    const int elsewhere = m_fixture->addStation("SALA02", "127.0.0.34");
    QCOMPARE(m_fixture->open(), QString());
    openOther();
    const QString id = m_fixture->console().sharing()->consoleId();
    const ConsolePresence otherPresence(other(), kOther);

    LoopbackClient* agent = m_fixture->connectAgent("127.0.0.33");
    QVERIFY(agent);
    QVERIFY(QTest::qWaitFor([&] { return otherPresence.agentHolders().value(here) == id; }, kEventuallyMs));

    otherPresence.setAgent(elsewhere, true);
    QVERIFY(QTest::qWaitFor(
        [&] { return m_fixture->icon("SALA02") == TfrmInicial::kIconElsewhere; }, kEventuallyMs));
    QCOMPARE(m_fixture->icon("SALA01"), TfrmInicial::kIconConnected);
    QCOMPARE(m_fixture->console().sharing()->holderElsewhere(elsewhere), kOther);

    otherPresence.setAgent(elsewhere, false);
    QVERIFY(QTest::qWaitFor(
        [&] { return m_fixture->icon("SALA02") == TfrmInicial::kIconNoAgent; }, kEventuallyMs));
    agent->closeGracefully();
    QVERIFY(QTest::qWaitFor([&] { return !otherPresence.agentHolders().contains(here); }, kEventuallyMs));

    // A console that ends takes its entry with it.
    m_fixture->connectAgent("127.0.0.33");
    QVERIFY(QTest::qWaitFor([&] { return otherPresence.agentHolders().contains(here); }, kEventuallyMs));
    m_fixture.reset();
    QVERIFY(otherPresence.agentHolders().isEmpty());
    QVERIFY(!otherPresence.liveConsoles().contains(id));
}

void TstSharedConsole::commandForAnAgentElsewhereGoesThroughItsConsole_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("answer"); // empty: the other console never answers
    QTest::addColumn<QString>("log"); // a line of this console's log, or empty
    QTest::addColumn<QString>("box"); // the box this operator sees, or empty
    QTest::newRow("reiniciar sent") << "Reiniciar" << CommandRelay::kSent << "Reiniciar Estação - "
                                    << "";
    QTest::newRow("desligar sent") << "Desligar" << CommandRelay::kSent << "Desligar Estação - "
                                   << "";
    QTest::newRow("no agent there either")
        << "Reiniciar" << CommandRelay::kNoAgent << "" << TfrmInicial::kMaquinaDesligada;
    QTest::newRow("mac stored") << "Capturar" << CommandRelay::kMacStored << "Capturar Mac Adress - "
                                << TfrmInicial::kMacCadastrado + " - SALA02";
    QTest::newRow("refused") << "Desligar" << CommandRelay::kRefused << ""
                             << TfrmInicial::failedText(kOtherName, "motivo");
    QTest::newRow("no answer") << "Reiniciar"
                               << ""
                               << "" << TfrmInicial::timedOutText(kOtherName);
}

void TstSharedConsole::commandForAnAgentElsewhereGoesThroughItsConsole()
{
    QFETCH(QString, command);
    QFETCH(QString, answer);
    QFETCH(QString, log);
    QFETCH(QString, box);
    const int cod = m_fixture->addStation("SALA02", "127.0.0.35");
    QCOMPARE(m_fixture->open(), QString());
    openOther();
    ConsolePresence(other(), kOther).setAgent(cod, true);
    QVERIFY(QTest::qWaitFor(
        [&] { return m_fixture->icon("SALA02") == TfrmInicial::kIconElsewhere; }, kEventuallyMs));

    // The other console: takes what is posted for it and answers as the row says.
    RegisterNotifier atOther;
    QVERIFY(atOther.attach(other()));
    QVector<RoutedCommand> taken;
    connect(&atOther, &RegisterNotifier::commandPosted, this, [&](const QString& console) {
        if (console != kOther || answer.isEmpty())
            return;
        const CommandRelay relay(other(), kOther);
        for (const RoutedCommand& c : relay.takePending()) {
            taken.append(c);
            relay.answer(
                c.id, answer, answer == CommandRelay::kRefused ? QStringLiteral("motivo") : QString());
        }
    });

    m_fixture->focus("SALA02");
    QSignalSpy finished(m_fixture->console().service(), &ConsoleService::commandFinished);
    QElapsedTimer timer;
    timer.start();
    if (command == "Reiniciar")
        m_fixture->console().PmReiniciarClick();
    else if (command == "Desligar")
        m_fixture->console().PmDesligarClick();
    else
        m_fixture->console().PmCapturarMacClick();
    // Nothing waits in the click: the answer, or the end of the wait, comes from the event loop.
    QVERIFY(finished.isEmpty());
    QVERIFY(finished.wait(kEventuallyMs));

    QCOMPARE(ConsoleFixture::shownTexts(), box);
    if (answer.isEmpty()) {
        QVERIFY(timer.elapsed() >= CommandRelay::kAnswerTimeoutMs - 100);
        // Given up: the other console, coming late, finds nothing to carry out.
        QVERIFY(CommandRelay(other(), kOther).takePending().isEmpty());
    } else {
        QVERIFY(timer.elapsed() < CommandRelay::kAnswerTimeoutMs);
        QCOMPARE(taken.size(), 1);
        QCOMPARE(taken.at(0).cod, cod);
        QCOMPARE(taken.at(0).origem, m_fixture->console().sharing()->consoleId());
        const char* word = command == "Reiniciar" ? Protocol::kReiniciar
            : command == "Desligar"               ? Protocol::kDesligar
                                                  : Protocol::kCapMac;
        QCOMPARE(taken.at(0).comando, QString::fromLatin1(word));
    }
    const QStringList lines = m_fixture->logLines(log.isEmpty() ? QStringLiteral("\x01") : log);
    QCOMPARE(lines.size(), log.isEmpty() ? 0 : 1);
    if (!log.isEmpty())
        QVERIFY2(lines.at(0).endsWith(QStringLiteral(" - SALA02 (pelo console %1)").arg(kOtherName)),
            qPrintable(lines.at(0)));
}

void TstSharedConsole::commandFromAnotherConsoleIsCarriedOutHere()
{
    const int sala01 = m_fixture->addStation("SALA01", "127.0.0.36");
    const int sala02 = m_fixture->addStation("SALA02", "127.0.0.37");
    const int sala03 = m_fixture->addStation("SALA03", "127.0.0.41", "00AA00000041");
    QCOMPARE(m_fixture->open(), QString());
    openOther();
    LoopbackClient* agent = m_fixture->connectAgent("127.0.0.36");
    QVERIFY(agent);
    QVERIFY(QTest::qWaitFor(
        [&] { return m_fixture->icon("SALA01") == TfrmInicial::kIconConnected; }, kEventuallyMs));
    const QString id = m_fixture->console().sharing()->consoleId();
    const CommandRelay asker(other(), kOther);
    const ConsolePresence askerPresence(other(), kOther);
    auto answerOf = [&](qint64 command) {
        std::optional<RoutedCommand> result;
        // Whether it came is read from result below.
        static_cast<void>(QTest::qWaitFor(
            [&] {
                result = asker.find(command);
                return result && CommandRelay::isAnswer(result->estado);
            },
            CommandRelay::kAnswerTimeoutMs));
        return result ? result->estado : QString();
    };

    // The asker stays alive the while: a command of a console gone silent is never carried out.
    QVERIFY(askerPresence.heartbeat());
    qint64 command = asker.post(id, sala01, QString::fromLatin1(Protocol::kReiniciar));
    QCOMPARE(answerOf(command), QString::fromLatin1(CommandRelay::kSent));
    QVERIFY(agent->waitForContains(Protocol::bytes(Protocol::kReiniciar)));
    const QStringList lines = m_fixture->logLines(QStringLiteral("Reiniciar Estação - "));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.at(0).endsWith(QStringLiteral(" - SALA01 (pedido pelo console %1)").arg(kOtherName)),
        qPrintable(lines.at(0)));

    QVERIFY(askerPresence.heartbeat());
    command = asker.post(id, sala02, QString::fromLatin1(Protocol::kDesligar));
    QCOMPARE(answerOf(command), QString::fromLatin1(CommandRelay::kNoAgent));

    // Ligar as this console's own, on its LAN (loopback here), with the asker in the log line.
    QVERIFY(askerPresence.heartbeat());
    command = asker.post(id, sala03, QString::fromLatin1(Protocol::kLigar));
    QCOMPARE(answerOf(command), QString::fromLatin1(CommandRelay::kSent));
    const QStringList woken = m_fixture->logLines(QStringLiteral("Ligar Estação - "));
    QCOMPARE(woken.size(), 1);
    QVERIFY2(woken.at(0).endsWith(QStringLiteral(" - SALA03 (pedido pelo console %1)").arg(kOtherName)),
        qPrintable(woken.at(0)));
    QVERIFY(askerPresence.heartbeat());
    command = asker.post(id, sala02, QString::fromLatin1(Protocol::kLigar));
    QCOMPARE(answerOf(command), QString::fromLatin1(CommandRelay::kRefused));

    // A MAC captured for the other console: stored, answered, and no box here.
    agent->clearReceived();
    QVERIFY(askerPresence.heartbeat());
    command = asker.post(id, sala01, QString::fromLatin1(Protocol::kCapMac));
    QVERIFY(agent->waitForContains(Protocol::bytes(Protocol::kCapMac)));
    agent->send(QByteArray(Protocol::kMacTag) + "00AA00000036");
    QCOMPARE(answerOf(command), QString::fromLatin1(CommandRelay::kMacStored));
    QCOMPARE(asker.find(command)->resposta.left(12), QStringLiteral("00AA00000036"));
    QVERIFY(StationStore(other()).activeStations().at(0).macAdress.startsWith("00AA00000036"));
    QCOMPARE(ConsoleFixture::shownTexts(), QString());

    // No agent reply: answered as failed within the asker's wait, and the capture's own end later
    // shows nothing here either.
    QVERIFY(agent->isConnected());
    agent->clearReceived();
    QVERIFY(askerPresence.heartbeat());
    command = asker.post(id, sala01, QString::fromLatin1(Protocol::kCapMac));
    QCOMPARE(answerOf(command), QString::fromLatin1(CommandRelay::kFailed));
    QTest::qWait(int(ConsoleFixture::kMacReplyTimeoutMs));
    QCOMPARE(ConsoleFixture::shownTexts(), QString());
}

void TstSharedConsole::selectionReachesAgentsHereAndElsewhere()
{
    m_fixture->addStation("AQUI", "127.0.0.51");
    const int la = m_fixture->addStation("LA", "127.0.0.52");
    m_fixture->addStation("NENHUM", "127.0.0.53");
    QCOMPARE(m_fixture->open(), QString());
    openOther();
    ConsolePresence(other(), kOther).setAgent(la, true);
    LoopbackClient* agent = m_fixture->connectAgent("127.0.0.51");
    QVERIFY(agent);
    QVERIFY(QTest::qWaitFor(
        [&] { return m_fixture->icon("AQUI") == TfrmInicial::kIconConnected; }, kEventuallyMs));
    QVERIFY(
        QTest::qWaitFor([&] { return m_fixture->icon("LA") == TfrmInicial::kIconElsewhere; }, kEventuallyMs));
    RegisterNotifier atOther;
    QVector<RoutedCommand> taken;
    QVERIFY(sendAtOther(atOther, taken));

    QTreeView* list = m_fixture->console().listEstacoes();
    list->clearSelection();
    for (const char* nome : { "AQUI", "LA", "NENHUM" })
        m_fixture->highlight(QString::fromLatin1(nome));
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    QSignalSpy finished(m_fixture->console().service(), &ConsoleService::commandFinished);
    m_fixture->console().PmDesligarClick();
    QVERIFY(!finished.isEmpty() || finished.wait(kEventuallyMs));

    QVERIFY(agent->waitForContains(Protocol::bytes(Protocol::kDesligar)));
    QCOMPARE(taken.size(), 1);
    QCOMPARE(taken.at(0).cod, la);
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QVERIFY(!shown.isEmpty());
    QVERIFY2(shown.last().text.startsWith(
                 QStringLiteral("3 estações: 2 comandos enviados, 1 sem agente conectado: NENHUM")),
        qPrintable(shown.last().text));
    const QStringList lines = m_fixture->logLines(QStringLiteral("Desligar Estação - "));
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(1).endsWith(QStringLiteral(" - LA (pelo console %1)").arg(kOtherName)));
}

void TstSharedConsole::selectionForASilentConsoleIsOneWait_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("Reiniciar") << "Reiniciar";
    QTest::newRow("Ligar") << "Ligar";
}

// Six stations the other console holds (their agents, or its LAN), and it never answers: the six commands
// go out in one go and are awaited together, the window's event loop runs all along and takes input, and
// the summary names the console.
void TstSharedConsole::selectionForASilentConsoleIsOneWait()
{
    QFETCH(QString, command);
    constexpr int kStations = 6;
    QList<int> cods;
    for (int i = 1; i <= kStations; ++i)
        cods << m_fixture->addStation(QStringLiteral("LA%1").arg(i), QStringLiteral("10.77.0.%1").arg(i),
            QStringLiteral("00AA000000%1").arg(70 + i));
    QCOMPARE(m_fixture->open(), QString());
    openOther();
    // Stations to wake are off, their agents nowhere (one that is on is not woken at all): the other
    // console holds them by its LAN.
    if (command != "Ligar") {
        for (int cod : std::as_const(cods))
            ConsolePresence(other(), kOther).setAgent(cod, true);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return m_fixture->icon(QStringLiteral("LA%1").arg(kStations)) == TfrmInicial::kIconElsewhere;
            },
            kEventuallyMs));
    }

    QTreeView* list = m_fixture->console().listEstacoes();
    list->clearSelection();
    for (int i = 1; i <= kStations; ++i)
        m_fixture->highlight(QStringLiteral("LA%1").arg(i));
    // The event loop's turns, stamped: the longest gap between two is the longest the window stood still.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTurn = 0;
    qint64 longestStall = 0;
    QTimer probe;
    probe.setInterval(5);
    connect(&probe, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        longestStall = std::max(longestStall, now - lastTurn);
        lastTurn = now;
    });
    // A key press posted while the commands wait reaches the list before they end.
    struct KeyCounter : QObject
    {
        int presses = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::KeyPress)
                ++presses;
            return false;
        }
    } keys;
    list->installEventFilter(&keys);
    QSignalSpy finished(m_fixture->console().service(), &ConsoleService::commandFinished);

    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    lastTurn = clock.elapsed();
    probe.start();
    const qint64 clicked = clock.elapsed();
    if (command == "Ligar")
        m_fixture->console().PmLigarClick();
    else
        m_fixture->console().PmReiniciarClick();
    const qint64 returned = clock.elapsed();
    QVERIFY(finished.isEmpty());
    // All six are in the register, waiting for the other console, before the first wait is over.
    QSqlQuery pending(other());
    QVERIFY(pending.exec(QStringLiteral("select count(*) from comandos where estado = 'PENDENTE'")));
    QVERIFY(pending.next());
    QCOMPARE(pending.value(0).toInt(), kStations);
    QCoreApplication::postEvent(list, new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
    int pressedBeforeEnd = -1;
    connect(m_fixture->console().service(), &ConsoleService::commandFinished, this,
        [&] { pressedBeforeEnd = keys.presses; });
    QVERIFY(finished.wait(kEventuallyMs));
    const qint64 ended = clock.elapsed();
    probe.stop();
    list->removeEventFilter(&keys);

    const QString summary = MessageBox::shown().isEmpty() ? QString() : MessageBox::shown().last().text;
    QCOMPARE(summary,
        QStringLiteral("6 estações: 0 %1, console %2 não respondeu: 6 estações.")
            .arg(
                command == "Ligar" ? QStringLiteral("pacotes enviados") : QStringLiteral("comandos enviados"),
                kOtherName));
    QCOMPARE(finished.first().at(1).value<QList<StationOutcome>>().size(), kStations);
    QCOMPARE(pressedBeforeEnd, 1);
    // One wait for all: the click hands the commands over and returns; they end together, after the
    // answer time once, not six times.
    const QString times = QStringLiteral("click %1 ms, all ended after %2 ms, longest stall %3 ms")
                              .arg(returned - clicked)
                              .arg(ended - clicked)
                              .arg(longestStall);
    QVERIFY2(returned - clicked < CommandRelay::kAnswerTimeoutMs / 2, qPrintable(times));
    QVERIFY2(ended - clicked >= CommandRelay::kAnswerTimeoutMs - 100, qPrintable(times));
    QVERIFY2(ended - clicked < 2 * CommandRelay::kAnswerTimeoutMs, qPrintable(times));
    QVERIFY2(longestStall < CommandRelay::kAnswerTimeoutMs / 2, qPrintable(times));
    // Given up, every one: the other console, coming late, finds nothing to carry out.
    QVERIFY(CommandRelay(other(), kOther).takePending().isEmpty());
}

void TstSharedConsole::ligarGoesToTheConsoleWhoseLanHoldsTheStation()
{
    const int cod = m_fixture->addStation("REMOTA", "10.77.0.5", "00AA00000077");
    const auto clock = std::make_shared<ManualWakeClock>();
    m_fixture->options.wakeClock = clock;
    QCOMPARE(m_fixture->open(), QString());
    openOther();
    QCOMPARE(m_fixture->console().sharing()->consoleForAddress("10.77.0.5"), kOther);
    QCOMPARE(m_fixture->console().sharing()->consoleForAddress("10.78.0.5"), QString());
    RegisterNotifier atOther;
    QVector<RoutedCommand> taken;
    QVERIFY(sendAtOther(atOther, taken));
    m_fixture->focus("REMOTA");
    QSignalSpy finished(m_fixture->console().service(), &ConsoleService::commandFinished);
    m_fixture->console().PmLigarClick();
    QVERIFY(!finished.isEmpty() || finished.wait(kEventuallyMs));
    QCOMPARE(ConsoleFixture::shownTexts(), QString());
    QCOMPARE(taken.size(), 1);
    QCOMPARE(taken.at(0).cod, cod);
    QCOMPARE(taken.at(0).comando, QString::fromLatin1(Protocol::kLigar));
    const QStringList lines = m_fixture->logLines(QStringLiteral("Ligar Estação - "));
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.at(0).endsWith(QStringLiteral(" - REMOTA (pelo console %1)").arg(kOtherName)));

    // Still off at 30 s: handed to the other console again; its agent appearing there ends the wait here.
    QSignalSpy verified(m_fixture->console().service(), &ConsoleService::wakeVerified);
    clock->advance(30000);
    QTRY_COMPARE_WITH_TIMEOUT(taken.size(), 2, kEventuallyMs);
    QCOMPARE(taken.at(1).comando, QString::fromLatin1(Protocol::kLigar));
    clock->advance(4000);
    ConsolePresence(other(), kOther).setAgent(cod, true);
    QVERIFY(verified.wait(kEventuallyMs));
    const QList<StationOutcome> outcomes = verified.first().at(1).value<QList<StationOutcome>>();
    QCOMPARE(outcomes.size(), 1);
    QCOMPARE(outcomes.first().result, StationOutcome::Result::CameUp);
    QCOMPARE(outcomes.first().seconds, 34);
    QVERIFY(m_fixture->logLines(QStringLiteral("Ligar Estação - "))
                .last()
                .endsWith(QStringLiteral(" - REMOTA - ligou em 34 s")));
}

// A selection: the station on the other console's LAN is handed to it, the one on this
// console's LAN is woken from here, and the summary counts both.
void TstSharedConsole::ligarOnASelectionGoesToEachStationsConsole()
{
    const int remota = m_fixture->addStation("REMOTA", "10.77.0.5", "00AA00000077");
    m_fixture->addStation("LOCAL", "127.0.0.61", "00AA00000061");
    m_fixture->addStation("SEMMAC", "10.77.0.6");
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    m_fixture->options.wolPort = receiver.localPort();
    QCOMPARE(m_fixture->open(), QString());
    openOther();
    RegisterNotifier atOther;
    QVector<RoutedCommand> taken;
    QVERIFY(sendAtOther(atOther, taken));

    QTreeView* list = m_fixture->console().listEstacoes();
    list->clearSelection();
    for (const char* nome : { "REMOTA", "LOCAL", "SEMMAC" })
        m_fixture->highlight(QString::fromLatin1(nome));
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    QSignalSpy finished(m_fixture->console().service(), &ConsoleService::commandFinished);
    m_fixture->console().PmLigarClick();
    QVERIFY(!finished.isEmpty() || finished.wait(kEventuallyMs));

    QCOMPARE(taken.size(), 1);
    QCOMPARE(taken.at(0).cod, remota);
    QCOMPARE(taken.at(0).comando, QString::fromLatin1(Protocol::kLigar));
    QVERIFY(receiver.hasPendingDatagrams() || receiver.waitForReadyRead(5000));
    QCOMPARE(receiver.receiveDatagram().data().size(), 116);
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QVERIFY(!shown.isEmpty());
    QVERIFY2(shown.last().text.startsWith(
                 QStringLiteral("3 estações: 2 pacotes enviados, 1 sem MAC cadastrado: SEMMAC")),
        qPrintable(shown.last().text));
    const QStringList lines = m_fixture->logLines(QStringLiteral("Ligar Estação - "));
    // The local wake is written at once, the other console's when it answers.
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).endsWith(QStringLiteral(" - LOCAL")));
    QVERIFY(lines.at(1).endsWith(QStringLiteral(" - REMOTA (pelo console %1)").arg(kOtherName)));
}

void TstSharedConsole::serverRestartedUnderTheConsole()
{
    m_fixture->addStation("SALA01", "127.0.0.38");
    QCOMPARE(m_fixture->open(), QString());
    ConsoleSharing* sharing = m_fixture->console().sharing();
    QVERIFY(sharing->isConnected());
    PostgresServer& server = PostgresServer::shared();

    QVERIFY2(server.stop(true), qPrintable(server.error()));
    QVERIFY(QTest::qWaitFor([&] { return !sharing->isConnected(); }, kEventuallyMs));
    // The panel says so; the list keeps what it showed; a write fails with the driver's text and changes
    // nothing on screen.
    QCOMPARE(m_fixture->console().lbDirBanco()->text(), TfrmInicial::kServidorFora);
    QCOMPARE(m_fixture->listedRows(), QStringList { "SALA01|sala01|127.0.0.38|" });
    bool refused = false;
    try {
        m_fixture->console().stationRegister()->insertStation(
            { 0, "SALA03", "sala03", "127.0.0.40", "", "N", "", "" });
    } catch (const CoreError& error) {
        refused = error.text().startsWith(QStringLiteral("Sem conexão com o servidor do banco de dados"))
            && error.text().contains(QStringLiteral("Nada foi gravado"));
        QVERIFY2(refused, qPrintable(error.text()));
    }
    QVERIFY(refused);
    QCOMPARE(m_fixture->listedRows(), QStringList { "SALA01|sala01|127.0.0.38|" });

    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(QTest::qWaitFor([&] { return sharing->isConnected(); }, kEventuallyMs));
    QCOMPARE(m_fixture->console().lbDirBanco()->text(), m_fixture->console().databaseFolder());
    openOther();
    StationStore(other()).insertStation({ 0, "SALA02", "sala02", "127.0.0.39", "", "N", "", "" });
    QVERIFY(QTest::qWaitFor([&] { return m_fixture->row("SALA02") >= 0; }, 1000));
}

QTEST_MAIN(TstSharedConsole)
#include "tst_sharedconsole.moc"
