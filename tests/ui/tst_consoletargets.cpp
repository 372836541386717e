// SPDX-License-Identifier: GPL-3.0-or-later
// Which stations a command reaches: exactly the highlighted rows. With several rows picked the focus can
// rest on a row that is not highlighted (Ctrl and an arrow, or Ctrl-click twice); that row is never a
// target, and with nothing highlighted a command sends nothing and says so. Each row has a real agent
// (kelvarin-agent, dry run) connected from its own loopback address, so a command that went to the wrong
// station would be in that agent's log.

#include "ConsoleFixture.h"

#include "core/MacAddress.h"
#include "data/StationRegister.h"
#include "net/AgentServer.h"
#include "net/MagicPacket.h"
#include "support/AgentProcess.h"
#include "ui/MessageBox.h"
#include "ui/TfrmInicial.h"

#include <QAction>
#include <QNetworkDatagram>
#include <QTest>
#include <QTreeView>
#include <QUdpSocket>

namespace {

const QString kSala01 = QStringLiteral("SALA01");
const QString kSala02 = QStringLiteral("SALA02");
const QString kMac01 = QStringLiteral("0011223344B1");
const QString kMac02 = QStringLiteral("0011223344B2");
// How long a row's agent is watched for a command that must not come.
constexpr int kQuietMs = 300;

struct Command
{
    const char* action;
    QByteArray word; // empty: Ligar, which goes out as a magic packet
    QString logBegin;
    QString noneBox;
};

Command commandNamed(const QString& name)
{
    if (name == QLatin1String("Ligar"))
        return { "PmLigar", {}, QStringLiteral("Ligar Estação - "),
            QStringLiteral("Selecione uma estação na lista.") };
    if (name == QLatin1String("Reiniciar"))
        return { "PmReiniciar", "REINICIAR", QStringLiteral("Reiniciar Estação - "),
            QStringLiteral("Máquina Desligada ou fora da Rede!") };
    if (name == QLatin1String("Desligar"))
        return { "PmDesligar", "DESLIGAR", QStringLiteral("Desligar Estação - "),
            QStringLiteral("Máquina Desligada ou fora da Rede!") };
    return { "PmCapturarMac", "CAPMAC", QStringLiteral("Capturar Mac Adress - "),
        QStringLiteral("Máquina Desligada ou fora da Rede!") };
}

QPoint centreOf(const TfrmInicial& console, int row)
{
    return console.listEstacoes()->visualRect(console.rowIndex(row)).center();
}

} // namespace

class TstConsoleTargets : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void focusedOnlyRowIsNoTarget_data();
    void focusedOnlyRowIsNoTarget();
    void nothingHighlightedSendsNothing_data();
    void nothingHighlightedSendsNothing();

private:
    void addTable();
    // The console shown with an agent for each row and a receiver for the magic packet.
    void openWithAgents();
    // Picks SALA02 by a click, then moves the focus to SALA01 leaving SALA02 alone highlighted.
    void highlightSala02FocusSala01(const QString& way);
    void trigger(const Command& command);
    QList<QByteArray> datagrams();

    std::unique_ptr<ConsoleFixture> m_fixture;
    std::unique_ptr<QUdpSocket> m_receiver;
    std::unique_ptr<AgentProcess> m_agent01;
    std::unique_ptr<AgentProcess> m_agent02;
};

void TstConsoleTargets::init()
{
    m_fixture = std::make_unique<ConsoleFixture>();
    m_receiver = std::make_unique<QUdpSocket>();
    QVERIFY(m_receiver->bind(QHostAddress(QHostAddress::LocalHost), 0));
    m_fixture->options.wolPort = m_receiver->localPort();
}

void TstConsoleTargets::cleanup()
{
    m_agent01.reset();
    m_agent02.reset();
    m_fixture.reset();
    m_receiver.reset();
}

void TstConsoleTargets::addTable()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("way");
    for (const char* command : { "Ligar", "Reiniciar", "Desligar", "Capturar Mac Adress" }) {
        for (const char* way : { "mouse", "keyboard" })
            QTest::addRow("%s by %s", command, way) << QString::fromUtf8(command) << QString::fromLatin1(way);
    }
}

void TstConsoleTargets::openWithAgents()
{
    m_fixture->addStation(kSala01, QStringLiteral("127.0.0.71"), kMac01);
    m_fixture->addStation(kSala02, QStringLiteral("127.0.0.72"), kMac02);
    QVERIFY(m_fixture->open().isEmpty());
    TfrmInicial& console = m_fixture->console();
    console.show();
    // Start-up opens the console to input once the splash period is over.
    console.setEnabled(true);
    QVERIFY(QTest::qWaitForWindowExposed(&console));
    const quint16 port = console.serverSocket()->serverPort();
    m_agent01 = std::make_unique<AgentProcess>(QStringLiteral("127.0.0.71"), port);
    m_agent02 = std::make_unique<AgentProcess>(QStringLiteral("127.0.0.72"), port);
    QVERIFY(m_agent01->start());
    QVERIFY(m_agent02->start());
    QTRY_COMPARE_WITH_TIMEOUT(
        m_fixture->icon(kSala01), TfrmInicial::kIconConnected, AgentProcess::kDefaultTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_fixture->icon(kSala02), TfrmInicial::kIconConnected, AgentProcess::kDefaultTimeoutMs);
}

