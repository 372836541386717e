// SPDX-License-Identifier: GPL-3.0-or-later
// A captured MAC address: stored only into the station it was asked of, only when it names one card no other
// station has, and every capture ends with a box of its own.

#include "ConsoleFixture.h"

#include "data/StationRegister.h"
#include "data/StationStore.h"
#include "net/AgentDirectory.h"
#include "net/AgentServer.h"
#include "service/ConsoleAgentLink.h"
#include "support/SideConnection.h"
#include "ui/MessageBox.h"
#include "ui/TfrmInicial.h"

#include <QTest>
#include <QTreeView>

namespace {

// A box that only has to come, some after the 3 s reply timeout: room for a busy machine.
constexpr int kWaitMs = 20000;

QString storedMacOf(int cod)
{
    StationStore store;
    QVector<Station> every = store.activeStations();
    every += store.deletedStations();
    for (const Station& station : every) {
        if (station.cod == cod)
            return station.macAdress;
    }
    return QStringLiteral("<no row>");
}

QStringList boxTexts()
{
    QStringList texts;
    for (const MessageBox::Record& record : MessageBox::shown())
        texts << record.text;
    return texts;
}

// Connects an agent from address for the row nome, waits for the row's mark, and asks that
// row's MAC as the operator does: the agent once the request reached it, or nullptr.
LoopbackClient* askedForMac(ConsoleFixture& fixture, const QString& nome, const QString& address)
{
    LoopbackClient* agent = fixture.connectAgent(address);
    if (!agent
        || !QTest::qWaitFor([&] { return fixture.icon(nome) == TfrmInicial::kIconConnected; }, kWaitMs))
        return nullptr;
    fixture.focus(nome);
    fixture.console().PmCapturarMacClick();
    return agent->waitForContains("CAPMAC") ? agent : nullptr;
}

} // namespace

class TstMacCapture : public QObject
{
    Q_OBJECT

private slots:
    void init() { MessageBox::clearShown(); }

    void unusableReplyKeepsTheStoredMac_data();
    void unusableReplyKeepsTheStoredMac();
    void macHeldByAnotherStationIsRefused_data();
    void macHeldByAnotherStationIsRefused();
    void storedIntoTheKeyAskedNotTheName();
    void rowGoneBeforeTheReply();
    void failedCaptureEndsVisibly_data();
    void failedCaptureEndsVisibly();
    void capturesInFlightEachEndOnTheirOwn();
    void listenerRestartEndsPendingCaptures();
};

void TstMacCapture::unusableReplyKeepsTheStoredMac_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("shown");
    QTest::newRow("all zero (our agent without an address)")
        << QByteArray("MAC000000000000") << "000000000000";
    QTest::newRow("all ones") << QByteArray("MACffffffffffff") << "FFFFFFFFFFFF";
    QTest::newRow("group address") << QByteArray("MAC01005E000001") << "01005E000001";
}

void TstMacCapture::unusableReplyKeepsTheStoredMac()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);
    ConsoleFixture fixture;
    const int sala = fixture.addStation(
        QStringLiteral("SALA01"), QStringLiteral("127.0.1.2"), QStringLiteral("001A2B3C4D5E"));
    QCOMPARE(fixture.open(), QString());
    LoopbackClient* agent = askedForMac(fixture, QStringLiteral("SALA01"), QStringLiteral("127.0.1.2"));
    QVERIFY(agent);
    agent->send(reply);
    QVERIFY(agent->waitForWritten());
    QTRY_COMPARE_WITH_TIMEOUT(MessageBox::shown().size(), 1, kWaitMs);

    const MessageBox::Record box = MessageBox::shown().first();
    QCOMPARE(box.kind, MessageBox::Kind::Warning);
    QCOMPARE(
        box.text, QStringLiteral("A estação SALA01 não informou um Mac Adress utilizável (%1).").arg(shown));
    QCOMPARE(storedMacOf(sala), QStringLiteral("001A2B3C4D5E"));
    QCOMPARE(fixture.text(QStringLiteral("SALA01"), TfrmInicial::ColMac), QStringLiteral("001A2B3C4D5E"));
    const QStringList lines = fixture.logLines(ConsoleAgentLink::kMacNaoGravado);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QStringLiteral(" - SALA01: ")), qPrintable(lines.first()));
    QVERIFY(agent->isConnected());
}

