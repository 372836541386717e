// SPDX-License-Identifier: GPL-3.0-or-later
// The console for an office of hundreds, on real windows: rooms (the register window's field, the room
// picker, "Selecionar sala"), the search box, sorting by a caption, the status bar's counts, a window that
// grows, the rows' tooltips, the results window of a command on many stations, the questions' default
// answer and the setting that asks before a command on one station.

#include "ConsoleFixture.h"

#include "data/StationRegister.h"
#include "data/StationStore.h"
#include "service/OutcomeText.h"
#include "service/StationFilter.h"
#include "service/StationModel.h"
#include "ui/HeaderStrip.h"
#include "ui/MessageBox.h"
#include "ui/ResultsWindow.h"
#include "ui/TfrmConfiguracoes.h"
#include "ui/TfrmEstacoes.h"
#include "ui/TfrmInicial.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>

namespace {

QLineEdit* box(QWidget* window, const char* name)
{
    return window->findChild<QLineEdit*>(QString::fromLatin1(name));
}

// Shown and open to input, as start-up leaves it once the splash is gone.
void showOpen(TfrmInicial& console, bool maximised = false)
{
    if (maximised)
        console.showMaximized();
    else
        console.show();
    console.setEnabled(true);
}

void pickRoom(TfrmInicial& console, const QString& sala)
{
    QComboBox* picker = console.cbSala();
    picker->setCurrentIndex(sala.isEmpty() ? 0 : picker->findText(sala));
}

QList<ResultsWindow*> resultsWindows(TfrmInicial& console)
{
    return console.findChildren<ResultsWindow*>();
}

} // namespace

class TstConsoleOffice : public QObject
{
    Q_OBJECT

private slots:
    void init() { MessageBox::setTestMode(true); }
    void cleanup() { MessageBox::setTestMode(false); }

    void registerWindowStoresTheRoom();
    void withoutRoomsTheBarLooksAsDesigned();
    void roomPickerShowsOneRoomAndSelectsItWhole();
    void searchFilters_data();
    void searchFilters();
    void searchKeysAndReload();
    void captionsSort();
    void statusBarCounts();
    void windowGrowsAndTooltipsTellAll();
    void manyOutcomesGoToTheResultsWindow();
    void settingAsksBeforeOneStation();
    void screenshot();
};

void TstConsoleOffice::registerWindowStoresTheRoom()
{
    ConsoleFixture fixture;
    QVERIFY(fixture.open().isEmpty());
    TfrmEstacoes& window = fixture.registryWindow();
    window.show();
    QLineEdit* sala = box(&window, "edSala");
    QVERIFY(sala);
    QCOMPARE(sala->maxLength(), StationStore::kSalaWidth);
    QVERIFY(
        sala->parentWidget()->geometry().contains(sala->geometry().translated(sala->parentWidget()->pos())));
    window.btNovoClick();
    box(&window, "edNome")->setText(QStringLiteral("LAB01"));
    box(&window, "edHost")->setText(QStringLiteral("lab01"));
    box(&window, "edIP")->setText(QStringLiteral("10.0.0.1"));
    box(&window, "edMacAdress")->setText(QStringLiteral("001122334455"));
    sala->setText(QStringLiteral("Laboratório 1"));
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    window.btConfirmarOpClick();
    const QVector<Station> stored = StationStore().activeStations();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().sala, QStringLiteral("Laboratório 1"));
    // The console follows: the room is in its picker, and the box shows it again for an edit.
    QTRY_VERIFY(fixture.console().cbSala()->findText(QStringLiteral("Laboratório 1")) > 0);
    QVERIFY(!fixture.console().cbSala()->isHidden());
    window.btEditarClick();
    QCOMPARE(sala->text(), QStringLiteral("Laboratório 1"));
    sala->clear();
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    window.btConfirmarOpClick();
    QCOMPARE(StationStore().activeStations().first().sala, QString());
    QTRY_VERIFY(fixture.console().cbSala()->isHidden());
}

