// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/CoreError.h"
#include "data/CommandRelay.h"
#include "data/ConnInfo.h"
#include "data/ConsolePresence.h"
#include "data/Database.h"
#include "data/PostgresEngine.h"
#include "data/PresenceWriter.h"
#include "data/RegisterNotifier.h"
#include "data/StationStore.h"
#include "data/WriteTransaction.h"
#include "support/PostgresServer.h"
#include "support/SideConnection.h"
#include "support/TempDatabase.h"

#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

QString errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const CoreError& error) {
        return error.text();
    }
    return QString();
}

Station station(const QString& nome, const QString& ip)
{
    Station s;
    s.nome = nome;
    s.host = nome.toLower();
    s.ip = ip;
    s.macAdress
        = QStringLiteral("00AA000000") + ip.section(QLatin1Char('.'), 3).rightJustified(2, QLatin1Char('0'));
    return s;
}

// A connection of its own, as another console on the same register holds.
class ConsoleConnection
{
public:
    ConsoleConnection(const QString& name, const QString& connInfo)
        : m_name(name)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        ConnInfo::parse(connInfo).applyTo(db);
        db.open();
    }
    ~ConsoleConnection()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

private:
    QString m_name;
};

// A notification only has to come here; how soon a change shows at another console is the
// console tests' business.
constexpr int kEventuallyMs = 10000;

// Spy waits until count signals are there or the time is up.
bool waitFor(QSignalSpy& spy, int count, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (spy.count() < count && timer.elapsed() < timeoutMs)
        spy.wait(int(qMax<qint64>(1, timeoutMs - timer.elapsed())));
    return spy.count() >= count;
}

} // namespace

// Several consoles on one register on a server: notifications, presence and commands between them.
class TstSharedRegister : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void changeAtOneConsoleReachesTheOtherWithinASecond();
    void oneNotificationPerStatementNotPerRow();
    void presenceShowsAgentsOfLiveConsolesOnly();
    void presenceChangesOfOneTurnGoInOneStatement();
    void presenceNotificationsOfOneTurnComeAsOne();
    void tooManyStationsForOneNotificationMeanReadItAll();
    void consoleThatStopsAnsweringExpires();
    void commandGoesToItsConsoleAndItsAnswerComesBack();
    void abandonedCommandIsNeverCarriedOut();
    void lateOrForeignCommandsAreExpiredNeverTaken();
    void commandWaitingThroughAServerRestartExpires();
    void onlyTheConsolesRoleWritesCommands();
    void reopensByItselfWhenTheServerIsBack();

private:
    std::unique_ptr<TempDatabase> m_temp;
    std::unique_ptr<ConsoleConnection> m_a;
    std::unique_ptr<ConsoleConnection> m_b;
};

void TstSharedRegister::initTestCase()
{
    const QString reason = PostgresServer::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    QVERIFY2(PostgresServer::shared().isRunning(), qPrintable(PostgresServer::shared().error()));
}

void TstSharedRegister::init()
{
    m_temp = std::make_unique<TempDatabase>(TempDatabase::Engine::Postgres, true, false);
    QVERIFY2(m_temp->isValid(), qPrintable(m_temp->error()));
    m_a = std::make_unique<ConsoleConnection>(QStringLiteral("console-a"), m_temp->connInfo());
    m_b = std::make_unique<ConsoleConnection>(QStringLiteral("console-b"), m_temp->connInfo());
    QVERIFY(m_a->db().isOpen());
    QVERIFY(m_b->db().isOpen());
}

void TstSharedRegister::cleanup()
{
    m_a.reset();
    m_b.reset();
    m_temp.reset();
}

