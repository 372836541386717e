// SPDX-License-Identifier: GPL-3.0-or-later
// The console's list against its register and its listener: every stored change shows, a
// listener that cannot open never hides a stored change or the stations themselves.

#include "ConsoleFixture.h"

#include "data/StationRegister.h"
#include "data/StationStore.h"
#include "net/AgentServer.h"
#include "ui/MessageBox.h"
#include "ui/TfrmEstacoes.h"
#include "ui/TfrmInicial.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QSqlTableModel>
#include <QTableView>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

namespace {

bool isSocketError(const MessageBox::Record& record)
{
    return record.kind == MessageBox::Kind::Error
        && record.text.startsWith(QStringLiteral("Windows socket error: "));
}

} // namespace

class TstConsoleCore : public QObject
{
    Q_OBJECT

private slots:
    void portHeldAtStartStillListsAndWakes();
    void storedChangeWithPortHeld_data();
    void storedChangeWithPortHeld();
    void listFollowsTheRegisterWhateverTheListener();
    void logKeepsTheNewestLines();
};

void TstConsoleCore::portHeldAtStartStillListsAndWakes()
{
    ConsoleFixture fixture;
    fixture.addStation(
        QStringLiteral("SALA01"), QStringLiteral("127.0.0.21"), QStringLiteral("0011223344AA"));
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress(QHostAddress::LocalHost), 0));
    fixture.options.agentPort = holder.serverPort();
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0));
    fixture.options.wolPort = receiver.localPort();

    const QString error = fixture.open();
    QVERIFY2(error.startsWith(QStringLiteral("Windows socket error: ")), qPrintable(error));
    QCOMPARE(fixture.listedRows(), ConsoleFixture::storedRows());
    QCOMPARE(fixture.console().findChild<QLabel*>(QStringLiteral("lbStatus"))->text(),
        TfrmInicial::kStatusInativo);

    // "Ligar" needs no listener.
    fixture.focus(QStringLiteral("SALA01"));
    fixture.console().PmLigarClick();
    QTRY_VERIFY(receiver.hasPendingDatagrams());
    QCOMPARE(receiver.pendingDatagramSize(), qint64(116));
    QCOMPARE(fixture.logLines(QStringLiteral("Ligar Estação - ")).size(), 1);
    QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(ConsoleFixture::shownTexts()));
}

void TstConsoleCore::storedChangeWithPortHeld_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("success");
    QTest::addRow("insert") << "insert" << QStringLiteral("Estação cadastrada com sucesso!");
    QTest::addRow("change") << "change" << QStringLiteral("Estação Alterada com sucesso!");
    QTest::addRow("delete") << "delete" << QStringLiteral("Estação excluida com Sucesso!");
    QTest::addRow("restore") << "restore" << QStringLiteral("Estação Restaurada com sucesso!");
}

// The register window's operation is stored while the agent port is taken: the operator
// gets its success box and then the listener's own error, and the list shows the database.
void TstConsoleCore::storedChangeWithPortHeld()
{
    QFETCH(QString, operation);
    QFETCH(QString, success);
    ConsoleFixture fixture;
    fixture.addStation(
        QStringLiteral("SALA01"), QStringLiteral("127.0.0.21"), QStringLiteral("0011223344AA"));
    const int deleted = fixture.addStation(
        QStringLiteral("SALA09"), QStringLiteral("127.0.0.29"), QStringLiteral("0011223344A9"));
    StationStore().setDeleted(deleted, true);
    QVERIFY(fixture.open().isEmpty());
    // Another program takes the port while the console is running; the next reload meets it.
    const quint16 port = fixture.console().serverSocket()->serverPort();
    fixture.console().serverSocket()->stop();
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress(QHostAddress::LocalHost), port));

    TfrmEstacoes window(fixture.console().stationRegister(), &fixture.console());
    window.show();
    auto box
        = [&window](const char* name) { return window.findChild<QLineEdit*>(QString::fromLatin1(name)); };
    auto select = [&window](int row) {
        window.gridEstacoes()->setCurrentIndex(window.QueryEstacoes()->index(row, 1));
    };
    MessageBox::clearShown();
    if (operation == QLatin1String("insert")) {
        box("edNome")->setText(QStringLiteral("SALA02"));
        box("edHost")->setText(QStringLiteral("sala02"));
        box("edIP")->setText(QStringLiteral("127.0.0.22"));
        box("edMacAdress")->setText(QStringLiteral("0011223344BB"));
        MessageBox::setNextAnswer(MessageBox::Answer::Yes);
        window.btConfirmarOpClick();
    } else if (operation == QLatin1String("change")) {
        select(0);
        window.btEditarClick();
        box("edHost")->setText(QStringLiteral("sala01-novo"));
        MessageBox::setNextAnswer(MessageBox::Answer::Yes);
        window.btConfirmarOpClick();
    } else if (operation == QLatin1String("delete")) {
        select(0);
        MessageBox::setNextAnswer(MessageBox::Answer::Yes);
        window.btExcluirClick();
    } else {
        window.MenuMostrarClick();
        select(0);
        window.btEditarClick();
        window.btConfirmarOpClick();
    }
    QTRY_VERIFY2(MessageBox::shown().size() == 2 + (operation == QLatin1String("restore") ? 0 : 1),
        qPrintable(ConsoleFixture::shownTexts()));
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.at(shown.size() - 2).text, success);
    QVERIFY2(isSocketError(shown.last()), qPrintable(ConsoleFixture::shownTexts()));
    QCOMPARE(fixture.listedRows(), ConsoleFixture::storedRows());
    QVERIFY(!fixture.console().serverSocket()->isListening());
}