void TstConsoleOffice::withoutRoomsTheBarLooksAsDesigned()
{
    ConsoleFixture fixture;
    fixture.addStation(QStringLiteral("SALA01"), QStringLiteral("127.0.0.51"));
    QVERIFY(fixture.open().isEmpty());
    TfrmInicial& console = fixture.console();
    showOpen(console);
    QVERIFY(console.cbSala()->isHidden());
    QVERIFY(console.btSelecionarSala()->isHidden());
    QVERIFY(!StationStore().hasSalaColumn());
    // The search sits in the bar's free space, right of the register button.
    QVERIFY(console.edPesquisa()->isVisible());
    QVERIFY(console.edPesquisa()->geometry().left() > 72);
    QCOMPARE(console.centralWidget()->size(), QSize(759, 516));
    QCOMPARE(console.findChild<HeaderStrip*>(QStringLiteral("headerMaquinas"))->columnWidths(),
        (QList<int> { 23, 93, 95, 96, 98 }));
}

void TstConsoleOffice::roomPickerShowsOneRoomAndSelectsItWhole()
{
    ConsoleFixture fixture;
    fixture.addStation(
        QStringLiteral("LAB01"), QStringLiteral("127.0.0.61"), QString(), QStringLiteral("Laboratório"));
    fixture.addStation(
        QStringLiteral("SEC01"), QStringLiteral("127.0.0.62"), QString(), QStringLiteral("Secretaria"));
    fixture.addStation(
        QStringLiteral("LAB02"), QStringLiteral("127.0.0.63"), QString(), QStringLiteral("laboratório"));
    fixture.addStation(QStringLiteral("AVULSA"), QStringLiteral("127.0.0.64"));
    QVERIFY(fixture.open().isEmpty());
    TfrmInicial& console = fixture.console();
    showOpen(console);
    QComboBox* picker = console.cbSala();
    QVERIFY(!picker->isHidden());
    QStringList items;
    for (int i = 0; i < picker->count(); ++i)
        items.append(picker->itemText(i));
    QCOMPARE(items, (QStringList { "Todas as salas", "Laboratório", "Secretaria" }));
    QVERIFY(!console.btSelecionarSala()->isEnabled());

    pickRoom(console, QStringLiteral("Laboratório"));
    QCOMPARE(fixture.shownNames(), (QStringList { "LAB01", "LAB02" }));
    // A search narrows the room; "Selecionar sala" clears it and highlights the whole room.
    console.edPesquisa()->setText(QStringLiteral("02"));
    QCOMPARE(fixture.shownNames(), QStringList { "LAB02" });
    QVERIFY(console.btSelecionarSala()->isEnabled());
    QTest::mouseClick(console.btSelecionarSala(), Qt::LeftButton);
    QCOMPARE(console.edPesquisa()->text(), QString());
    QStringList selected;
    for (const Station& station : console.selectedStations())
        selected.append(station.nome);
    QCOMPARE(selected, (QStringList { "LAB01", "LAB02" }));

    // For any command: two agents of the room take Reiniciar, after a question Enter answers No.
    LoopbackClient* one = fixture.connectAgent(QStringLiteral("127.0.0.61"));
    LoopbackClient* two = fixture.connectAgent(QStringLiteral("127.0.0.63"));
    QVERIFY(one && two);
    QTRY_COMPARE(fixture.icon(QStringLiteral("LAB02")), int(StationModel::Connected));
    QTRY_COMPARE(fixture.icon(QStringLiteral("LAB01")), int(StationModel::Connected));
    MessageBox::clearShown();
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    console.PmReiniciarClick();
    QVERIFY(one->waitForContains("REINICIAR"));
    QVERIFY(two->waitForContains("REINICIAR"));
    QCOMPARE(MessageBox::shown().first().text, QStringLiteral("Reiniciar 2 estações?"));
    QCOMPARE(MessageBox::shown().first().defaultAnswer, MessageBox::Answer::No);

    // All rooms again: every station.
    pickRoom(console, QString());
    QCOMPARE(fixture.shownNames().size(), 4);
}

void TstConsoleOffice::searchFilters_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("name, accents and case aside") << "INFORMATICA" << QStringList { "Informática 1" };
    QTest::newRow("host") << "recep" << QStringList { "Recepção" };
    QTest::newRow("ip") << "127.0.0.72" << QStringList { "Recepção" };
    QTest::newRow("mac as stored") << "aabbcc" << QStringList { "Informática 1" };
    QTest::newRow("mac with colons") << "dd:ee:01" << QStringList { "Informática 1" };
    QTest::newRow("room") << "diretoria" << QStringList { "Diretor" };
    QTest::newRow("blanks around") << "  diretor  " << QStringList { "Diretor" };
    QTest::newRow("nothing matches") << "zzz" << QStringList();
    QTest::newRow("empty shows all") << "" << QStringList { "Informática 1", "Recepção", "Diretor" };
}