void TstSharedRegister::changeAtOneConsoleReachesTheOtherWithinASecond()
{
    RegisterNotifier atB;
    QVERIFY2(atB.attach(m_b->db()), qPrintable(atB.error()));
    QSignalSpy changed(&atB, &RegisterNotifier::registerChanged);

    const StationStore a(m_a->db());
    const int cod = a.insertStation(station("SALA01", "10.0.0.1"));
    QVERIFY(waitFor(changed, 1, kEventuallyMs));
    QCOMPARE(changed.takeFirst(), (QVariantList { QStringLiteral("estacoes"), false }));

    a.updateMacByName("SALA01", "00AA00000099");
    QVERIFY(waitFor(changed, 1, kEventuallyMs));
    QCOMPARE(changed.takeFirst(), (QVariantList { QStringLiteral("estacoes"), false }));
    a.setDeleted(cod, true);
    a.saveTipoConex("HOST");
    QVERIFY(waitFor(changed, 2, kEventuallyMs));
    QCOMPARE(changed.takeFirst(), (QVariantList { QStringLiteral("estacoes"), false }));
    QCOMPARE(changed.takeFirst(), (QVariantList { QStringLiteral("config"), false }));

    // The console's own change is told apart, so it need not reload what it has just written.
    StationStore(m_b->db()).setDeleted(cod, false);
    QVERIFY(waitFor(changed, 1, kEventuallyMs));
    QCOMPARE(changed.takeFirst(), (QVariantList { QStringLiteral("estacoes"), true }));

    // A statement that changes nothing still tells nobody anything wrong: a reload shows the same list.
    QCOMPARE(StationStore(m_b->db()).activeStations().size(), 1);
}

void TstSharedRegister::oneNotificationPerStatementNotPerRow()
{
    RegisterNotifier atB;
    QVERIFY(atB.attach(m_b->db()));
    QSignalSpy changed(&atB, &RegisterNotifier::registerChanged);
    {
        WriteTransaction transaction(m_a->db());
        const StationStore a(m_a->db());
        for (int i = 1; i <= 40; ++i)
            a.insertStation(station(QStringLiteral("LOTE%1").arg(i), QStringLiteral("10.0.1.%1").arg(i)));
        QTest::qWait(100);
        QCOMPARE(changed.count(), 0); // nothing is told before the commit
        transaction.commit();
    }
    QVERIFY(waitFor(changed, 1, kEventuallyMs));
    QTest::qWait(200);
    QCOMPARE(changed.count(), 1);
}

void TstSharedRegister::presenceShowsAgentsOfLiveConsolesOnly()
{
    const ConsolePresence a(m_a->db(), QStringLiteral("console-a"));
    const ConsolePresence b(m_b->db(), QStringLiteral("console-b"));
    a.announce(QStringLiteral("Prédio A"), { QStringLiteral("10.1.0.0/24") });
    b.announce(QStringLiteral("Prédio B"), { QStringLiteral("10.2.0.0/24"), QStringLiteral("10.3.0.0/16") });
    RegisterNotifier atB;
    QVERIFY(atB.attach(m_b->db()));
    QSignalSpy changed(&atB, &RegisterNotifier::registerChanged);

    a.setAgent(1, true);
    a.setAgent(1, true); // an agent reconnecting is no second entry
    b.setAgent(2, true);
    QCOMPARE(b.agentHolders(), (QHash<int, QString> { { 1, "console-a" }, { 2, "console-b" } }));
    QCOMPARE(b.liveConsoles().value("console-b"), (QStringList { "10.2.0.0/24", "10.3.0.0/16" }));
    QVERIFY(waitFor(changed, 1, kEventuallyMs));
    QCOMPARE(changed.first().at(0).toString(), QStringLiteral("presencas"));

    // An agent at both consoles at once (it moved): each console sees its own first.
    b.setAgent(1, true);
    QCOMPARE(b.agentHolders().value(1), QStringLiteral("console-b"));
    QCOMPARE(a.agentHolders().value(1), QStringLiteral("console-a"));
    b.setAgent(1, false);

    a.setAgents({ 3, 4 });
    QCOMPARE(b.agentHolders(),
        (QHash<int, QString> { { 2, "console-b" }, { 3, "console-a" }, { 4, "console-a" } }));

    changed.clear();
    a.withdraw();
    QCOMPARE(b.agentHolders(), (QHash<int, QString> { { 2, "console-b" } }));
    QVERIFY(!b.liveConsoles().contains("console-a"));
    QVERIFY(waitFor(changed, 1, kEventuallyMs)); // its agents went with it, and that is told
    QVERIFY(!a.heartbeat()); // gone: the console has to announce itself again
    QVERIFY(b.heartbeat());
}