// Whatever the sequence of stored changes and listener failures, the list ends up showing
// exactly the active rows of the database, in its order.
void TstConsoleCore::listFollowsTheRegisterWhateverTheListener()
{
    ConsoleFixture fixture;
    QVERIFY(fixture.open().isEmpty());
    StationRegister& reg = *fixture.console().stationRegister();
    const quint16 port = fixture.console().serverSocket()->serverPort();
    QTcpServer holder;
    QRandomGenerator random(20261221);
    int made = 0;
    for (int step = 0; step < 120; ++step) {
        // Now and then the port is taken by someone else, or let go again.
        if (random.bounded(5) == 0) {
            if (holder.isListening()) {
                holder.close();
            } else {
                fixture.console().serverSocket()->stop();
                QVERIFY(holder.listen(QHostAddress(QHostAddress::LocalHost), port));
            }
        }
        const QVector<Station> active = reg.activeStations();
        const QVector<Station> gone = reg.deletedStations();
        int operation = int(random.bounded(5));
        // An operation with nothing to act on adds a station instead, so every step stores.
        if ((operation == 3 && gone.isEmpty()) || (operation != 0 && operation != 3 && active.isEmpty()))
            operation = 0;
        switch (operation) {
        case 0: {
            Station station;
            ++made;
            station.nome = QStringLiteral("PC%1").arg(made);
            station.host = station.nome.toLower();
            station.ip = QStringLiteral("127.0.%1.%2").arg(made / 200).arg(made % 200 + 1);
            station.macAdress = QStringLiteral("00AA00%1").arg(made, 6, 10, QLatin1Char('0'));
            reg.insertStation(station);
            break;
        }
        case 1:
            if (!active.isEmpty()) {
                Station station = active.at(int(random.bounded(active.size())));
                station.host += QLatin1Char('x');
                reg.updateStation(station.cod, station);
            }
            break;
        case 2:
            if (!active.isEmpty())
                reg.setDeleted(active.at(int(random.bounded(active.size()))).cod, true);
            break;
        case 3:
            if (!gone.isEmpty())
                reg.setDeleted(gone.at(int(random.bounded(gone.size()))).cod, false);
            break;
        case 4:
            if (!active.isEmpty())
                reg.updateMacByName(active.at(int(random.bounded(active.size()))).nome,
                    QStringLiteral("0000000000%1").arg(step % 100, 2, 10, QLatin1Char('0')));
            break;
        }
        QCoreApplication::processEvents();
        QCOMPARE(fixture.listedRows(), ConsoleFixture::storedRows());
        QCOMPARE(fixture.console().serverSocket()->isListening(), !holder.isListening());
        const QString status = fixture.console().findChild<QLabel*>(QStringLiteral("lbStatus"))->text();
        QCOMPARE(status, holder.isListening() ? TfrmInicial::kStatusInativo : TfrmInicial::kStatusAtivo);
    }
}

void TstConsoleCore::logKeepsTheNewestLines()
{
    ConsoleFixture fixture;
    QVERIFY(fixture.open().isEmpty());
    EventLog* log = fixture.console().eventLog();
    // Over several turns, so the box itself has to let its oldest lines go, and not only the
    // log's batch of one turn.
    int written = 0;
    for (const int turn : { 4000, 7000, 1, 3000 }) {
        for (int i = 0; i < turn; ++i)
            log->append(QStringLiteral("linha %1").arg(written++));
        QCoreApplication::processEvents();
    }
    QCOMPARE(log->lines().size(), EventLog::kLinesKept);
    QCOMPARE(log->lines().last(), QStringLiteral("linha %1").arg(written - 1));
    QCOMPARE(log->lines().first(), QStringLiteral("linha %1").arg(written - EventLog::kLinesKept));
    QPlainTextEdit* memo = fixture.console().memoLog();
    QCOMPARE(memo->document()->blockCount(), TfrmInicial::kLogLinesKept);
    QCOMPARE(memo->toPlainText(), log->lines().join(QLatin1Char('\n')));
    // A box that keeps months of lines keeps no undo history of them.
    QVERIFY(!memo->document()->isUndoRedoEnabled());
}

QTEST_MAIN(TstConsoleCore)
#include "tst_consolecore.moc"