void TstConsoleOffice::searchFilters()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, shown);
    ConsoleFixture fixture;
    fixture.addStation(
        QStringLiteral("Informática 1"), QStringLiteral("127.0.0.71"), QStringLiteral("AABBCCDDEE01"));
    fixture.addStation(QStringLiteral("Recepção"), QStringLiteral("127.0.0.72"));
    fixture.addStation(
        QStringLiteral("Diretor"), QStringLiteral("127.0.0.73"), QString(), QStringLiteral("Diretoria"));
    QVERIFY(fixture.open().isEmpty());
    showOpen(fixture.console());
    QTest::keyClicks(fixture.console().edPesquisa(), typed);
    QCOMPARE(fixture.shownNames(), shown);
}

void TstConsoleOffice::searchKeysAndReload()
{
    ConsoleFixture fixture;
    fixture.addStation(QStringLiteral("SALA01"), QStringLiteral("127.0.0.81"));
    fixture.addStation(QStringLiteral("OUTRA"), QStringLiteral("127.0.0.82"));
    QVERIFY(fixture.open().isEmpty());
    TfrmInicial& console = fixture.console();
    showOpen(console);
    console.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&console));
    fixture.focus(QStringLiteral("OUTRA"));
    console.listEstacoes()->setFocus();
    QTest::keyClick(&console, Qt::Key_F, Qt::ControlModifier);
    QTRY_COMPARE(QApplication::focusWidget(), console.edPesquisa());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("sala"));
    QCOMPARE(fixture.shownNames(), QStringList { "SALA01" });

    // A station added meanwhile: the list is read again and the search still holds.
    fixture.addStation(QStringLiteral("SALA02"), QStringLiteral("127.0.0.83"));
    QTRY_COMPARE(fixture.shownNames(), (QStringList { "SALA01", "SALA02" }));
    QCOMPARE(console.edPesquisa()->text(), QStringLiteral("sala"));

    QTest::keyClick(console.edPesquisa(), Qt::Key_Escape);
    QCOMPARE(console.edPesquisa()->text(), QString());
    QCOMPARE(fixture.shownNames().size(), 3);
}

void TstConsoleOffice::captionsSort()
{
    ConsoleFixture fixture;
    fixture.addStation(QStringLiteral("BETA"), QStringLiteral("127.0.0.93"));
    fixture.addStation(QStringLiteral("alfa"), QStringLiteral("127.0.0.92"));
    fixture.addStation(QStringLiteral("Ávila"), QStringLiteral("127.0.0.91"));
    QVERIFY(fixture.open().isEmpty());
    TfrmInicial& console = fixture.console();
    showOpen(console);
    // The register's order until a caption is clicked.
    QCOMPARE(fixture.shownNames(), (QStringList { "BETA", "alfa", "Ávila" }));
    auto* header = console.findChild<HeaderStrip*>(QStringLiteral("headerMaquinas"));
    const auto clickCaption = [&](int column) {
        int x = 0;
        const QList<int> widths = header->columnWidths();
        for (int i = 0; i < column; ++i)
            x += widths.at(i);
        QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(x + 10, header->height() / 2));
    };
    clickCaption(TfrmInicial::ColNome);
    QCOMPARE(fixture.shownNames(), (QStringList { "alfa", "Ávila", "BETA" }));
    QVERIFY(header->captions().at(TfrmInicial::ColNome).endsWith(QStringLiteral("▲")));
    clickCaption(TfrmInicial::ColNome);
    QCOMPARE(fixture.shownNames(), (QStringList { "BETA", "Ávila", "alfa" }));
    clickCaption(TfrmInicial::ColIp);
    QCOMPARE(fixture.shownNames(), (QStringList { "Ávila", "alfa", "BETA" }));

    // The presence column: stations with an agent first.
    LoopbackClient* agent = fixture.connectAgent(QStringLiteral("127.0.0.93"));
    QVERIFY(agent);
    QTRY_COMPARE(fixture.icon(QStringLiteral("BETA")), int(StationModel::Connected));
    clickCaption(TfrmInicial::ColIcon);
    QCOMPARE(fixture.shownNames().first(), QStringLiteral("BETA"));
}