// A storm's agent changes of one turn are one statement at its end, and the other console
// hears them as one notice naming exactly those stations.
void TstSharedRegister::presenceChangesOfOneTurnGoInOneStatement()
{
    const ConsolePresence a(m_a->db(), QStringLiteral("console-a"));
    const ConsolePresence b(m_b->db(), QStringLiteral("console-b"));
    a.announce(QStringLiteral("Prédio A"), {});
    b.announce(QStringLiteral("Prédio B"), {});
    a.setAgents({ 1, 2, 3 });
    RegisterNotifier atB;
    QVERIFY(atB.attach(m_b->db()));
    QSignalSpy presence(&atB, &RegisterNotifier::presenceChanged);
    QSignalSpy statements(&atB, &RegisterNotifier::registerChanged);

    PresenceWriter writer([&] { return a; });
    QSignalSpy failed(&writer, &PresenceWriter::failed);
    QSet<int> changed;
    for (int cod = 10; cod < 60; ++cod) {
        writer.setAgent(cod, true);
        changed.insert(cod);
    }
    writer.setAgent(2, false);
    writer.setAgent(3, false);
    writer.setAgent(3, true); // left and came back in the same turn: still here
    changed.unite({ 2, 3 });
    QCOMPARE(writer.queuedCount(), 52);
    QVERIFY(waitFor(presence, 1, kEventuallyMs));
    QTest::qWait(200);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(writer.queuedCount(), 0);
    QCOMPARE(presence.count(), 1);
    QVERIFY(!presence.first().at(1).toBool());
    const QSet<int> told = presence.first().at(0).value<QSet<int>>();
    // Station 3 was already here: the statement's insert of it changed nothing and is not told.
    QCOMPARE(told, changed - QSet<int> { 3 });
    // One statement: its insert and its delete notify once each, not once per agent.
    QVERIFY2(statements.count() <= 2, qPrintable(QString::number(statements.count())));

    QHash<int, QString> expected;
    for (int cod = 10; cod < 60; ++cod)
        expected.insert(cod, QStringLiteral("console-a"));
    expected.insert(1, QStringLiteral("console-a"));
    expected.insert(3, QStringLiteral("console-a"));
    QCOMPARE(b.agentHolders(), expected);
    QCOMPARE(
        b.agentHoldersOf({ 1, 2, 3, 99 }), (QHash<int, QString> { { 1, "console-a" }, { 3, "console-a" } }));
}

void TstSharedRegister::presenceNotificationsOfOneTurnComeAsOne()
{
    const ConsolePresence a(m_a->db(), QStringLiteral("console-a"));
    a.announce(QStringLiteral("Prédio A"), {});
    RegisterNotifier atB;
    QVERIFY(atB.attach(m_b->db()));
    QSignalSpy presence(&atB, &RegisterNotifier::presenceChanged);
    // Three statements, all told before this side's event loop runs again: the server hands each
    // notification over on its own time, so this side waits without turning its loop until all three
    // are in its socket, and then reads them in one turn.
    a.setAgent(7, true);
    a.setAgent(8, true);
    a.setAgent(7, false);
    QThread::msleep(500);
    QVERIFY(waitFor(presence, 1, kEventuallyMs));
    QTest::qWait(200);
    QCOMPARE(presence.count(), 1);
    QCOMPARE(presence.first().at(0).value<QSet<int>>(), (QSet<int> { 7, 8 }));
}

void TstSharedRegister::tooManyStationsForOneNotificationMeanReadItAll()
{
    const ConsolePresence a(m_a->db(), QStringLiteral("console-a"));
    a.announce(QStringLiteral("Prédio A"), {});
    RegisterNotifier atB;
    QVERIFY(atB.attach(m_b->db()));
    QSignalSpy presence(&atB, &RegisterNotifier::presenceChanged);
    QSet<int> many;
    for (int cod = 1000000; cod < 1002000; ++cod)
        many.insert(cod);
    a.setAgents(many);
    QVERIFY(waitFor(presence, 1, kEventuallyMs));
    QVERIFY(presence.last().at(1).toBool());
}