void TstMacCapture::macHeldByAnotherStationIsRefused_data()
{
    QTest::addColumn<QString>("heldAs");
    QTest::addColumn<bool>("holderDeleted");
    QTest::addColumn<QString>("named");
    QTest::newRow("active, same form") << "00AA00000003" << false << "SALA02";
    QTest::newRow("active, colons in lower case") << "00:aa:00:00:00:03" << false << "SALA02";
    QTest::newRow("deleted, dashes") << "00-AA-00-00-00-03" << true << "SALA02 (deletada)";
}

void TstMacCapture::macHeldByAnotherStationIsRefused()
{
    QFETCH(QString, heldAs);
    QFETCH(bool, holderDeleted);
    QFETCH(QString, named);
    ConsoleFixture fixture;
    const int sala01 = fixture.addStation(QStringLiteral("SALA01"), QStringLiteral("127.0.1.2"));
    const int sala02 = fixture.addStation(QStringLiteral("SALA02"), QStringLiteral("127.0.1.3"));
    {
        SideConnection side(fixture.database().filePath());
        QCOMPARE(side.exec(QStringLiteral("update estacoes set MACADRESS = ?, DEL = ? where COD = ?"),
                     { heldAs, holderDeleted ? QStringLiteral("S") : QStringLiteral("N"), sala02 }),
            QString());
    }
    QCOMPARE(fixture.open(), QString());
    LoopbackClient* agent = askedForMac(fixture, QStringLiteral("SALA01"), QStringLiteral("127.0.1.2"));
    QVERIFY(agent);
    agent->send("MAC00aa00000003");
    QVERIFY(agent->waitForWritten());
    QTRY_COMPARE_WITH_TIMEOUT(MessageBox::shown().size(), 1, kWaitMs);
    QCOMPARE(MessageBox::shown().first().kind, MessageBox::Kind::Warning);
    QCOMPARE(MessageBox::shown().first().text,
        QStringLiteral(
            "O Mac Adress 00AA00000003 informado pela estação SALA01 já está cadastrado na estação %1.")
            .arg(named));
    QCOMPARE(storedMacOf(sala01), QString());
    QCOMPARE(storedMacOf(sala02), heldAs);
    QCOMPARE(fixture.logLines(ConsoleAgentLink::kMacNaoGravado).size(), 1);
}

void TstMacCapture::storedIntoTheKeyAskedNotTheName()
{
    ConsoleFixture fixture;
    const int alfa = fixture.addStation(QStringLiteral("ALFA"), QStringLiteral("127.0.1.2"));
    const int beta = fixture.addStation(QStringLiteral("BETA"), QStringLiteral("127.0.1.3"));
    QCOMPARE(fixture.open(), QString());
    LoopbackClient* agent = askedForMac(fixture, QStringLiteral("ALFA"), QStringLiteral("127.0.1.2"));
    QVERIFY(agent);

    // The two names change places behind the console's back before the answer comes: the
    // address belongs to the row it was asked of, whatever it is called now.
    {
        SideConnection side(fixture.database().filePath());
        QCOMPARE(side.exec(QStringLiteral("update estacoes set NOME = ? where COD = ?"),
                     { QStringLiteral("TEMP"), alfa }),
            QString());
        QCOMPARE(side.exec(QStringLiteral("update estacoes set NOME = ? where COD = ?"),
                     { QStringLiteral("ALFA"), beta }),
            QString());
        QCOMPARE(side.exec(QStringLiteral("update estacoes set NOME = ? where COD = ?"),
                     { QStringLiteral("BETA"), alfa }),
            QString());
    }
    agent->send("MAC001122334455");
    QVERIFY(agent->waitForWritten());
    QTRY_COMPARE_WITH_TIMEOUT(MessageBox::shown().size(), 1, kWaitMs);
    QCOMPARE(MessageBox::shown().first().text, QStringLiteral("Mac cadastrado com sucesso - BETA"));
    QCOMPARE(storedMacOf(alfa), QStringLiteral("001122334455"));
    QCOMPARE(storedMacOf(beta), QString());
}

