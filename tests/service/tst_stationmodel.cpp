// SPDX-License-Identifier: GPL-3.0-or-later
// The station table with no window: rows from a real SQLite register through the console service, presence
// from real agents on loopback. A presence change signals its own row's cell and nothing else; a reload
// resets; a proxy in front passes both on unchanged.

#include "data/StationRegister.h"
#include "data/StationStore.h"
#include "net/AgentServer.h"
#include "service/ConsoleService.h"
#include "service/StationModel.h"
#include "support/FakeResolver.h"
#include "support/LoopbackClient.h"
#include "support/TempDatabase.h"

#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTcpServer>
#include <QTest>
#include <memory>

namespace {

struct Rig
{
    TempDatabase db;
    FakeResolver resolver;
    std::unique_ptr<ConsoleService> service;
    std::unique_ptr<StationModel> model;

    int add(const QString& nome, const QString& ip, const QString& mac = QString())
    {
        Station station;
        station.nome = nome;
        station.host = nome.toLower();
        station.ip = ip;
        station.macAdress = mac;
        resolver.setName(ip, station.host);
        return StationStore().insertStation(station);
    }

    // The service as start-up brings it up, and the model over it loaded as the window loads it.
    bool start(const std::function<void(ConsoleOptions&)>& adjust = {})
    {
        ConsoleOptions options;
        options.agentPort = 0;
        options.agentTlsPort = 0;
        options.agentAddress = QHostAddress(QHostAddress::LocalHost);
        options.wolAddress = QHostAddress(QHostAddress::LocalHost);
        options.databaseFolder = db.folder();
        options.resolver = &resolver;
        if (adjust)
            adjust(options);
        service = std::make_unique<ConsoleService>(options);
        model = std::make_unique<StationModel>(service.get());
        service->readConfig();
        service->loadStations();
        model->reload();
        service->restartAgentLink();
        return service->agentServer()->isListening();
    }

    quint16 port() const { return service->agentServer()->serverPort(); }
};

// What one dataChanged said: its first and last cell and the roles named.
struct Change
{
    int top, left, bottom, right;
    QList<int> roles;
};

QList<Change> changesOf(const QSignalSpy& spy)
{
    QList<Change> changes;
    for (const QList<QVariant>& arguments : spy) {
        const auto topLeft = arguments.at(0).value<QModelIndex>();
        const auto bottomRight = arguments.at(1).value<QModelIndex>();
        changes.append({ topLeft.row(), topLeft.column(), bottomRight.row(), bottomRight.column(),
            arguments.at(2).value<QList<int>>() });
    }
    return changes;
}

} // namespace

class TstStationModel : public QObject
{
    Q_OBJECT

private slots:
    void rowsAreTheRegistersActiveStations();
    void presenceChangeSignalsOnlyItsRow();
    void otherConsolesPresenceIsShownOncePerTurn();
    void storedMacChangesOnlyItsCell();
    void reloadResets();
    void probedStationShowsOnWithoutAgentAndSinceWhen();
};

void TstStationModel::rowsAreTheRegistersActiveStations()
{
    Rig rig;
    const int a
        = rig.add(QStringLiteral("SALA01"), QStringLiteral("127.0.0.91"), QStringLiteral("00AA00000091"));
    const int gone = rig.add(QStringLiteral("VELHA"), QStringLiteral("127.0.0.92"));
    const int b = rig.add(QStringLiteral("SALA03"), QStringLiteral("127.0.0.93"));
    StationStore().setDeleted(gone, true);
    QVERIFY(rig.start());
    StationModel& model = *rig.model;

    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.columnCount(), 5);
    const QStringList first { QString(), QStringLiteral("SALA01"), QStringLiteral("sala01"),
        QStringLiteral("127.0.0.91"), QStringLiteral("00AA00000091") };
    const QStringList second { QString(), QStringLiteral("SALA03"), QStringLiteral("sala03"),
        QStringLiteral("127.0.0.93"), QString() };
    for (int column = 0; column < 5; ++column) {
        QCOMPARE(model.index(0, column).data().toString(), first.at(column));
        QCOMPARE(model.index(1, column).data().toString(), second.at(column));
    }
    QCOMPARE(model.index(0, 0).data(StationModel::CodRole).toInt(), a);
    QCOMPARE(model.index(1, 3).data(StationModel::CodRole).toInt(), b);
    QCOMPARE(model.rowOf(b), 1);
    QCOMPARE(model.rowOf(gone), -1);
    // Every row starts without an agent; only column 0 carries the presence.
    for (int row = 0; row < 2; ++row) {
        QCOMPARE(model.index(row, StationModel::ColIcon).data(StationModel::PresenceRole).toInt(),
            int(StationModel::NoAgent));
        QVERIFY(!model.index(row, StationModel::ColNome).data(StationModel::PresenceRole).isValid());
    }
    QStringList header;
    for (int column = 0; column < 5; ++column)
        header << model.headerData(column, Qt::Horizontal).toString();
    QCOMPARE(header,
        (QStringList { QString(), QStringLiteral("Nome"), QStringLiteral("Host"), QStringLiteral("Ip"),
            QStringLiteral("Mac Adress") }));
}

