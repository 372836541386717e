// SPDX-License-Identifier: GPL-3.0-or-later
// The main console with a real database, a real agent listener and real datagrams on loopback.

#include "core/CoreError.h"
#include "core/EventLog.h"
#include "data/Database.h"
#include "data/StationStore.h"
#include "net/AgentServer.h"
#include "resources/Resources.h"
#include "service/ConsoleOptions.h"
#include "support/TempDatabase.h"
#include "support/console/ConsoleFixture.h"
#include "ui/HeaderStrip.h"
#include "ui/MessageBox.h"
#include "ui/SobreDialog.h"
#include "ui/StationListDelegate.h"
#include "ui/TfrmInicial.h"

#include "KelvarinVersion.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QHostInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTreeView>
#include <QUdpSocket>
#include <QtTest>
#include <memory>

namespace {

const QString kStampPattern = QStringLiteral("(\\d\\d/\\d\\d/\\d{4} - \\d\\d:\\d\\d:\\d\\d)");
const QByteArray kPassword = QByteArray::fromHex("1122AABBCC00");

struct Texts
{
    QString status, tipoConex, host, ip, dirBanco;
};

// The six MAC bytes as the datagram layout places them, written out here on its own.
QByteArray expectedDatagram(const QByteArray& mac, const QByteArray& password)
{
    QByteArray bytes = mac;
    bytes.append('\x00').append('\x74');
    bytes.append(QByteArray(6, '\xFF'));
    for (int i = 0; i < 16; ++i)
        bytes.append(mac);
    bytes.append(password);
    return bytes;
}

// A console over a fresh database (the shared console fixture), its listener on an ephemeral loopback
// port and its switch-on datagrams aimed at a UDP socket of the test.
struct Rig
{
    // createDatabase false: an empty folder, where the console finds no database.
    explicit Rig(bool createDatabase = true)
        : empty(createDatabase ? nullptr : std::make_unique<TempDatabase>(false, false))
        , fixture(
              createDatabase ? std::make_unique<ConsoleFixture>() : ConsoleFixture::onFolder(empty->folder()))
        , options(fixture->options)
    {
        receiver.bind(QHostAddress(QHostAddress::LocalHost), 0);
        options.wolPort = receiver.localPort();
    }

    QString folder() const { return fixture->options.databaseFolder; }

    // Made at the first call; the test runs its creation step.
    TfrmInicial& console() { return fixture->make(); }

    // Straight into the register, the host as given.
    int addStation(const QString& nome, const QString& host, const QString& ip, const QString& mac)
    {
        Station station;
        station.nome = nome;
        station.host = host;
        station.ip = ip;
        station.macAdress = mac;
        return StationStore().insertStation(station);
    }

    QLabel* label(const char* name) { return console().findChild<QLabel*>(QString::fromLatin1(name)); }

    Texts texts()
    {
        return { label("lbStatus")->text(), label("lbTipoConex")->text(), label("lbHost")->text(),
            label("lbIP")->text(), label("lbDirBanco")->text() };
    }

    QStringList logLines()
    {
        return console().memoLog()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Row i's text in a column, the picture it shows, and a click's focus on it.
    QString text(int i, int column) { return console().rowText(i, TfrmInicial::Column(column)); }
    QImage shownIcon(int i)
    {
        QStyleOptionViewItem base;
        base.decorationSize = console().listEstacoes()->iconSize();
        return console().listDelegate()->optionFor(base, console().rowIndex(i)).icon.pixmap(16, 16).toImage();
    }
    void focus(int i) { console().setFocusedRow(i); }

    QList<QByteArray> datagrams()
    {
        QList<QByteArray> result;
        while (receiver.hasPendingDatagrams()) {
            QByteArray bytes(int(receiver.pendingDatagramSize()), '\0');
            receiver.readDatagram(bytes.data(), bytes.size());
            result.append(bytes);
        }
        return result;
    }

    std::unique_ptr<TempDatabase> empty;
    std::unique_ptr<ConsoleFixture> fixture;
    ConsoleOptions& options;
    QUdpSocket receiver;
};

void verifyStamp(const QString& stamp, const QDateTime& before, const QDateTime& after)
{
    const QDateTime when = QDateTime::fromString(stamp, QStringLiteral("dd/MM/yyyy - HH:mm:ss"));
    QVERIFY2(when.isValid(), qPrintable(stamp));
    // The stamp has whole seconds; it lies between the two readings taken around the action.
    QVERIFY2(when >= before.addMSecs(-before.time().msec()) && when <= after, qPrintable(stamp));
}

// Runs check on the first visible top-level window of type T once it is open, then calls finish on it.
template <typename T> void whenOpen(const std::function<void(T*)>& check)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, check] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<T*>(widget); window && window->isVisible()) {
                timer->stop();
                timer->deleteLater();
                check(window);
                return;
            }
        }
    });
    timer->start();
}

} // namespace