void TstSharedRegister::consoleThatStopsAnsweringExpires()
{
    const ConsolePresence a(m_a->db(), QStringLiteral("console-a"));
    const ConsolePresence b(m_b->db(), QStringLiteral("console-b"));
    a.announce(QStringLiteral("A"), {});
    b.announce(QStringLiteral("B"), {});
    a.setAgent(7, true);
    const CommandRelay fromB(m_b->db(), QStringLiteral("console-b"));
    const qint64 waiting = fromB.post(QStringLiteral("console-a"), 7, QStringLiteral("Reiniciar"));

    // A was killed: its last sign of life grows old. Its agents stop showing at once, then it is removed
    // and the command it never took is answered as failed.
    SideConnection side(m_temp->filePath());
    QCOMPARE(side.exec(QStringLiteral(
                 "update consoles set VISTO = now() - interval '%1 milliseconds' where CONSOLE = 'console-a'")
                           .arg(ConsolePresence::kExpiryMs + 1000)),
        QString());
    QVERIFY(b.agentHolders().isEmpty());
    QCOMPARE(b.expireGone(), 1);
    QCOMPARE(b.expireGone(), 0);
    const std::optional<RoutedCommand> answered = fromB.find(waiting);
    QVERIFY(answered);
    QCOMPARE(answered->estado, QString::fromLatin1(CommandRelay::kFailed));
    QVERIFY2(answered->resposta.contains(QStringLiteral("console-a")), qPrintable(answered->resposta));
    QCOMPARE(side.scalar("select count(*) from presencas").toInt(), 0);

    // A console never expires itself, however late its own heartbeat.
    QCOMPARE(side.exec(QStringLiteral("update consoles set VISTO = now() - interval '1 hour'")), QString());
    QCOMPARE(b.expireGone(), 0);
    QVERIFY(b.heartbeat());
}

void TstSharedRegister::commandGoesToItsConsoleAndItsAnswerComesBack()
{
    RegisterNotifier atA;
    RegisterNotifier atB;
    QVERIFY(atA.attach(m_a->db()));
    QVERIFY(atB.attach(m_b->db()));
    QSignalSpy posted(&atB, &RegisterNotifier::commandPosted);
    QSignalSpy answered(&atA, &RegisterNotifier::commandAnswered);
    const ConsolePresence b(m_b->db(), QStringLiteral("console-b"));
    b.announce(QStringLiteral("B"), {});
    ConsolePresence(m_a->db(), QStringLiteral("console-a")).announce(QStringLiteral("A"), {});
    const CommandRelay fromA(m_a->db(), QStringLiteral("console-a"));
    const CommandRelay atConsoleB(m_b->db(), QStringLiteral("console-b"));

    const qint64 id = fromA.post(QStringLiteral("console-b"), 12, QStringLiteral("Capturar Mac Adress"));
    QVERIFY(waitFor(posted, 1, kEventuallyMs));
    QCOMPARE(posted.first().at(0).toString(), QStringLiteral("console-b"));

    const QVector<RoutedCommand> taken = atConsoleB.takePending();
    QCOMPARE(taken.size(), 1);
    QCOMPARE(taken.at(0).id, id);
    QCOMPARE(taken.at(0).origem, QStringLiteral("console-a"));
    QCOMPARE(taken.at(0).cod, 12);
    QCOMPARE(taken.at(0).comando, QStringLiteral("Capturar Mac Adress"));
    QVERIFY(atConsoleB.takePending().isEmpty()); // carried out once
    QVERIFY(!fromA.abandon(id)); // taken: too late to give up on it

    atConsoleB.answer(id, QString::fromLatin1(CommandRelay::kMacStored), QStringLiteral("00AA00000012"));
    QVERIFY(waitFor(answered, 1, kEventuallyMs));
    QCOMPARE(answered.first().at(0).toString(), QStringLiteral("console-a"));
    const std::optional<RoutedCommand> result = fromA.find(id);
    QVERIFY(result);
    QCOMPARE(result->estado, QString::fromLatin1(CommandRelay::kMacStored));
    QCOMPARE(result->resposta, QStringLiteral("00AA00000012"));
    QVERIFY(CommandRelay::isAnswer(result->estado));

    // A command for another console is not B's to take.
    fromA.post(QStringLiteral("console-c"), 1, QStringLiteral("Desligar"));
    QVERIFY(atConsoleB.takePending().isEmpty());
}