void TstConsoleTargets::highlightSala02FocusSala01(const QString& way)
{
    const TfrmInicial& console = m_fixture->console();
    QTreeView* list = console.listEstacoes();
    const int sala01 = m_fixture->row(kSala01);
    const int sala02 = m_fixture->row(kSala02);
    QVERIFY(sala01 >= 0 && sala02 >= 0);
    QCOMPARE(sala01 + 1, sala02);
    list->setFocus();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centreOf(console, sala02));
    if (way == QLatin1String("keyboard")) {
        QTest::keyClick(list, Qt::Key_Up, Qt::ControlModifier);
    } else {
        // Picked and unpicked again: the focus stays where the second click was.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, centreOf(console, sala01));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, centreOf(console, sala01));
    }
    QVERIFY(console.isRowHighlighted(sala02));
    QVERIFY(!console.isRowHighlighted(sala01));
    QCOMPARE(console.focusedRow(), sala01);
}

void TstConsoleTargets::trigger(const Command& command)
{
    QAction* action = m_fixture->console().findChild<QAction*>(QString::fromLatin1(command.action));
    QVERIFY(action);
    action->trigger();
}

QList<QByteArray> TstConsoleTargets::datagrams()
{
    QList<QByteArray> received;
    while (m_receiver->hasPendingDatagrams())
        received << m_receiver->receiveDatagram().data();
    return received;
}

void TstConsoleTargets::focusedOnlyRowIsNoTarget_data()
{
    addTable();
}

void TstConsoleTargets::focusedOnlyRowIsNoTarget()
{
    QFETCH(QString, command);
    QFETCH(QString, way);
    const Command given = commandNamed(command);
    openWithAgents();
    highlightSala02FocusSala01(way);
    MessageBox::clearShown();
    trigger(given);

    if (given.word.isEmpty()) {
        QList<QByteArray> received;
        QTRY_VERIFY((received += datagrams(), !received.isEmpty()));
        const QByteArray password = m_fixture->console().stationRegister()->wolPassword();
        QCOMPARE(received.first(), MagicPacket::build(*MacAddress::parse(kMac02), password));
        for (const QByteArray& datagram : std::as_const(received))
            QVERIFY(datagram != MagicPacket::build(*MacAddress::parse(kMac01), password));
    } else {
        const QString taken = QStringLiteral("command ") + QString::fromLatin1(given.word);
        QVERIFY(m_agent02->waitForLog(taken));
        QCOMPARE(m_agent02->count(QStringLiteral("command ")), 1);
    }
    QTest::qWait(kQuietMs);
    QCOMPARE(m_agent01->count(QStringLiteral("command ")), 0);
    const QStringList lines = m_fixture->logLines(given.logBegin);
    // Ligar's watch adds what became of the station it woke, and of no other.
    QCOMPARE(lines.size(), given.word.isEmpty() ? 2 : 1);
    QVERIFY2(lines.first().endsWith(QStringLiteral(" - ") + kSala02), qPrintable(lines.first()));
    if (given.word.isEmpty())
        QVERIFY2(
            lines.last().endsWith(QStringLiteral(" - ") + kSala02 + QStringLiteral(" - já estava ligada")),
            qPrintable(lines.last()));
    // One station highlighted: no confirmation, no summary, as for any single station; only the
    // capture's own end (its address stored or refused) may have a box, and it names SALA02.
    const QString shown = ConsoleFixture::shownTexts();
    if (given.word == "CAPMAC")
        QVERIFY2(!shown.contains(kSala01), qPrintable(shown));
    else
        QCOMPARE(shown, QString());
}

void TstConsoleTargets::nothingHighlightedSendsNothing_data()
{
    addTable();
}

void TstConsoleTargets::nothingHighlightedSendsNothing()
{
    QFETCH(QString, command);
    QFETCH(QString, way);
    const Command given = commandNamed(command);
    openWithAgents();
    const TfrmInicial& console = m_fixture->console();
    QTreeView* list = console.listEstacoes();
    const int sala02 = m_fixture->row(kSala02);
    QVERIFY(sala02 >= 0);
    list->setFocus();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centreOf(console, sala02));
    if (way == QLatin1String("keyboard"))
        QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
    else
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, centreOf(console, sala02));
    QVERIFY(console.highlightedRows().isEmpty());
    QVERIFY(list->selectionModel()->selectedIndexes().isEmpty());
    QCOMPARE(console.focusedRow(), sala02);
    MessageBox::clearShown();
    trigger(given);

    QCOMPARE(ConsoleFixture::shownTexts(), given.noneBox);
    QTest::qWait(kQuietMs);
    QCOMPARE(m_agent01->count(QStringLiteral("command ")), 0);
    QCOMPARE(m_agent02->count(QStringLiteral("command ")), 0);
    QVERIFY(datagrams().isEmpty());
    QVERIFY(m_fixture->logLines(given.logBegin).isEmpty());
}

QTEST_MAIN(TstConsoleTargets)
#include "tst_consoletargets.moc"