void TstConsoleOffice::statusBarCounts()
{
    ConsoleFixture fixture;
    fixture.addStation(QStringLiteral("SALA01"), QStringLiteral("127.0.0.101"));
    QVERIFY(fixture.open().isEmpty());
    TfrmInicial& console = fixture.console();
    showOpen(console);
    QCOMPARE(fixture.countsShown(), QStringLiteral("1 estação · 0 com agente · 0 selecionadas"));
    fixture.focus(QStringLiteral("SALA01"));
    QCOMPARE(fixture.countsShown(), QStringLiteral("1 estação · 0 com agente · 1 selecionada"));

    fixture.addStation(QStringLiteral("SALA02"), QStringLiteral("127.0.0.102"));
    fixture.addStation(QStringLiteral("SALA03"), QStringLiteral("127.0.0.103"));
    QTRY_COMPARE(fixture.rowCount(), 3);
    LoopbackClient* agent = fixture.connectAgent(QStringLiteral("127.0.0.102"));
    QVERIFY(agent);
    QTRY_COMPARE(fixture.icon(QStringLiteral("SALA02")), int(StationModel::Connected));
    fixture.focus(QStringLiteral("SALA01"));
    fixture.highlight(QStringLiteral("SALA03"));
    QCOMPARE(fixture.countsShown(), QStringLiteral("3 estações · 1 com agente · 2 selecionadas"));
    console.edPesquisa()->setText(QStringLiteral("sala02"));
    QCOMPARE(
        fixture.countsShown(), QStringLiteral("3 estações · 1 com agente · 0 selecionadas · mostrando 1"));
}

void TstConsoleOffice::windowGrowsAndTooltipsTellAll()
{
    ConsoleFixture fixture;
    const QString longHost = QStringLiteral("estacao-do-laboratorio-de-informatica");
    fixture.addStation(QStringLiteral("Lab Informática 01"), QStringLiteral("127.0.0.111"),
        QStringLiteral("001122334455"), QStringLiteral("Laboratório"));
    QVERIFY(fixture.open().isEmpty());
    TfrmInicial& console = fixture.console();
    showOpen(console);
    QVERIFY(QTest::qWaitForWindowExposed(&console));
    const QSize design = console.size();
    QCOMPARE(console.centralWidget()->size(), QSize(759, 516));
    // Inside the screen's available area.
    const QRect available = console.screen()->availableGeometry();
    QVERIFY(available.contains(console.frameGeometry()));

    QTreeView* list = console.listEstacoes();
    QPlainTextEdit* log = console.memoLog();
    auto* panel = console.findChild<QGroupBox*>(QStringLiteral("GroupBox1"));
    const QRect listAt = list->geometry();
    const QRect logAt = log->geometry();
    const int gap = panel->geometry().left() - listAt.right();
    console.resize(design + QSize(500, 300));
    QTRY_COMPARE(console.centralWidget()->size(), QSize(1259, 816));
    QCOMPARE(list->height(), listAt.height() + 300);
    QCOMPARE(log->height(), logAt.height() + 300);
    QCOMPARE(list->width(), listAt.width() + 300);
    QCOMPARE(log->width(), logAt.width() + 200);
    // The parts still meet as they do at the design's size.
    QCOMPARE(panel->geometry().left(), list->geometry().right() + gap);
    QCOMPARE(log->geometry().left(), panel->geometry().left());
    QVERIFY(console.centralWidget()->rect().contains(
        console.findChild<QWidget*>(QStringLiteral("AdvOfficeImage1"))->geometry()));
    // The captions follow the columns once these move.
    auto* header = console.findChild<HeaderStrip*>(QStringLiteral("headerMaquinas"));
    QCOMPARE(
        header->columnWidths().at(TfrmInicial::ColHost), list->header()->sectionSize(TfrmInicial::ColHost));

    // Never smaller than the design.
    console.resize(400, 300);
    QTRY_COMPARE(console.size(), design);

    // Columns follow their content: a long host widens its column.
    fixture.addStation(QStringLiteral("LONGA"), QStringLiteral("127.0.0.112"));
    Station longOne = StationStore().activeStations().last();
    longOne.host = longHost;
    console.stationRegister()->updateStation(longOne.cod, longOne);
    QTRY_COMPARE(fixture.text(QStringLiteral("LONGA"), TfrmInicial::ColHost), longHost);
    QVERIFY(
        list->header()->sectionSize(TfrmInicial::ColHost) >= list->fontMetrics().horizontalAdvance(longHost));

    // The tooltip: every field whole, and the agent.
    const QModelIndex cell
        = console.rowIndex(fixture.row(QStringLiteral("Lab Informática 01")), TfrmInicial::ColNome);
    QString tip = cell.data(Qt::ToolTipRole).toString();
    for (const char* part : { "Nome: Lab Informática 01", "Host: lab informática 01", "IP: 127.0.0.111",
             "Mac Adress: 001122334455", "Sala: Laboratório", "Agente: sem agente conectado" })
        QVERIFY2(tip.contains(QString::fromUtf8(part)), qPrintable(tip));
    LoopbackClient* agent = fixture.connectAgent(QStringLiteral("127.0.0.111"));
    QVERIFY(agent);
    QTRY_VERIFY(
        cell.data(Qt::ToolTipRole).toString().contains(QStringLiteral("Agente: conectado a este console")));

    console.showMaximized();
    QTRY_VERIFY(console.isMaximized());
    QVERIFY(list->height() >= listAt.height());
}