void TstMacCapture::rowGoneBeforeTheReply()
{
    ConsoleFixture fixture;
    const int alfa = fixture.addStation(QStringLiteral("ALFA"), QStringLiteral("127.0.1.2"));
    QCOMPARE(fixture.open(), QString());
    LoopbackClient* agent = askedForMac(fixture, QStringLiteral("ALFA"), QStringLiteral("127.0.1.2"));
    QVERIFY(agent);
    {
        SideConnection side(fixture.database().filePath());
        QCOMPARE(side.exec(QStringLiteral("delete from estacoes where COD = ?"), { alfa }), QString());
    }
    agent->send("MAC001122334455");
    QVERIFY(agent->waitForWritten());
    QTRY_COMPARE_WITH_TIMEOUT(MessageBox::shown().size(), 1, kWaitMs);
    QCOMPARE(MessageBox::shown().first().text,
        QStringLiteral(
            "A estação ALFA não está mais cadastrada; o Mac Adress 001122334455 não foi gravado."));
    QCOMPARE(StationStore().activeStations().size(), 0);
}

void TstMacCapture::failedCaptureEndsVisibly_data()
{
    QTest::addColumn<QByteArray>("reply"); // empty: the agent says nothing
    QTest::addColumn<bool>("hangUp");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("why");
    const QString noReply
        = QStringLiteral("A estação SALA01 não respondeu com um Mac Adress válido em 3 segundos.");
    QTest::newRow("silence") << QByteArray() << false << noReply << "sem resposta válida";
    QTest::newRow("not a MAC") << QByteArray("MAC00112233445G") << false << noReply << "sem resposta válida";
    QTest::newRow("wrong tag") << QByteArray("XYZ001122334455") << false << noReply << "sem resposta válida";
    QTest::newRow("hung up") << QByteArray() << true
                             << "A conexão com a estação SALA01 terminou antes de ela informar o Mac Adress."
                             << "conexão encerrada";
}

void TstMacCapture::failedCaptureEndsVisibly()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, hangUp);
    QFETCH(QString, box);
    QFETCH(QString, why);
    ConsoleFixture fixture;
    const int sala = fixture.addStation(QStringLiteral("SALA01"), QStringLiteral("127.0.1.2"));
    QCOMPARE(fixture.open(), QString());
    LoopbackClient* agent = askedForMac(fixture, QStringLiteral("SALA01"), QStringLiteral("127.0.1.2"));
    QVERIFY(agent);
    if (!reply.isEmpty()) {
        agent->send(reply);
        QVERIFY(agent->waitForWritten());
    }
    if (hangUp)
        agent->closeGracefully();

    QTRY_COMPARE_WITH_TIMEOUT(MessageBox::shown().size(), 1, kWaitMs);
    QCOMPARE(MessageBox::shown().first().kind, MessageBox::Kind::Warning);
    QCOMPARE(MessageBox::shown().first().text, box);
    const QStringList lines = fixture.logLines(ConsoleAgentLink::kMacNaoGravado);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().endsWith(QStringLiteral(" - SALA01: ") + why), qPrintable(lines.first()));
    QCOMPARE(storedMacOf(sala), QString());
    QCOMPARE(fixture.console().agentDirectory()->pendingMacCaptures(), 0);
    // A late proper answer is no reply to anything.
    if (!hangUp) {
        agent->send("MAC001122334455");
        QVERIFY(agent->waitForWritten());
        QTest::qWait(300);
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(storedMacOf(sala), QString());
    }
}