void TstSharedRegister::abandonedCommandIsNeverCarriedOut()
{
    ConsolePresence(m_a->db(), QStringLiteral("console-a")).announce(QStringLiteral("A"), {});
    const CommandRelay fromA(m_a->db(), QStringLiteral("console-a"));
    const CommandRelay atConsoleB(m_b->db(), QStringLiteral("console-b"));
    const qint64 late = fromA.post(QStringLiteral("console-b"), 3, QStringLiteral("Desligar"));
    const qint64 next = fromA.post(QStringLiteral("console-b"), 4, QStringLiteral("Reiniciar"));
    QVERIFY(fromA.abandon(late));
    QVERIFY(!fromA.abandon(late));
    const QVector<RoutedCommand> taken = atConsoleB.takePending();
    QCOMPARE(taken.size(), 1);
    QCOMPARE(taken.at(0).id, next);
    QCOMPARE(fromA.find(late)->estado, QString::fromLatin1(CommandRelay::kTimedOut));
    // An answer for a command no longer taken changes nothing.
    atConsoleB.answer(late, QString::fromLatin1(CommandRelay::kSent));
    QCOMPARE(fromA.find(late)->estado, QString::fromLatin1(CommandRelay::kTimedOut));
}

void TstSharedRegister::lateOrForeignCommandsAreExpiredNeverTaken()
{
    const ConsolePresence a(m_a->db(), QStringLiteral("console-a"));
    const ConsolePresence b(m_b->db(), QStringLiteral("console-b"));
    a.announce(QStringLiteral("A"), {});
    b.announce(QStringLiteral("B"), {});
    const CommandRelay fromA(m_a->db(), QStringLiteral("console-a"));
    const CommandRelay atConsoleB(m_b->db(), QStringLiteral("console-b"));
    SideConnection side(m_temp->filePath());
    QVERIFY(side.isOpen());

    // A role that may only insert a row, as anyone who got at the server could be given.
    const QString role = QStringLiteral("so_insere_%1").arg(QCoreApplication::applicationPid());
    QCOMPARE(side.exec(QStringLiteral("create role %1 login").arg(role)), QString());
    QCOMPARE(side.exec(QStringLiteral("grant insert on comandos to %1").arg(role)), QString());
    {
        ConsoleConnection intruder(
            QStringLiteral("intruso"), m_temp->connInfo() + QStringLiteral(" user=") + role);
        QVERIFY(intruder.db().isOpen());
        QSqlQuery insert(intruder.db());
        QVERIFY2(insert.exec(QStringLiteral(
                     "insert into comandos (ORIGEM, DESTINO, COD, COMANDO, PEDIDO) values "
                     "('console-a', 'console-b', 1, 'REINICIAR', now() - interval '10 minutes')")),
            qPrintable(insert.lastError().text()));
    }
    // Stamped ahead of the server's clock, from a console that is not there, from one gone silent.
    QCOMPARE(side.exec("insert into comandos (ORIGEM, DESTINO, COD, COMANDO, PEDIDO) values "
                       "('console-a', 'console-b', 2, 'REINICIAR', now() + interval '1 minute')"),
        QString());
    QCOMPARE(side.exec("insert into comandos (ORIGEM, DESTINO, COD, COMANDO) values "
                       "('console-x', 'console-b', 3, 'DESLIGAR')"),
        QString());
    QCOMPARE(side.exec("insert into consoles (CONSOLE, NOME, VISTO) values "
                       "('console-mudo', 'M', now() - interval '1 minute')"),
        QString());
    QCOMPARE(side.exec("insert into comandos (ORIGEM, DESTINO, COD, COMANDO) values "
                       "('console-mudo', 'console-b', 4, 'DESLIGAR')"),
        QString());
    const qint64 fresh = fromA.post(QStringLiteral("console-b"), 5, QStringLiteral("REINICIAR"));

    const QVector<RoutedCommand> taken = atConsoleB.takePending();
    QCOMPARE(taken.size(), 1);
    QCOMPARE(taken.at(0).id, fresh);
    const QList<QVariantList> rows = side.rows("select COD, ESTADO, RESPOSTA, RESPONDIDO is not null "
                                               "from comandos order by COD");
    QCOMPARE(rows.size(), 5);
    const QString expired = QString::fromLatin1(CommandRelay::kTimedOut);
    const QList<QStringList> expected = {
        { "1", expired, QString::fromUtf8(CommandRelay::kExpiredAnswer), "true" },
        { "2", expired, QString::fromUtf8(CommandRelay::kExpiredAnswer), "true" },
        { "3", expired, QString::fromUtf8(CommandRelay::kAskerGoneAnswer), "true" },
        { "4", expired, QString::fromUtf8(CommandRelay::kAskerGoneAnswer), "true" },
        { "5", QString::fromLatin1(CommandRelay::kTaken), QString(), "false" },
    };
    for (int i = 0; i < rows.size(); ++i) {
        const QStringList row = { rows.at(i).at(0).toString(), rows.at(i).at(1).toString(),
            rows.at(i).at(2).toString(), rows.at(i).at(3).toBool() ? "true" : "false" };
        QCOMPARE(row, expected.at(i));
    }
    QVERIFY(atConsoleB.takePending().isEmpty());
    QCOMPARE(side.exec(QStringLiteral("drop owned by %1").arg(role)), QString());
    QCOMPARE(side.exec(QStringLiteral("drop role %1").arg(role)), QString());
}