void TstConsoleOffice::manyOutcomesGoToTheResultsWindow()
{
    ConsoleFixture fixture;
    QStringList names;
    for (int i = 1; i <= 12; ++i) {
        names.append(QStringLiteral("EST%1").arg(i, 2, 10, QLatin1Char('0')));
        fixture.addStation(names.last(), QStringLiteral("127.0.1.%1").arg(i));
    }
    QVERIFY(fixture.open().isEmpty());
    TfrmInicial& console = fixture.console();
    showOpen(console);
    LoopbackClient* agent = fixture.connectAgent(QStringLiteral("127.0.1.1"));
    QVERIFY(agent);
    QTRY_COMPARE(fixture.icon(QStringLiteral("EST01")), int(StationModel::Connected));
    fixture.focus(names.first());
    for (const QString& name : names)
        fixture.highlight(name);

    // Enter on the question is No: nothing goes.
    MessageBox::clearShown();
    console.PmDesligarClick();
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().first().defaultAnswer, MessageBox::Answer::No);
    QVERIFY(resultsWindows(console).isEmpty());

    MessageBox::clearShown();
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    console.PmDesligarClick();
    QVERIFY(agent->waitForContains("DESLIGAR"));
    QTRY_COMPARE(resultsWindows(console).size(), 1);
    // Only the question: no box with the outcomes.
    QCOMPARE(MessageBox::shown().size(), 1);
    ResultsWindow* results = resultsWindows(console).first();
    QVERIFY(QTest::qWaitForWindowExposed(results));
    QCOMPARE(results->summary(), QStringLiteral("12 estações: 1 comando enviado, sem envio: 11."));
    const ResultsWindow::Lines lines = results->lines();
    QCOMPARE(lines.size(), 12);
    StationOutcome sent;
    sent.result = StationOutcome::Result::Sent;
    StationOutcome none;
    none.result = StationOutcome::Result::NoAgent;
    QCOMPARE(
        lines.first(), qMakePair(QStringLiteral("EST01"), OutcomeText::of(StationCommand::Desligar, sent)));
    QCOMPARE(
        lines.last(), qMakePair(QStringLiteral("EST12"), OutcomeText::of(StationCommand::Desligar, none)));
    QVERIFY(results->screen()->availableGeometry().contains(results->frameGeometry()));
    results->close();

    // Three hundred lines still fit the screen: the table scrolls.
    ResultsWindow::Lines many;
    for (int i = 0; i < 300; ++i)
        many.append({ QStringLiteral("E%1").arg(i), QStringLiteral("ligou em 20 s") });
    ResultsWindow* big
        = console.showResultLines(QStringLiteral("Ligar"), QStringLiteral("300 estações"), many);
    QVERIFY(QTest::qWaitForWindowExposed(big));
    QVERIFY(big->height() <= big->screen()->availableGeometry().height());
    QVERIFY(big->table()->verticalScrollBar()->maximum() > 0);
    big->close();
}