class TstTfrmInicial : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { kelvarinInitResources(); }
    void init() { MessageBox::setTestMode(true); }
    void cleanup() { MessageBox::setTestMode(false); }

    void windowLayout()
    {
        Rig rig;
        TfrmInicial& console = rig.console();
        QCOMPARE(console.windowTitle(),
            QStringLiteral("(MIRUDEX) Kelvarin - Sistema para ligar, reiniciar e desligar computadores "
                           "remotamente -  Servidor"));
        QCOMPARE(console.centralWidget()->size(), QSize(759, 516));
        // It opens at the design's size, which is also the least it takes; it grows and maximises.
        QVERIFY(console.windowFlags() & Qt::WindowMaximizeButtonHint);
        QVERIFY(console.windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(console.minimumSizeHint().expandedTo(console.minimumSize()), console.size());

        // The layout faults an operator would see: a region off the window, two regions on
        // top of each other, the station list not left of the panel and log, or the header
        // not right above the list.
        const char* const names[]
            = { "headerMaquinas", "listEstacoes", "GroupBox1", "MemoLog", "AdvOfficeImage1" };
        QWidget* client = console.centralWidget();
        QHash<QString, QRect> at;
        for (const char* name : names) {
            QWidget* widget = console.findChild<QWidget*>(QString::fromLatin1(name));
            QVERIFY2(widget && widget->parentWidget() == client, name);
            const QRect inside = widget->geometry() & client->rect();
            QVERIFY2(inside.width() >= widget->width() - 2 && inside.height() >= widget->height() - 2, name);
            QVERIFY2(widget->width() > 20 && widget->height() > 20, name);
            at.insert(QString::fromLatin1(name), widget->geometry());
        }
        for (auto a = at.cbegin(); a != at.cend(); ++a) {
            for (auto b = std::next(a); b != at.cend(); ++b) {
                const QRect shared = a.value() & b.value();
                // Neighbours may share their one-pixel borders, nothing more.
                QVERIFY2(shared.width() <= 2 || shared.height() <= 2,
                    qPrintable(a.key() + QLatin1Char('/') + b.key()));
            }
        }
        const QRect listAt = at.value(QStringLiteral("listEstacoes"));
        const QRect headerAt = at.value(QStringLiteral("headerMaquinas"));
        QVERIFY(headerAt.bottom() <= listAt.top() + 2 && headerAt.left() == listAt.left());
        for (const char* right : { "GroupBox1", "MemoLog", "AdvOfficeImage1" })
            QVERIFY2(at.value(QString::fromLatin1(right)).left() >= listAt.right() - 1, right);
        QVERIFY(at.value(QStringLiteral("GroupBox1")).bottom() < at.value(QStringLiteral("MemoLog")).top());
        QVERIFY(listAt.height() > client->height() * 3 / 4);
        QCOMPARE(console.findChild<QGroupBox*>(QStringLiteral("GroupBox1"))->title(),
            QStringLiteral("Dados do Servidor"));

        auto* header = console.findChild<HeaderStrip*>(QStringLiteral("headerMaquinas"));
        QCOMPARE(header->captions(),
            (QStringList { QString(), QStringLiteral("Nome"), QStringLiteral("Host"), QStringLiteral("Ip"),
                QStringLiteral("Mac Adress") }));
        QCOMPARE(header->columnWidths(), (QList<int> { 23, 93, 95, 96, 98 }));

        QTreeView* list = console.listEstacoes();
        QCOMPARE(list->model()->columnCount(), 5);
        QVERIFY(list->isHeaderHidden());
        QCOMPARE(list->header()->sectionSize(TfrmInicial::ColIcon), 23);
        QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(list->toolTip(),
            QStringLiteral("Clique com o botão direito do mouse sobre a estação para dar comandos..."));

        QPlainTextEdit* memo = console.memoLog();
        QCOMPARE(memo->objectName(), QStringLiteral("MemoLog"));
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // Read-only and out of the Tab order; a click still focuses it for a copy.
        QVERIFY(memo->isReadOnly());
        QCOMPARE(memo->focusPolicy(), Qt::ClickFocus);
        QVERIFY(memo->textInteractionFlags() & Qt::TextSelectableByKeyboard);

        auto* button = console.findChild<QAbstractButton*>(QStringLiteral("btEstacoes"));
        QVERIFY(button);
        QCOMPARE(button->toolTip(), QStringLiteral("Cadastro de Estações"));
        QCOMPARE(button->iconSize(), QSize(48, 48));
        QVERIFY(!button->icon().isNull());

        auto* popup = console.findChild<QMenu*>(QStringLiteral("PopupMenuListaEstacoes"));
        QVERIFY(popup);
        QStringList popupTexts;
        for (QAction* action : popup->actions()) {
            if (action->isSeparator())
                continue;
            popupTexts.append(action->text());
            QVERIFY2(!action->icon().isNull(), qPrintable(action->text()));
        }
        QCOMPARE(popupTexts,
            (QStringList { QStringLiteral("&Ligar"), QStringLiteral("&Reiniciar"),
                QStringLiteral("&Desligar"), QStringLiteral("&Capturar Mac Adress"),
                QStringLiteral("&Histórico da estação") }));

        QStringList menus;
        for (QAction* action : console.menuBar()->actions()) {
            menus.append(action->text());
            for (QAction* item : action->menu()->actions())
                menus.append(QStringLiteral("  ") + item->text());
        }
        QCOMPARE(menus,
            (QStringList { QStringLiteral("&Cadastro"), QStringLiteral("  &Estações"),
                QStringLiteral("&Sistema"), QStringLiteral("  &Configurações"),
                QStringLiteral("  S&obre") }));
    }

    void labelsBeforeCreation()
    {
        Rig rig;
        const Texts texts = rig.texts();
        QCOMPARE(texts.status, QStringLiteral("STATUS"));
        QCOMPARE(texts.tipoConex, QStringLiteral("TIPO DE CONEXÃO"));
        QCOMPARE(texts.host, QStringLiteral("HOST"));
        QCOMPARE(texts.ip, QStringLiteral("IP"));
        QCOMPARE(texts.dirBanco, QStringLiteral("DIRETORIO DO BANCO DE DADOS"));
        QVERIFY(rig.logLines().isEmpty());
        QVERIFY(!rig.console().serverSocket()->isListening());
    }

    void creationStepWritesTheFirstThreeLogLines()
    {
        Rig rig;
        const QDateTime before = QDateTime::currentDateTime();
        rig.console().FormCreate();
        const QDateTime after = QDateTime::currentDateTime();

        const QStringList lines = rig.logLines();
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral(" Log de eventos do Servidor"));
        QCOMPARE(lines[1], QString(46, QLatin1Char('-')));
        const QRegularExpressionMatch match
            = QRegularExpression(QStringLiteral("^Servidor Ativo - ") + kStampPattern + QStringLiteral("$"))
                  .match(lines[2]);
        QVERIFY2(match.hasMatch(), qPrintable(lines[2]));
        verifyStamp(match.captured(1), before, after);
        QVERIFY(MessageBox::shown().isEmpty());
    }

    void labelsAfterCreation()
    {
        Rig rig;
        rig.console().FormCreate();
        const Texts texts = rig.texts();
        QCOMPARE(texts.status, QStringLiteral("ATIVO"));
        QCOMPARE(texts.tipoConex, QStringLiteral("IP"));
        QCOMPARE(texts.host, QHostInfo::localHostName().toUpper());
        QCOMPARE(texts.dirBanco, rig.folder());
        QVERIFY(rig.console().serverSocket()->isListening());

        QString expectedIp;
        const QHostInfo info = QHostInfo::fromName(QHostInfo::localHostName());
        for (const QHostAddress& address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                expectedIp = address.toString();
                break;
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.label("lbIP")->text(), expectedIp, 30000);
    }

    void connectionTypeLabelShowsTheStoredText_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("emptyTable");
        QTest::newRow("HOST") << QStringLiteral("HOST") << false;
        QTest::newRow("lower case kept") << QStringLiteral("ip") << false;
        QTest::newRow("empty config table") << QString() << true;
    }
    void connectionTypeLabelShowsTheStoredText()
    {
        QFETCH(QString, stored);
        QFETCH(bool, emptyTable);
        Rig rig;
        if (emptyTable) {
            QSqlQuery query(Database::connection());
            QVERIFY(query.exec(QStringLiteral("delete from config")));
        } else {
            StationStore().saveTipoConex(stored);
        }
        rig.console().FormCreate();
        QCOMPARE(rig.label("lbTipoConex")->text(), stored);
        QCOMPARE(rig.console().tipoConex(), stored);
        QCOMPARE(rig.label("lbStatus")->text(), QStringLiteral("ATIVO"));
    }

    void listShowsActiveStationsOnly()
    {
        Rig rig;
        rig.addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("192.168.0.11"),
            QStringLiteral("001A2B3C4D5E"));
        const int gone = rig.addStation(QStringLiteral("VELHA"), QStringLiteral("velha"),
            QStringLiteral("192.168.0.12"), QStringLiteral("001A2B3C4D5F"));
        rig.addStation(QStringLiteral("SEM-MAC"), QString(), QStringLiteral("192.168.0.13"), QString());
        StationStore().setDeleted(gone, true);

        rig.console().FormCreate();
        QCOMPARE(rig.console().rowCount(), 2);
        const QStringList first { QString(), QStringLiteral("SALA01"), QStringLiteral("sala01"),
            QStringLiteral("192.168.0.11"), QStringLiteral("001A2B3C4D5E") };
        const QStringList second { QString(), QStringLiteral("SEM-MAC"), QString(),
            QStringLiteral("192.168.0.13"), QString() };
        for (int column = 0; column < 5; ++column) {
            QCOMPARE(rig.text(0, column), first.at(column));
            QCOMPARE(rig.text(1, column), second.at(column));
        }

        // Restoring brings the station back with the next load.
        StationStore().setDeleted(gone, false);
        rig.console().ListaEstacoes();
        QCOMPARE(rig.console().rowCount(), 3);
    }

    void reloadShowsIconFourAndNoSelection()
    {
        Rig rig;
        rig.addStation(QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("127.0.0.2"), QString());
        rig.addStation(QStringLiteral("B"), QStringLiteral("b"), QStringLiteral("127.0.0.3"), QString());
        TfrmInicial& console = rig.console();
        console.FormCreate();
        QCOMPARE(console.highlightedRows().size(), 0);
        QCOMPARE(console.focusedRow(), -1);

        // B's agent connects (its row shows it) and B is clicked.
        QTcpSocket agent;
        QVERIFY(agent.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0));
        agent.connectToHost(QHostAddress(QHostAddress::LocalHost), console.serverSocket()->serverPort());
        QVERIFY(agent.waitForConnected(10000));
        QTRY_COMPARE_WITH_TIMEOUT(console.rowIcon(1), TfrmInicial::kIconConnected, 10000);
        rig.focus(1);
        QCOMPARE(console.highlightedRows().size(), 1);

        console.ListaEstacoes();
        const QImage four = QIcon(QStringLiteral(":/icons/monitor-4.svg")).pixmap(16, 16).toImage();
        QVERIFY(!four.isNull());
        QCOMPARE(console.rowCount(), 2);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(console.rowIcon(i), TfrmInicial::kIconNoAgent);
            QCOMPARE(rig.shownIcon(i), four);
        }
        QCOMPARE(console.highlightedRows().size(), 0);
        QCOMPARE(console.focusedRow(), -1);
    }

    void reloadRestartsTheListenerAndDropsAgents()
    {
        Rig rig;
        TfrmInicial& console = rig.console();
        console.FormCreate();
        AgentServer* server = console.serverSocket();
        QTcpSocket agent;
        agent.connectToHost(QHostAddress(QHostAddress::LocalHost), server->serverPort());
        QVERIFY(agent.waitForConnected(10000));
        QTRY_COMPARE_WITH_TIMEOUT(server->connections().size(), 1, 10000);

        console.ListaEstacoes();
        QVERIFY(server->isListening());
        QCOMPARE(server->connections().size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(agent.state(), QAbstractSocket::UnconnectedState, 10000);
    }

    void emptyStationList()
    {
        Rig rig;
        rig.console().FormCreate();
        QCOMPARE(rig.console().rowCount(), 0);
        QVERIFY(rig.console().serverSocket()->isListening());
        QCOMPARE(rig.logLines().size(), 3);
    }

    void missingDatabaseStopsTheCreationStep()
    {
        Rig rig(false);
        QString engineText;
        try {
            Database::open(rig.folder());
        } catch (const CoreError& error) {
            engineText = error.text();
        }
        QVERIFY(!engineText.isEmpty());

        TfrmInicial& console = rig.console();
        QString thrown;
        try {
            console.FormCreate();
        } catch (const CoreError& error) {
            thrown = error.text();
        }
        QCOMPARE(thrown, engineText);
        const Texts texts = rig.texts();
        QCOMPARE(texts.status, QStringLiteral("STATUS"));
        QCOMPARE(texts.tipoConex, QStringLiteral("TIPO DE CONEXÃO"));
        QCOMPARE(texts.host, QStringLiteral("HOST"));
        QCOMPARE(texts.ip, QStringLiteral("IP"));
        // Where it looked shows all the same.
        QCOMPARE(texts.dirBanco, rig.folder());
        QVERIFY(rig.logLines().isEmpty());
        QCOMPARE(console.rowCount(), 0);
        QVERIFY(!console.serverSocket()->isListening());
    }

    // The stations are listed and the panel made although the agent port is taken; the
    // step still ends with the listener's error, and STATUS says the link is down.
    void takenPortStillListsTheStations()
    {
        Rig rig;
        rig.addStation(QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("127.0.0.2"), QString());
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress(QHostAddress::LocalHost), 0));
        rig.options.agentPort = other.serverPort();

        TfrmInicial& console = rig.console();
        QString thrown;
        try {
            console.FormCreate();
        } catch (const CoreError& error) {
            thrown = error.text();
        }
        QVERIFY2(thrown.startsWith(QStringLiteral("Windows socket error: ")), qPrintable(thrown));
        QCOMPARE(console.rowCount(), 1);
        QCOMPARE(console.rowText(0, TfrmInicial::ColNome), QStringLiteral("A"));
        QCOMPARE(rig.label("lbStatus")->text(), TfrmInicial::kStatusInativo);
        QCOMPARE(rig.label("lbDirBanco")->text(), console.databaseFolder());
        // The log header, without the line that says the server is active; then the one line of
        // the failure, tried again from now on.
        QCOMPARE(rig.logLines().size(), 3);
        QVERIFY2(rig.logLines().at(2).startsWith(
                     QStringLiteral("Porta %1 dos agentes indisponível - ").arg(rig.options.agentPort)),
            qPrintable(rig.logLines().at(2)));
    }

    void showStepDisablesTheConsole()
    {
        Rig rig;
        TfrmInicial& console = rig.console();
        QVERIFY(console.isEnabled());
        console.show();
        QVERIFY(!console.isEnabled());
        console.setEnabled(true);
        QVERIFY(console.isEnabled());
    }

    void rightClickOpensThePopup()
    {
        Rig rig;
        rig.addStation(QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("127.0.0.2"), QString());
        TfrmInicial& console = rig.console();
        console.FormCreate();
        console.show();
        console.setEnabled(true);
        QVERIFY(QTest::qWaitForWindowExposed(&console));
        QTreeView* list = console.listEstacoes();
        const QPoint onRow = list->visualRect(console.rowIndex(0)).center();
        // The press selects the row; the window system then asks for the context menu.
        QTest::mouseClick(list->viewport(), Qt::RightButton, {}, onRow);
        QContextMenuEvent request(QContextMenuEvent::Mouse, onRow, list->viewport()->mapToGlobal(onRow));
        QApplication::sendEvent(list->viewport(), &request);
        auto* popup = console.findChild<QMenu*>(QStringLiteral("PopupMenuListaEstacoes"));
        QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), 10000);
        // The row under the pointer is the one the commands act on.
        QCOMPARE(console.focusedRow(), 0);
        QVERIFY(console.isRowHighlighted(0));
        popup->close();
    }

    void ligarWithoutSelectionAsksForAStation()
    {
        Rig rig;
        rig.addStation(QStringLiteral("SALA01"), QString(), QString(), QStringLiteral("001A2B3C4D5E"));
        rig.console().FormCreate();
        rig.console().PmLigarClick();
        const QList<MessageBox::Record> shown = MessageBox::shown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].kind, MessageBox::Kind::Plain);
        QCOMPARE(shown[0].text, QStringLiteral("Selecione uma estação na lista."));
        QCOMPARE(rig.logLines().size(), 3);
        QVERIFY(rig.datagrams().isEmpty());
    }

    void ligarWithEmptyMac()
    {
        Rig rig;
        rig.addStation(QStringLiteral("SALA01"), QString(), QString(), QString());
        rig.console().FormCreate();
        rig.focus(0);
        rig.console().PmLigarClick();
        const QList<MessageBox::Record> shown = MessageBox::shown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].kind, MessageBox::Kind::Error);
        QCOMPARE(shown[0].caption, QStringLiteral("Ligar Máquina"));
        QCOMPARE(shown[0].text, QStringLiteral("Máquina não tem MacAddress Cadastrado!"));
        QCOMPARE(rig.logLines().size(), 3);
    }

    void ligarWithInvalidMacSendsNothing_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::newRow("11 characters") << QStringLiteral("001A2B3C4D5");
        QTest::newRow("14 characters") << QStringLiteral("001A2B3C4D5E99");
        QTest::newRow("not hexadecimal") << QStringLiteral("ZZZZZZZZZZZZ");
        QTest::newRow("letter G") << QStringLiteral("G01A2B3C4D5E");
        QTest::newRow("mixed separators") << QStringLiteral("00:1A-2B:3C:4D:5E");
        QTest::newRow("blanks only") << QStringLiteral("            ");
        QTest::newRow("blank inside") << QStringLiteral("001A2B 3C4D5E");
    }
    void ligarWithInvalidMacSendsNothing()
    {
        QFETCH(QString, mac);
        Rig rig;
        rig.addStation(QStringLiteral("RUIM"), QString(), QString(), mac);
        rig.addStation(QStringLiteral("BOA"), QString(), QString(), QStringLiteral("0A0B0C0D0E0F"));
        TfrmInicial& console = rig.console();
        console.FormCreate();
        rig.focus(0);
        QCOMPARE(rig.text(0, TfrmInicial::ColMac), mac);
        console.PmLigarClick();

        const QList<MessageBox::Record> shown = MessageBox::shown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].kind, MessageBox::Kind::Error);
        QCOMPARE(shown[0].caption, QStringLiteral("Ligar Máquina"));
        // The register's fault, named with the text stored, not a network fault.
        QCOMPARE(shown[0].text, QStringLiteral("Mac Adress cadastrado inválido: ") + mac);
        QCOMPARE(rig.logLines().size(), 3);

        // The next datagram to arrive is the good station's: the bad one sent none.
        rig.focus(1);
        console.PmLigarClick();
        QTRY_VERIFY_WITH_TIMEOUT(rig.receiver.hasPendingDatagrams(), 10000);
        const QList<QByteArray> received = rig.datagrams();
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0].left(6), QByteArray::fromHex("0A0B0C0D0E0F"));
    }

    void ligarSendFailure()
    {
        Rig rig;
        // The socket layer refuses a datagram to port 0.
        rig.options.wolPort = 0;
        rig.addStation(QStringLiteral("SALA01"), QString(), QString(), QStringLiteral("001A2B3C4D5E"));
        rig.console().FormCreate();
        rig.focus(0);
        rig.console().PmLigarClick();
        const QList<MessageBox::Record> shown = MessageBox::shown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].caption, QStringLiteral("Ligar Máquina"));
        QCOMPARE(shown[0].text, QStringLiteral("Não conseguiu dar o comando para ligar!"));
        QCOMPARE(rig.logLines().size(), 3);
    }

    void ligarSendsTheDatagramAndLogs_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::newRow("upper case") << QStringLiteral("001A2B3C4D5E");
        QTest::newRow("lower case") << QStringLiteral("001a2b3c4d5e");
        QTest::newRow("colons") << QStringLiteral("00:1A:2B:3C:4D:5E");
        QTest::newRow("dashes, lower case") << QStringLiteral("00-1a-2b-3c-4d-5e");
        QTest::newRow("blanks around") << QStringLiteral("  001A2B3C4D5E ");
    }
    void ligarSendsTheDatagramAndLogs()
    {
        QFETCH(QString, mac);
        Rig rig;
        StationStore().setWolPassword(kPassword);
        rig.addStation(
            QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("192.168.0.11"), mac);
        TfrmInicial& console = rig.console();
        console.FormCreate();
        rig.focus(0);

        const QDateTime before = QDateTime::currentDateTime();
        console.PmLigarClick();
        const QDateTime after = QDateTime::currentDateTime();
        QVERIFY(MessageBox::shown().isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(rig.receiver.hasPendingDatagrams(), 10000);
        const QList<QByteArray> received = rig.datagrams();
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0].size(), 116);
        QCOMPARE(received[0], expectedDatagram(QByteArray::fromHex("001A2B3C4D5E"), kPassword));

        const QStringList lines = rig.logLines();
        QCOMPARE(lines.size(), 4);
        const QRegularExpressionMatch match = QRegularExpression(
            QStringLiteral("^Ligar Estação - ") + kStampPattern + QStringLiteral(" - SALA01$"))
                                                  .match(lines[3]);
        QVERIFY2(match.hasMatch(), qPrintable(lines[3]));
        verifyStamp(match.captured(1), before, after);
        QVERIFY(!console.memoLog()->toPlainText().contains(
            QString::fromLatin1(kPassword.toHex()), Qt::CaseInsensitive));
        // The command leaves the list as it was.
        QCOMPARE(console.focusedRow(), 0);
    }

    void ligarTwiceSendsTwoEqualDatagrams()
    {
        Rig rig;
        rig.addStation(QStringLiteral("SALA02"), QString(), QString(), QStringLiteral("A1B2C3D4E5F6"));
        TfrmInicial& console = rig.console();
        console.FormCreate();
        rig.focus(0);
        console.PmLigarClick();
        console.PmLigarClick();

        QList<QByteArray> received;
        QTRY_VERIFY_WITH_TIMEOUT((received += rig.datagrams()).size() >= 2, 10000);
        QCOMPARE(received.size(), 2);
        QCOMPARE(received[0], received[1]);
        // No password stored: six zero bytes.
        QCOMPARE(received[0], expectedDatagram(QByteArray::fromHex("A1B2C3D4E5F6"), QByteArray(6, '\0')));
        const QStringList lines = rig.logLines();
        QCOMPARE(lines.size(), 5);
        QVERIFY(lines[3].endsWith(QStringLiteral(" - SALA02")));
        QVERIFY(lines[4].endsWith(QStringLiteral(" - SALA02")));
    }

    // The focus moved off the highlighted row (as Ctrl and an arrow leave it): the highlighted row is
    // woken and named, and the focused one is not touched.
    void ligarActsOnTheHighlightedRowNotTheFocusedOne()
    {
        Rig rig;
        rig.addStation(QStringLiteral("SELECIONADA"), QString(), QString(), QStringLiteral("111111111111"));
        rig.addStation(QStringLiteral("FOCADA"), QString(), QString(), QStringLiteral("222222222222"));
        TfrmInicial& console = rig.console();
        console.FormCreate();
        QTreeView* list = console.listEstacoes();
        rig.focus(0);
        list->selectionModel()->setCurrentIndex(console.rowIndex(1), QItemSelectionModel::NoUpdate);
        QVERIFY(console.isRowHighlighted(0));
        QCOMPARE(console.focusedRow(), 1);

        console.PmLigarClick();
        QTRY_VERIFY_WITH_TIMEOUT(rig.receiver.hasPendingDatagrams(), 10000);
        QCOMPARE(rig.datagrams().value(0).left(6), QByteArray::fromHex("111111111111"));
        QVERIFY(rig.logLines().value(3).endsWith(QStringLiteral(" - SELECIONADA")));
    }

    void aboutBox_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Esc") << int(Qt::Key_Escape);
        QTest::newRow("OK button") << 0;
    }
    void aboutBox()
    {
        QFETCH(int, key);
        Rig rig;
        bool checked = false;
        whenOpen<SobreDialog>([&](SobreDialog* sobre) {
            checked = true;
            QVERIFY(sobre->isModal());
            QCOMPARE(sobre->windowTitle(), QStringLiteral("Sobre Kelvarin. . ."));
            auto* produto = sobre->findChild<QLabel*>(QStringLiteral("lbProduto"));
            QVERIFY(produto);
            QCOMPARE(produto->text(), QStringLiteral("Kelvarin"));
            QVERIFY(produto->font().bold());
            QVERIFY(produto->font().italic());
            QVERIFY(produto->font().pointSizeF() > sobre->font().pointSizeF());
            // The version built in, though nothing set the application's version.
            auto* aviso = sobre->findChild<QLabel*>(QStringLiteral("lbAviso"));
            QVERIFY(aviso);
            QVERIFY2(aviso->text().endsWith(QStringLiteral("Versão ") + QStringLiteral(KELVARIN_VERSION)),
                qPrintable(aviso->text()));
            const QList<QPushButton*> buttons = sobre->findChildren<QPushButton*>();
            QCOMPARE(buttons.size(), 1);
            QCOMPARE(buttons[0]->text(), QStringLiteral("OK"));
            if (key == 0)
                buttons[0]->click();
            else
                QTest::keyClick(sobre, Qt::Key(key));
        });
        rig.console().SubMenuSobreClick();
        QVERIFY(checked);
        for (QWidget* widget : QApplication::topLevelWidgets())
            QVERIFY(!(qobject_cast<SobreDialog*>(widget) && widget->isVisible()));
    }

    void menuItemAndButtonShowTheSameRegistryWindow()
    {
        Rig rig;
        TfrmInicial& console = rig.console();
        QWidget registry;
        QWidget settings;
        console.setRegistryWindow(&registry);
        console.setSettingsWindow(&settings);

        auto* menuEstacoes = console.findChild<QAction*>(QStringLiteral("MenuEstacoes"));
        QVERIFY(menuEstacoes);
        menuEstacoes->trigger();
        QVERIFY(registry.isVisible());
        QVERIFY(!registry.isModal());

        registry.hide();
        console.findChild<QAbstractButton*>(QStringLiteral("btEstacoes"))->click();
        QVERIFY(registry.isVisible());

        // Asked again while open, it stays the one window and comes to the front.
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(other.isActiveWindow(), 10000);
        menuEstacoes->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(registry.isActiveWindow(), 10000);
        QVERIFY(!settings.isVisible());

        console.findChild<QAction*>(QStringLiteral("SubMenuConfig"))->trigger();
        QVERIFY(settings.isVisible());
    }
};

QTEST_MAIN(TstTfrmInicial)
#include "tst_tfrminicial.moc"