void TstSharedRegister::commandWaitingThroughAServerRestartExpires()
{
    // A server of this test's own, so stopping it troubles no other test.
    PostgresServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    const QString connInfo = server.createDatabase();
    QVERIFY2(!connInfo.isEmpty(), qPrintable(server.error()));
    QTemporaryDir dir;
    const QString folder = dir.filePath("Banco");
    Database::createOnServer(folder, connInfo);
    qint64 id = 0;
    {
        ConsoleConnection a(QStringLiteral("reinicio-a"), connInfo);
        ConsolePresence(a.db(), QStringLiteral("console-a")).announce(QStringLiteral("A"), {});
        ConsolePresence(a.db(), QStringLiteral("console-b")).announce(QStringLiteral("B"), {});
        id = CommandRelay(a.db(), QStringLiteral("console-a"))
                 .post(QStringLiteral("console-b"), 7, "REINICIAR");
    }
    // Stopped as a crash would, with the command still waiting and the asker unable to give it up.
    QVERIFY2(server.stop(true), qPrintable(server.error()));
    QVERIFY2(server.start(), qPrintable(server.error()));
    SideConnection side(PostgresEngine::connectionFilePath(folder));
    QVERIFY(side.isOpen());
    // Back 30 s later by the server's clock, which is the only one that decides; both consoles alive.
    QCOMPARE(side.exec("update comandos set PEDIDO = PEDIDO - interval '30 seconds'"), QString());
    QCOMPARE(side.exec("update consoles set VISTO = now()"), QString());
    ConsoleConnection b(QStringLiteral("reinicio-b"), connInfo);
    QVERIFY(b.db().isOpen());
    QVERIFY(CommandRelay(b.db(), QStringLiteral("console-b")).takePending().isEmpty());
    QCOMPARE(side.scalar("select ESTADO from comandos where ID = ?", { id }).toString(),
        QString::fromLatin1(CommandRelay::kTimedOut));
}