void TstMacCapture::capturesInFlightEachEndOnTheirOwn()
{
    ConsoleFixture fixture;
    const QStringList names { QStringLiteral("ALFA"), QStringLiteral("BETA"), QStringLiteral("GAMA") };
    QVector<int> cods;
    QVector<LoopbackClient*> agents;
    for (int i = 0; i < names.size(); ++i)
        cods << fixture.addStation(names.at(i), QStringLiteral("127.0.1.%1").arg(i + 2));
    QCOMPARE(fixture.open(), QString());
    for (int i = 0; i < names.size(); ++i) {
        agents << fixture.connectAgent(QStringLiteral("127.0.1.%1").arg(i + 2));
        QVERIFY(agents.last());
        QTRY_COMPARE(fixture.icon(names.at(i)), TfrmInicial::kIconConnected);
    }
    for (int i = 0; i < names.size(); ++i) {
        fixture.focus(names.at(i));
        fixture.console().PmCapturarMacClick();
        QVERIFY(agents.at(i)->waitForContains("CAPMAC"));
    }
    QCOMPARE(fixture.console().agentDirectory()->pendingMacCaptures(), 3);

    // BETA answers first, then ALFA; GAMA never does. Storing one leaves the others waiting.
    agents.at(1)->send("MAC00BB00000002");
    QVERIFY(agents.at(1)->waitForWritten());
    QTRY_COMPARE_WITH_TIMEOUT(MessageBox::shown().size(), 1, kWaitMs);
    QCOMPARE(fixture.console().agentDirectory()->pendingMacCaptures(), 2);
    // The row changed where it stands; nobody was dropped.
    QCOMPARE(fixture.text(QStringLiteral("BETA"), TfrmInicial::ColMac), QStringLiteral("00BB00000002"));
    QCOMPARE(fixture.console().serverSocket()->connections().size(), 3);
    for (const QString& nome : names)
        QCOMPARE(fixture.icon(nome), TfrmInicial::kIconConnected);

    agents.at(0)->send("MAC00AA00000001");
    QVERIFY(agents.at(0)->waitForWritten());
    QTRY_COMPARE_WITH_TIMEOUT(MessageBox::shown().size(), 2, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(MessageBox::shown().size(), 3, kWaitMs);
    QCOMPARE(boxTexts(),
        QStringList({ QStringLiteral("Mac cadastrado com sucesso - BETA"),
            QStringLiteral("Mac cadastrado com sucesso - ALFA"),
            QStringLiteral("A estação GAMA não respondeu com um Mac Adress válido em 3 segundos.") }));
    QCOMPARE(storedMacOf(cods.at(0)), QStringLiteral("00AA00000001"));
    QCOMPARE(storedMacOf(cods.at(1)), QStringLiteral("00BB00000002"));
    QCOMPARE(storedMacOf(cods.at(2)), QString());
    QCOMPARE(fixture.listedRows(), ConsoleFixture::storedRows());
    QCOMPARE(fixture.console().serverSocket()->connections().size(), 3);
    QVERIFY(fixture.logLines(QStringLiteral("Desconectado - ")).isEmpty());
}

void TstMacCapture::listenerRestartEndsPendingCaptures()
{
    ConsoleFixture fixture;
    fixture.addStation(QStringLiteral("ALFA"), QStringLiteral("127.0.1.2"));
    QCOMPARE(fixture.open(), QString());
    LoopbackClient* agent = askedForMac(fixture, QStringLiteral("ALFA"), QStringLiteral("127.0.1.2"));
    QVERIFY(agent);

    // A station added meanwhile restarts the listener, which drops every connection: the
    // capture it cut short says so, after the change.
    fixture.addStation(QStringLiteral("BETA"), QStringLiteral("127.0.1.3"));
    QVERIFY(MessageBox::shown().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(MessageBox::shown().size(), 1, kWaitMs);
    QCOMPARE(MessageBox::shown().first().text,
        QStringLiteral("A conexão com a estação ALFA terminou antes de ela informar o Mac Adress."));
    QCOMPARE(fixture.console().agentDirectory()->pendingMacCaptures(), 0);
}

QTEST_MAIN(TstMacCapture)
#include "tst_maccapture.moc"