void TstConsoleOffice::settingAsksBeforeOneStation()
{
    ConsoleFixture fixture;
    fixture.addStation(QStringLiteral("SALA01"), QStringLiteral("127.0.0.121"));
    QVERIFY(fixture.open().isEmpty());
    TfrmInicial& console = fixture.console();
    showOpen(console);
    LoopbackClient* agent = fixture.connectAgent(QStringLiteral("127.0.0.121"));
    QVERIFY(agent);
    QTRY_COMPARE(fixture.icon(QStringLiteral("SALA01")), int(StationModel::Connected));
    fixture.focus(QStringLiteral("SALA01"));

    // Off, as designed: one station is restarted without a question.
    QVERIFY(!console.stationRegister()->confirmSingleCommand());
    MessageBox::clearShown();
    console.PmReiniciarClick();
    QVERIFY(agent->waitForContains("REINICIAR"));
    QVERIFY(MessageBox::shown().isEmpty());
    agent->clearReceived();

    // Turned on in the settings window, stored in the register's settings row.
    TfrmConfiguracoes settings(console.stationRegister(), &console);
    settings.show();
    QVERIFY(!settings.chkConfirmarUma()->isChecked());
    settings.chkConfirmarUma()->setChecked(true);
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    settings.spdSalvarClick();
    QVERIFY(console.stationRegister()->confirmSingleCommand());
    QVERIFY(StationRegister().confirmSingleCommand());

    MessageBox::clearShown();
    console.PmDesligarClick(); // answered No, the default
    QTest::qWait(200);
    QCOMPARE(agent->received(), QByteArray());
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().first().text, QStringLiteral("Desligar a estação SALA01?"));
    QCOMPARE(MessageBox::shown().first().defaultAnswer, MessageBox::Answer::No);
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    console.PmDesligarClick();
    QVERIFY(agent->waitForContains("DESLIGAR"));
    // Ligar undoes nothing: never asked.
    MessageBox::clearShown();
    console.PmLigarClick();
    for (const MessageBox::Record& record : MessageBox::shown())
        QVERIFY2(record.kind != MessageBox::Kind::Question, qPrintable(record.text));
}

void TstConsoleOffice::screenshot()
{
    // The maximised console with 300 stations, a room picked and a search typed. KELVARIN_SCREENSHOT names
    // the PNG to write (docs/console-salas.png); without it the picture is only made.
    ConsoleFixture fixture;
    const QStringList rooms { "Laboratório 1", "Laboratório 2", "Secretaria", "Biblioteca", "Diretoria" };
    for (int i = 0; i < 300; ++i) {
        const QString sala = rooms.at(i % rooms.size());
        const QString nome
            = QStringLiteral("%1-%2")
                  .arg(sala.left(3).toUpper().replace(QStringLiteral("Ó"), QStringLiteral("O")))
                  .arg(i + 1, 3, 10, QLatin1Char('0'));
        fixture.addStation(nome, QStringLiteral("127.0.%1.%2").arg(2 + i / 200).arg(1 + i % 200),
            QStringLiteral("0011223%1").arg(i, 5, 16, QLatin1Char('0')).toUpper(), sala);
    }
    QVERIFY(fixture.open().isEmpty());
    TfrmInicial& console = fixture.console();
    showOpen(console, true);
    QVERIFY(QTest::qWaitForWindowExposed(&console));
    for (int i = 0; i < 12; ++i)
        QVERIFY(fixture.connectAgent(QStringLiteral("127.0.2.%1").arg(1 + i * 5)));
    pickRoom(console, QStringLiteral("Laboratório 1"));
    QTest::keyClicks(console.edPesquisa(), QStringLiteral("lab-0"));
    QTRY_VERIFY(fixture.countsShown().contains(QStringLiteral("12 com agente")));
    QCOMPARE(fixture.rowCount(), 20);
    console.selectRoom(QStringLiteral("Laboratório 1"));
    QTest::keyClicks(console.edPesquisa(), QStringLiteral("lab-0"));
    QTest::qWait(100);
    const QImage picture = console.grab().toImage();
    QVERIFY(!picture.isNull());
    const QString path = qEnvironmentVariable("KELVARIN_SCREENSHOT");
    if (!path.isEmpty())
        QVERIFY(picture.save(path, "PNG"));
}

QTEST_MAIN(TstConsoleOffice)
#include "tst_consoleoffice.moc"
