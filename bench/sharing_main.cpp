// SPDX-License-Identifier: GPL-3.0-or-later
// kelvarin-bench-sharing: consoles on one PostgreSQL register. A change another console stores, until this
// console's list shows it, against the same change made here; a command handed to the console that holds
// the agent, until its answer is back, against the same command to an agent connected here. Ratios only:
// each against its baseline in the same run, on a server this run starts in a temporary folder.

#include "BenchClock.h"
#include "EventWait.h"
#include "LoopProbe.h"
#include "MapResolver.h"

#include "core/Protocol.h"
#include "data/CommandRelay.h"
#include "data/ConnInfo.h"
#include "data/ConsolePresence.h"
#include "data/Database.h"
#include "data/PresenceWriter.h"
#include "data/RegisterNotifier.h"
#include "data/StationRegister.h"
#include "data/StationStore.h"
#include "net/AgentDirectory.h"
#include "net/AgentServer.h"
#include "resources/Resources.h"
#include "service/ConsoleService.h"
#include "service/ConsoleSharing.h"
#include "support/PostgresServer.h"
#include "ui/MessageBox.h"
#include "ui/TfrmInicial.h"

#include <QApplication>
#include <QSqlError>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

struct Figures
{
    double median = 0;
    double worst = 0;
};

Figures figuresOf(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return { samples[samples.size() / 2], samples.back() };
}

bool listed(TfrmInicial& console, const QString& nome)
{
    return console.rowNamed(nome) >= 0;
}

void focus(TfrmInicial& console, const QString& nome)
{
    for (int i = 0; i < console.rowCount(); ++i) {
        if (console.rowText(i, TfrmInicial::ColNome) == nome) {
            console.setFocusedRow(i);
            console.highlightRow(i);
        }
    }
}