void TstStationModel::presenceChangeSignalsOnlyItsRow()
{
    Rig rig;
    for (int i = 1; i <= 5; ++i)
        rig.add(QStringLiteral("SALA0%1").arg(i), QStringLiteral("127.0.0.%1").arg(100 + i));
    QVERIFY(rig.start());
    StationModel& model = *rig.model;
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy proxyChanged(&proxy, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    QCOMPARE(proxy.index(3, 0).data(StationModel::PresenceRole).toInt(), int(StationModel::NoAgent));

    auto agent = std::make_unique<LoopbackClient>(QStringLiteral("127.0.0.104"));
    QVERIFY(agent->connectTo(rig.port()));
    QTRY_COMPARE(model.presenceAt(3), StationModel::Connected);
    QCOMPARE(changesOf(changed).size(), 1);
    const Change connected = changesOf(changed).first();
    QCOMPARE(QList<int>({ connected.top, connected.left, connected.bottom, connected.right }),
        QList<int>({ 3, 0, 3, 0 }));
    QCOMPARE(connected.roles, QList<int> { StationModel::PresenceRole });
    // The proxy in front says the same of the same row, and reads the new presence.
    QCOMPARE(changesOf(proxyChanged).size(), 1);
    QCOMPARE(changesOf(proxyChanged).first().top, 3);
    QCOMPARE(proxy.index(3, 0).data(StationModel::PresenceRole).toInt(), int(StationModel::Connected));

    changed.clear();
    agent.reset();
    QTRY_COMPARE(model.presenceAt(3), StationModel::NoAgent);
    QCOMPARE(changesOf(changed).size(), 1);
    QCOMPARE(changesOf(changed).first().top, 3);
    QCOMPARE(changesOf(changed).first().bottom, 3);
    for (int row : { 0, 1, 2, 4 })
        QCOMPARE(model.presenceAt(row), StationModel::NoAgent);
    QCOMPARE(reset.size(), 0);
    QCOMPARE(layout.size(), 0);

    // The agents tied again (as after a change elsewhere): every row is looked at, none changed, nothing
    // is signalled.
    changed.clear();
    rig.service->tieStations();
    QCOMPARE(changed.size(), 0);
    QCOMPARE(reset.size(), 0);
}

void TstStationModel::otherConsolesPresenceIsShownOncePerTurn()
{
    Rig rig;
    const int a = rig.add(QStringLiteral("SALA01"), QStringLiteral("127.0.0.111"));
    const int b = rig.add(QStringLiteral("SALA02"), QStringLiteral("127.0.0.112"));
    rig.add(QStringLiteral("SALA03"), QStringLiteral("127.0.0.113"));
    QVERIFY(rig.start());
    StationModel& model = *rig.model;
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    // A burst of notifications within one turn: the rows are shown at its end, once each.
    emit rig.service->elsewhereChanged({ a });
    emit rig.service->elsewhereChanged({ a, b });
    emit rig.service->elsewhereChanged({ b });
    QCOMPARE(changed.size(), 0);
    QTRY_COMPARE(model.presenceAt(1), StationModel::Elsewhere);
    QCOMPARE(model.presenceAt(0), StationModel::NoAgent);
    QCOMPARE(model.presenceAt(2), StationModel::NoAgent);
    const QList<Change> changes = changesOf(changed);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().top, 1);
    QCOMPARE(changes.first().bottom, 1);

    // Its agent here too: connected wins over elsewhere.
    changed.clear();
    LoopbackClient agent(QStringLiteral("127.0.0.112"));
    QVERIFY(agent.connectTo(rig.port()));
    QTRY_COMPARE(model.presenceAt(1), StationModel::Connected);
    QCOMPARE(changesOf(changed).size(), 1);
    QCOMPARE(reset.size(), 0);
}