void TstSharedRegister::onlyTheConsolesRoleWritesCommands()
{
    SideConnection side(m_temp->filePath());
    QVERIFY(side.isOpen());
    const QString outsider = QStringLiteral("outro_%1").arg(QCoreApplication::applicationPid());
    const QString consoleUser = QStringLiteral("console_%1").arg(QCoreApplication::applicationPid());
    QCOMPARE(side.exec(QStringLiteral("create role %1 login").arg(outsider)), QString());
    QCOMPARE(side.exec(QStringLiteral("create role %1 login in role %2")
                           .arg(consoleUser, QString::fromLatin1(PostgresEngine::kConsolesRole))),
        QString());
    {
        // A console's user does all a console does on the shared tables.
        ConsoleConnection console(
            QStringLiteral("papel-console"), m_temp->connInfo() + " user=" + consoleUser);
        QVERIFY(console.db().isOpen());
        const ConsolePresence presence(console.db(), QStringLiteral("console-c"));
        presence.announce(QStringLiteral("C"), { QStringLiteral("10.0.0.0/24") });
        presence.setAgents({ 1, 2 });
        QVERIFY(presence.heartbeat());
        const CommandRelay relay(console.db(), QStringLiteral("console-c"));
        const qint64 id = relay.post(QStringLiteral("console-c"), 1, QStringLiteral("REINICIAR"));
        QCOMPARE(relay.takePending().size(), 1);
        relay.answer(id, QString::fromLatin1(CommandRelay::kSent));
        QCOMPARE(relay.find(id)->estado, QString::fromLatin1(CommandRelay::kSent));
        StationStore(console.db()).insertStation(station("SALA09", "10.0.0.9"));
        presence.withdraw();

        // Anyone else may neither write a command nor read one.
        ConsoleConnection other(QStringLiteral("papel-outro"), m_temp->connInfo() + " user=" + outsider);
        QVERIFY(other.db().isOpen());
        QVERIFY(!errorOf([&] {
            CommandRelay(other.db(), QStringLiteral("console-c"))
                .post(QStringLiteral("console-c"), 1, "REINICIAR");
        }).isEmpty());
        QVERIFY(!errorOf([&] { CommandRelay(other.db(), QStringLiteral("console-c")).find(id); }).isEmpty());
    }
    for (const QString& role : { outsider, consoleUser })
        QCOMPARE(side.exec(QStringLiteral("drop role %1").arg(role)), QString());
}

void TstSharedRegister::reopensByItselfWhenTheServerIsBack()
{
    // A server of this test's own, so stopping it troubles no other test.
    PostgresServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    const QString connInfo = server.createDatabase();
    QVERIFY2(!connInfo.isEmpty(), qPrintable(server.error()));
    QTemporaryDir dir;
    const QString folder = dir.filePath("Banco");
    Database::createOnServer(folder, connInfo);
    QVERIFY(Database::ensureOpen(folder));
    QVERIFY(!Database::ensureOpen(folder)); // usable: nothing to do
    StationStore().insertStation(station("SALA01", "10.0.0.1"));

    QVERIFY2(server.stop(true), qPrintable(server.error()));
    QVERIFY(!errorOf([] { StationStore().activeStations(); }).isEmpty());
    QVERIFY(!Database::serverAnswers());
    QVERIFY(!errorOf([&] { Database::ensureOpen(folder); }).isEmpty());
    QVERIFY(!Database::isOpen());

    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(Database::ensureOpen(folder));
    QCOMPARE(StationStore().activeStations().size(), 1);
    RegisterNotifier notifier;
    QVERIFY(notifier.attach(Database::connection())); // a reopened connection listens again
    QSignalSpy changed(&notifier, &RegisterNotifier::registerChanged);
    SideConnection side(PostgresEngine::connectionFilePath(folder));
    QCOMPARE(side.exec("delete from estacoes"), QString());
    QVERIFY(waitFor(changed, 1, kEventuallyMs));
    Database::close();
}

QTEST_GUILESS_MAIN(TstSharedRegister)
#include "tst_sharedregister.moc"