void printRow(const char* what, const Figures& local, const Figures& shared)
{
    std::printf("%-34s %10.2f %10.2f %10.2f %10.2f %8.1f %8.1f\n", what, local.median, local.worst,
        shared.median, shared.worst, shared.median / std::max(local.median, 1e-3),
        shared.worst / std::max(local.worst, 1e-3));
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int rounds = quick ? 3 : 50;
    kelvarinInitResources();
    MessageBox::setTestMode(true);

    const QString reason = PostgresServer::unavailableReason();
    if (!reason.isEmpty()) {
        std::printf("skipped: %s\n", qPrintable(reason));
        return 0;
    }
    PostgresServer server;
    if (!server.start()) {
        std::fprintf(stderr, "no server: %s\n", qPrintable(server.error()));
        return 1;
    }
    const QString connInfo = server.createDatabase();
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Banco"));
    Database::createOnServer(folder, connInfo);
    Database::open(folder);
    MapResolver resolver;
    const int hereCod = StationStore().insertStation({ 0, "AQUI", "aqui", "127.0.0.61", "", "N", "", "" });
    const int elsewhereCod = StationStore().insertStation({ 0, "LA", "la", "127.0.0.62", "", "N", "", "" });

    ConsoleOptions options;
    options.agentPort = 0;
    options.agentAddress = QHostAddress(QHostAddress::LocalHost);
    options.wolAddress = QHostAddress(QHostAddress::LocalHost);
    options.databaseFolder = folder;
    options.resolver = &resolver;
    TfrmInicial console(options);
    console.FormCreate();

    // The other console: a connection of its own, entered in the register, answering what it is handed.
    QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("outro"));
    ConnInfo::parse(connInfo).applyTo(other);
    if (!other.open()) {
        std::fprintf(stderr, "no second connection: %s\n", qPrintable(other.lastError().text()));
        return 1;
    }
    const QString otherId = QStringLiteral("outro-console");
    ConsolePresence(other, otherId).announce(QStringLiteral("OUTRO"), {});
    ConsolePresence(other, otherId).setAgent(elsewhereCod, true);
    RegisterNotifier atOther;
    atOther.attach(other);
    QObject::connect(&atOther, &RegisterNotifier::commandPosted, [&](const QString& id) {
        if (id != otherId)
            return;
        const CommandRelay relay(other, otherId);
        for (const RoutedCommand& command : relay.takePending())
            relay.answer(command.id, QString::fromLatin1(CommandRelay::kSent));
    });

    // 1. A change stored here and one stored at the other console, until the list shows it.
    std::vector<double> localChange;
    std::vector<double> sharedChange;
    for (int i = 0; i < rounds; ++i) {
        const QString here = QStringLiteral("L%1").arg(i);
        std::int64_t start = BenchClock::nowNs();
        console.stationRegister()->insertStation(
            { 0, here, here.toLower(), QStringLiteral("10.1.%1.1").arg(i), "", "N", "", "" });
        EventWait::until([&] { return listed(console, here); }, 5000);
        localChange.push_back(BenchClock::msBetween(start, BenchClock::nowNs()));

        const QString there = QStringLiteral("R%1").arg(i);
        start = BenchClock::nowNs();
        StationStore(other).insertStation(
            { 0, there, there.toLower(), QStringLiteral("10.2.%1.1").arg(i), "", "N", "", "" });
        if (!EventWait::until([&] { return listed(console, there); }, 5000)) {
            std::fprintf(stderr, "the change never showed\n");
            return 1;
        }
        sharedChange.push_back(BenchClock::msBetween(start, BenchClock::nowNs()));
    }

    // 2. Reiniciar to an agent connected here, against Reiniciar handed to the other console.
    QTcpSocket agent;
    agent.bind(QHostAddress(QStringLiteral("127.0.0.61")));
    agent.connectToHost(QHostAddress::LocalHost, console.serverSocket()->serverPort());
    agent.waitForConnected(5000);
    EventWait::until([&] { return console.agentDirectory()->isPresent(hereCod); }, 5000);
    EventWait::until([&] { return !console.sharing()->holderElsewhere(elsewhereCod).isEmpty(); }, 5000);
    std::vector<double> localCommand;
    std::vector<double> routedCommand;
    for (int i = 0; i < rounds; ++i) {
        focus(console, QStringLiteral("AQUI"));
        agent.readAll();
        std::int64_t start = BenchClock::nowNs();
        console.PmReiniciarClick();
        EventWait::until(
            [&] { return agent.bytesAvailable() >= qint64(sizeof(Protocol::kReiniciar) - 1); }, 5000);
        localCommand.push_back(BenchClock::msBetween(start, BenchClock::nowNs()));

        focus(console, QStringLiteral("LA"));
        bool answered = false;
        const QMetaObject::Connection heard = QObject::connect(
            console.service(), &ConsoleService::commandFinished, [&answered] { answered = true; });
        start = BenchClock::nowNs();
        console.PmReiniciarClick(); // hands it over; the batch ends once the other console's answer is in
        EventWait::until([&] { return answered; }, 5000);
        routedCommand.push_back(BenchClock::msBetween(start, BenchClock::nowNs()));
        QObject::disconnect(heard);
    }
    if (!MessageBox::shown().isEmpty()) {
        std::fprintf(stderr, "a box was shown: %s\n", qPrintable(MessageBox::shown().first().text));
        return 1;
    }

    // 3. A storm of agents at the other console, written as that console writes its presence (the
    // changes of one turn in one statement), from a thread and a connection of its own: this
    // console's longest stall while it follows, against the stall of the same wait with no storm.
    const int stormSize = quick ? 500 : 10000;
    {
        QSqlDatabase db = Database::connection();
        db.transaction();
        for (int i = 0; i < stormSize; ++i)
            StationStore().insertStation({ 0, QStringLiteral("T%1").arg(i), QStringLiteral("t-%1").arg(i),
                QStringLiteral("10.9.%1.%2").arg(i / 250).arg(1 + i % 250), "", "N", "", "" });
        db.commit();
    }
    console.refreshStations();
    EventWait::serve(200);
    QList<int> stormCods;
    for (const Station& station : StationStore().activeStations()) {
        if (station.nome.startsWith(QLatin1Char('T')))
            stormCods.append(station.cod);
    }
    LoopProbe probe;
    const auto stallDuring = [&](bool storm) {
        std::atomic<bool> done { false };
        QThread thread;
        QObject* worker = new QObject;
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        thread.start();
        probe.start();
        QMetaObject::invokeMethod(worker, [&, worker] {
            // The agents arrive about as the listener takes them in a storm: a few hundred a turn.
            QSqlDatabase mine = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("storm"));
            ConnInfo::parse(connInfo).applyTo(mine);
            mine.open();
            // Entered again: the sections before may have outlasted its last sign of life.
            ConsolePresence(mine, otherId).announce(QStringLiteral("OUTRO"), {});
            {
                auto* writer = new PresenceWriter(
                    [&] {
                        return ConsolePresence(
                            QSqlDatabase::database(QStringLiteral("storm"), false), otherId);
                    },
                    worker);
                auto* timer = new QTimer(worker);
                QObject::connect(timer, &QTimer::timeout, worker, [&, writer, timer, next = 0]() mutable {
                    for (int k = 0; k < 250 && next < stormCods.size(); ++k, ++next) {
                        if (storm)
                            writer->setAgent(stormCods.at(next), true);
                    }
                    if (next >= stormCods.size()) {
                        timer->stop();
                        writer->flush();
                        done = true;
                    }
                });
                timer->start(2);
            }
        });
        EventWait::until([&] { return done.load(); }, 120000);
        // What the last notifications bring is followed to its end.
        const std::int64_t until = BenchClock::nowNs() + 1500 * 1000000LL;
        if (storm)
            EventWait::until(
                [&] { return !console.sharing()->holderElsewhere(stormCods.last()).isEmpty(); }, 60000);
        while (BenchClock::nowNs() < until)
            EventWait::serve(50);
        const double stall = probe.stop();
        QMetaObject::invokeMethod(
            worker, [] { QSqlDatabase::database(QStringLiteral("storm"), false).close(); },
            Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        QSqlDatabase::removeDatabase(QStringLiteral("storm"));
        return stall;
    };
    const double quietStall = stallDuring(false);
    const double stormStall = stallDuring(true);
    const bool allShown = !console.sharing()->holderElsewhere(stormCods.last()).isEmpty();

    std::printf("kelvarin-bench-sharing: %d rounds, PostgreSQL over a Unix socket, times in ms\n", rounds);
    std::printf("%-34s %10s %10s %10s %10s %8s %8s\n", "", "here med", "here max", "shared med", "shared max",
        "x med", "x max");
    printRow("change until the list shows it", figuresOf(localChange), figuresOf(sharedChange));
    printRow("Reiniciar until done", figuresOf(localCommand), figuresOf(routedCommand));
    std::printf("longest stall here while %d agents reach the other console: %.1f ms (the same wait with no "
                "storm: %.1f ms; goal: under 100 ms)%s\n",
        stormSize, stormStall, quietStall, allShown ? "" : " -- NOT ALL SHOWN");
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("outro"));
    return 0;
}