void TstStationModel::storedMacChangesOnlyItsCell()
{
    Rig rig;
    rig.add(QStringLiteral("SALA01"), QStringLiteral("127.0.0.121"));
    const int b = rig.add(QStringLiteral("SALA02"), QStringLiteral("127.0.0.122"));
    QVERIFY(rig.start());
    StationModel& model = *rig.model;
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    QCOMPARE(rig.service->stationRegister()->setMac(b, QStringLiteral("00BB00000122")).kind,
        StationRegister::MacResult::Stored);
    QCOMPARE(model.index(1, StationModel::ColMac).data().toString(), QStringLiteral("00BB00000122"));
    QCOMPARE(model.stationAt(1).macAdress, QStringLiteral("00BB00000122"));
    QCOMPARE(model.index(0, StationModel::ColMac).data().toString(), QString());
    const QList<Change> changes = changesOf(changed);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(QList<int>({ changes.first().top, changes.first().left, changes.first().bottom,
                 changes.first().right }),
        QList<int>({ 1, StationModel::ColMac, 1, StationModel::ColMac }));
    QCOMPARE(reset.size(), 0);
    // The service's own copy has it too (commands read it there).
    QCOMPARE(rig.service->station(b)->macAdress, QStringLiteral("00BB00000122"));
}

void TstStationModel::reloadResets()
{
    Rig rig;
    const int a = rig.add(QStringLiteral("SALA01"), QStringLiteral("127.0.0.131"));
    rig.add(QStringLiteral("SALA02"), QStringLiteral("127.0.0.132"));
    QVERIFY(rig.start());
    StationModel& model = *rig.model;
    LoopbackClient agent(QStringLiteral("127.0.0.131"));
    QVERIFY(agent.connectTo(rig.port()));
    QTRY_COMPARE(model.presenceAt(0), StationModel::Connected);

    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    QSignalSpy aboutToReset(&model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy proxyReset(&proxy, &QAbstractItemModel::modelReset);
    const int added = rig.add(QStringLiteral("SALA00"), QStringLiteral("127.0.0.130"));
    rig.service->loadStations();
    model.reload();
    QCOMPARE(aboutToReset.size(), 1);
    QCOMPARE(reset.size(), 1);
    QCOMPARE(proxyReset.size(), 1);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(proxy.rowCount(), 3);
    QVERIFY(model.rowOf(added) >= 0);
    QCOMPARE(
        model.index(model.rowOf(added), StationModel::ColNome).data().toString(), QStringLiteral("SALA00"));
    // Rows start without an agent again until the directory ties them.
    for (int row = 0; row < 3; ++row)
        QCOMPARE(model.presenceAt(row), StationModel::NoAgent);
    rig.service->tieStations();
    QTRY_COMPARE(model.presenceAt(model.rowOf(a)), StationModel::Connected);
    QCOMPARE(reset.size(), 1);
}

void TstStationModel::probedStationShowsOnWithoutAgentAndSinceWhen()
{
    // A listener on the station's loopback address stands for its probe port. A station whose agent is
    // connected is not probed and is shown as before.
    QTcpServer port;
    QVERIFY(port.listen(QHostAddress(QStringLiteral("127.0.0.93")), 0));
    Rig rig;
    const int probed = rig.add(QStringLiteral("SALA03"), QStringLiteral("127.0.0.93"));
    const int agent = rig.add(QStringLiteral("SALA04"), QStringLiteral("127.0.0.94"));
    const QDateTime since(QDate(2026, 12, 21), QTime(8, 30), Qt::UTC);
    QVERIFY(rig.start([&](ConsoleOptions& options) {
        options.probePresence = true;
        options.probePorts = { port.serverPort() };
        options.probeIntervalMs = 100;
        options.clock = [since] { return since; };
    }));
    LoopbackClient client(QStringLiteral("127.0.0.94"));
    QVERIFY(client.connectTo(rig.port()));
    const int row = rig.model->rowOf(probed);
    QTRY_COMPARE(rig.model->presenceAt(row), StationModel::OnWithoutAgent);
    QTRY_COMPARE(rig.model->presenceAt(rig.model->rowOf(agent)), StationModel::Connected);
    const QModelIndex icon = rig.model->index(row, StationModel::ColIcon);
    QCOMPARE(icon.data(StationModel::PresenceRole).toInt(), int(StationModel::OnWithoutAgent));
    // The tooltip ends with the state and since when, under the station's fields.
    QVERIFY(rig.model->index(row, StationModel::ColNome)
                .data(Qt::ToolTipRole)
                .toString()
                .endsWith(QStringLiteral("\nAgente: ligada, sem agente desde ")
                    + since.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))));
    QVERIFY(rig.model->index(rig.model->rowOf(agent), StationModel::ColNome)
                .data(Qt::ToolTipRole)
                .toString()
                .contains(QStringLiteral("\nAgente: conectado a este console desde ")));
}

QTEST_GUILESS_MAIN(TstStationModel)
#include "tst_stationmodel.moc"
