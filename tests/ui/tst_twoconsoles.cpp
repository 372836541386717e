// SPDX-License-Identifier: GPL-3.0-or-later
// Two real consoles, each a process of its own in a private network namespace with its agent link on port
// 200, on one register on the test's PostgreSQL server. The test drives each through its standard input.

#include "core/Protocol.h"
#include "data/CommandRelay.h"
#include "data/ConnInfo.h"
#include "data/ConsolePresence.h"
#include "data/Database.h"
#include "data/PostgresEngine.h"
#include "data/StationRegister.h"
#include "data/StationStore.h"
#include "net/AgentDirectory.h"
#include "resources/Resources.h"
#include "service/ConsoleService.h"
#include "service/ConsoleSharing.h"
#include "support/ConsoleProcess.h"
#include "support/NetNamespace.h"
#include "support/PostgresServer.h"
#include "ui/MessageBox.h"
#include "ui/TfrmInicial.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <csignal>
#include <cstdio>

namespace {

constexpr const char* kRoleVariable = "KELVARIN_CONSOLE_ROLE";
constexpr const char* kFolderVariable = "KELVARIN_CONSOLE_FOLDER";
const QByteArray kMacOfB = "00AA000000BB";
// A console's wait for a state that only has to come (an agent shown, the server joined again); the
// live changes' own second is asked for as such.
constexpr int kEventuallyMs = 10000;
// How much longer the parent waits for a console's answer than the console waits for the state.
constexpr int kAnswerMarginMs = 5000;

QString stationOf(const QString& role)
{
    return QStringLiteral("SALA-") + role;
}

QString addressOf(const QString& role)
{
    return role == QLatin1String("A") ? QStringLiteral("127.0.0.11") : QStringLiteral("127.0.0.12");
}

// ---- The child: one console and the agent of its own station ----------------------------------------

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

int rowOf(TfrmInicial& console, const QString& nome)
{
    return console.rowNamed(nome);
}

int runConsole()
{
    const QString role = qEnvironmentVariable(kRoleVariable);
    // Port 200 and an agent on the station's address: only ever inside a namespace of the test's own.
    if (!NetNamespace::insidePrivateNamespace()) {
        say(QStringLiteral("error: not in a private namespace"));
        return 3;
    }
    kelvarinInitResources();
    MessageBox::setTestMode(true);
    ConsoleOptions options;
    options.agentPort = Protocol::kAgentPort;
    options.agentAddress = QHostAddress(QHostAddress::LocalHost);
    options.wolAddress = QHostAddress(QHostAddress::LocalHost);
    options.databaseFolder = qEnvironmentVariable(kFolderVariable);
    TfrmInicial console(options);
    try {
        console.FormCreate();
    } catch (const std::exception& error) {
        say(QStringLiteral("error: ") + QString::fromUtf8(error.what()));
        return 4;
    }

    // The station's agent: connects, comes again when dropped, answers a MAC request.
    QTcpSocket agent;
    QByteArray received;
    std::function<void()> connectAgent = [&] {
        agent.abort();
        agent.bind(QHostAddress(addressOf(role)));
        agent.connectToHost(QHostAddress::LocalHost, Protocol::kAgentPort);
    };
    QObject::connect(&agent, &QTcpSocket::readyRead, [&] {
        const QByteArray bytes = agent.readAll();
        received += bytes;
        if (bytes.contains(Protocol::kCapMac))
            agent.write(QByteArray(Protocol::kMacTag) + kMacOfB);
    });
    QObject::connect(&agent, &QTcpSocket::disconnected, [&] { QTimer::singleShot(100, connectAgent); });
    QObject::connect(&agent, &QTcpSocket::errorOccurred, [&] {
        if (agent.state() == QAbstractSocket::UnconnectedState)
            QTimer::singleShot(100, connectAgent);
    });
    connectAgent();

    auto waitFor = [&](const std::function<bool()>& done, int ms) { return QTest::qWaitFor(done, ms); };
    QFile input;
    input.open(stdin, QIODevice::ReadOnly);
    QSocketNotifier notifier(0, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        const QString line = QString::fromUtf8(input.readLine()).trimmed();
        if (line.isEmpty() && input.atEnd()) {
            QCoreApplication::exit(0);
            return;
        }
        notifier.setEnabled(false);
        const QStringList words = line.split(QLatin1Char(' '));
        const QString& command = words.value(0);
        MessageBox::clearShown();
        if (command == QLatin1String("id")) {
            say(QStringLiteral("id ") + console.sharing()->consoleId());
        } else if (command == QLatin1String("add")) {
            console.stationRegister()->insertStation(
                { 0, words.value(1), words.value(1).toLower(), words.value(2), "", "N", "", "" });
            say(QStringLiteral("ok"));
        } else if (command == QLatin1String("listed")) {
            const bool listed
                = waitFor([&] { return rowOf(console, words.value(1)) >= 0; }, words.value(2).toInt());
            say(listed ? QStringLiteral("ok") : QStringLiteral("no"));
        } else if (command == QLatin1String("row")) {
            const int row = rowOf(console, words.value(1));
            say(row >= 0 ? QStringLiteral("row %1|%2|%3")
                               .arg(console.rowText(row, TfrmInicial::ColIp),
                                   console.rowText(row, TfrmInicial::ColMac))
                               .arg(console.rowIcon(row))
                         : QStringLiteral("row none"));
        } else if (command == QLatin1String("icon")) {
            // icon NOME INDEX MS: waits until the row shows that icon.
            const bool shown = waitFor(
                [&] {
                    const int row = rowOf(console, words.value(1));
                    return row >= 0 && console.rowIcon(row) == words.value(2).toInt();
                },
                words.value(3).toInt());
            say(shown ? QStringLiteral("ok") : QStringLiteral("no"));
        } else if (command == QLatin1String("reiniciar") || command == QLatin1String("capmac")) {
            const int row = rowOf(console, words.value(1));
            console.listEstacoes()->clearSelection();
            console.setFocusedRow(row);
            if (row >= 0)
                console.highlightRow(row);
            // A command handed to the other console ends when it answers, from the event loop.
            QSignalSpy finished(console.service(), &ConsoleService::commandFinished);
            if (command == QLatin1String("reiniciar"))
                console.PmReiniciarClick();
            else
                console.PmCapturarMacClick();
            if (finished.isEmpty())
                finished.wait(10000);
            QStringList boxes;
            for (const MessageBox::Record& record : MessageBox::shown())
                boxes << record.text;
            const QStringList log = console.eventLog()->lines();
            say(QStringLiteral("done %1 || %2")
                    .arg(boxes.join(QStringLiteral(" / ")), log.isEmpty() ? QString() : log.last()));
        } else if (command == QLatin1String("received")) {
            const QByteArray word = words.value(1).toLatin1();
            const bool got = waitFor([&] { return received.contains(word); }, words.value(2).toInt());
            say(got ? QStringLiteral("ok") : QStringLiteral("no"));
        } else if (command == QLatin1String("forget")) {
            received.clear();
            say(QStringLiteral("ok"));
        } else if (command == QLatin1String("connected")) {
            const bool got
                = waitFor([&] { return console.sharing()->isConnected(); }, words.value(1).toInt());
            say(got ? QStringLiteral("ok") : QStringLiteral("no"));
        } else if (command == QLatin1String("quit")) {
            QCoreApplication::exit(0);
        } else {
            say(QStringLiteral("unknown ") + command);
        }
        notifier.setEnabled(true);
    });
    say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}

// ---- The parent: starts both and asks them ----------------------------------------------------------

// A console in a network namespace of its own, talked to line by line on its standard input and output.
class RoleConsole
{
public:
    bool start(const QString& role, const QString& folder)
    {
        m_console.environment().insert(QString::fromLatin1(kRoleVariable), role);
        m_console.environment().insert(QString::fromLatin1(kFolderVariable), folder);
        // unshare and sh both exec, so the process is the console itself: a SIGKILL reaches it.
        m_console.setProgram(QStandardPaths::findExecutable(QStringLiteral("unshare")));
        const QString script = QStringLiteral("\"$0\" link set lo up || exit 97; exec \"$@\"");
        return m_console.start(
                   { QStringLiteral("-n"), QStringLiteral("/bin/sh"), QStringLiteral("-c"), script,
                       QStandardPaths::findExecutable(
                           QStringLiteral("ip"), { "/usr/sbin", "/sbin", "/usr/bin", "/bin" }),
                       QCoreApplication::applicationFilePath() })
            && readLine(60000) == QLatin1String("ready");
    }
    QString ask(const QString& line, int timeoutMs = kEventuallyMs + kAnswerMarginMs)
    {
        m_console.writeLine(line.toUtf8());
        return readLine(timeoutMs);
    }
    QString readLine(int timeoutMs)
    {
        const QString line = m_console.readLine(timeoutMs);
        return line.isNull() ? QStringLiteral("(no answer)") : line;
    }
    void kill() { ::kill(pid_t(m_console.pid()), SIGKILL); }
    void signal(int number) { ::kill(pid_t(m_console.pid()), number); }
    void send(const QString& line) { m_console.writeLine(line.toUtf8()); }
    void stop()
    {
        if (!m_console.isRunning())
            return;
        m_console.writeLine("quit");
        if (!m_console.process().waitForFinished(5000))
            m_console.stop();
    }
    ~RoleConsole() { stop(); }
    QProcess& process() { return m_console.process(); }

private:
    ConsoleProcess m_console;
};

} // namespace

class TstTwoConsoles : public QObject
{
    Q_OBJECT

private slots:
    void twoConsolesOnOneRegister();
};

void TstTwoConsoles::twoConsolesOnOneRegister()
{
    QString reason = NetNamespace::unavailableReason();
    if (reason.isEmpty())
        reason = PostgresServer::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    PostgresServer& server = PostgresServer::shared();
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    const QString connInfo = server.createDatabase();
    QTemporaryDir dir;
    const QString folder = dir.filePath("Banco");
    Database::createOnServer(folder, connInfo);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("teste"));
        ConnInfo::parse(connInfo).applyTo(db);
        QVERIFY(db.open());
    }
    const QSqlDatabase side = QSqlDatabase::database(QStringLiteral("teste"));
    const StationStore store(side);
    const int codB = store.insertStation({ 0, stationOf("B"), "sala-b", addressOf("B"), "", "N", "", "" });
    store.insertStation({ 0, stationOf("A"), "sala-a", addressOf("A"), "", "N", "", "" });

    RoleConsole a;
    RoleConsole b;
    QVERIFY2(a.start("A", folder), "console A did not start");
    QVERIFY2(b.start("B", folder), "console B did not start");
    const QString idA = a.ask("id").mid(3);
    const QString idB = b.ask("id").mid(3);
    QVERIFY(!idA.isEmpty() && !idB.isEmpty() && idA != idB);

    // Each agent shows at its console and, at the other, as connected elsewhere.
    QCOMPARE(a.ask(QStringLiteral("icon SALA-A %1 %2").arg(TfrmInicial::kIconConnected).arg(kEventuallyMs)),
        QStringLiteral("ok"));
    QCOMPARE(b.ask(QStringLiteral("icon SALA-B %1 %2").arg(TfrmInicial::kIconConnected).arg(kEventuallyMs)),
        QStringLiteral("ok"));
    QCOMPARE(a.ask(QStringLiteral("icon SALA-B %1 %2").arg(TfrmInicial::kIconElsewhere).arg(kEventuallyMs)),
        QStringLiteral("ok"));
    QCOMPARE(b.ask(QStringLiteral("icon SALA-A %1 %2").arg(TfrmInicial::kIconElsewhere).arg(kEventuallyMs)),
        QStringLiteral("ok"));

    // A change at B appears at A within a second, and A's agent stays.
    QCOMPARE(b.ask("add SALA-C 127.0.0.13"), QStringLiteral("ok"));
    QCOMPARE(a.ask("listed SALA-C 1000"), QStringLiteral("ok"));
    QCOMPARE(
        a.ask(QStringLiteral("icon SALA-A %1 100").arg(TfrmInicial::kIconConnected)), QStringLiteral("ok"));

    // B's agent restarted from A; a MAC captured through B from A, stored, shown in both lists.
    QCOMPARE(b.ask(QStringLiteral("icon SALA-B %1 %2").arg(TfrmInicial::kIconConnected).arg(kEventuallyMs)),
        QStringLiteral("ok"));
    QCOMPARE(a.ask(QStringLiteral("icon SALA-B %1 %2").arg(TfrmInicial::kIconElsewhere).arg(kEventuallyMs)),
        QStringLiteral("ok"));
    QString done = a.ask("reiniciar SALA-B");
    QVERIFY2(done.startsWith("done  || Reiniciar Estação - ") && done.contains("SALA-B (pelo console "),
        qPrintable(done));
    QCOMPARE(b.ask(QStringLiteral("received REINICIAR %1").arg(kEventuallyMs)), QStringLiteral("ok"));
    done = a.ask("capmac SALA-B");
    QVERIFY2(done.startsWith(QStringLiteral("done Mac cadastrado com sucesso - SALA-B")), qPrintable(done));
    QString storedMac;
    for (const Station& station : store.activeStations()) {
        if (station.cod == codB)
            storedMac = station.macAdress;
    }
    QCOMPARE(storedMac, QString::fromLatin1(kMacOfB));
    QVERIFY2(b.ask("row SALA-B").contains("|" + kMacOfB + "|"), "B's list lacks the MAC");
    QCOMPARE(a.ask("listed SALA-B 100"), QStringLiteral("ok"));
    QVERIFY2(a.ask("row SALA-B").contains("|" + kMacOfB + "|"), "A's list lacks the MAC");

    // The server restarted under both: each joins again by itself and hears the other again.
    QVERIFY2(server.stop(true), qPrintable(server.error()));
    QTest::qWait(1500);
    QVERIFY2(server.start(), qPrintable(server.error()));
    QCOMPARE(a.ask(QStringLiteral("connected %1").arg(kEventuallyMs)), QStringLiteral("ok"));
    QCOMPARE(b.ask(QStringLiteral("connected %1").arg(kEventuallyMs)), QStringLiteral("ok"));
    QCOMPARE(b.ask("add SALA-D 127.0.0.14"), QStringLiteral("ok"));
    QCOMPARE(a.ask("listed SALA-D 1000"), QStringLiteral("ok"));

    // B paused; A asks it to restart its station and the server goes down as a crash would 0.4 s
    // later, so A cannot even give the command up. The server is back 30 s later by its own clock (the
    // only one that counts, moved here instead of waited for) and B goes on: the command is expired,
    // and B never sends it.
    QCOMPARE(b.ask("forget"), QStringLiteral("ok"));
    QCOMPARE(a.ask(QStringLiteral("icon SALA-B %1 %2").arg(TfrmInicial::kIconElsewhere).arg(kEventuallyMs)),
        QStringLiteral("ok"));
    b.signal(SIGSTOP);
    a.send("reiniciar SALA-B");
    QTest::qWait(400);
    QVERIFY2(server.stop(true), qPrintable(server.error()));
    const QString unconfirmed = a.readLine(kEventuallyMs + kAnswerMarginMs);
    QVERIFY2(unconfirmed.startsWith("done O console ")
            && unconfirmed.contains(" não confirmou o comando a tempo; nada foi feito. || "),
        qPrintable(unconfirmed));
    QVERIFY2(server.start(), qPrintable(server.error()));
    {
        QSqlDatabase moved = QSqlDatabase::database(QStringLiteral("teste"));
        moved.close();
        QVERIFY(moved.open());
        QSqlQuery shift(moved);
        QVERIFY(shift.exec(
            "update comandos set PEDIDO = PEDIDO - interval '30 seconds' where ESTADO = 'PENDENTE'"));
        QCOMPARE(shift.numRowsAffected(), 1);
    }
    b.signal(SIGCONT);
    QCOMPARE(b.ask(QStringLiteral("connected %1").arg(kEventuallyMs)), QStringLiteral("ok"));
    QCOMPARE(b.ask("received REINICIAR 3000"), QStringLiteral("no"));
    QCOMPARE(QSqlDatabase::database(QStringLiteral("teste")).isOpen(), true);
    {
        QSqlQuery left(QSqlDatabase::database(QStringLiteral("teste")));
        QVERIFY(left.exec("select ESTADO from comandos order by ID desc limit 1") && left.next());
        QCOMPARE(left.value(0).toString(), QString::fromLatin1(CommandRelay::kTimedOut));
    }

    // B killed: its agent stops showing at A once its entry expires, and a command still waiting for it
    // is answered as failed.
    QSqlDatabase again = QSqlDatabase::database(QStringLiteral("teste"));
    again.close();
    QVERIFY(again.open());
    QCOMPARE(a.ask(QStringLiteral("icon SALA-B %1 %2").arg(TfrmInicial::kIconElsewhere).arg(kEventuallyMs)),
        QStringLiteral("ok"));
    b.kill();
    QVERIFY(b.process().waitForFinished(5000));
    const qint64 waiting = CommandRelay(again, QStringLiteral("teste"))
                               .post(idB, codB, QString::fromLatin1(Protocol::kDesligar));
    QCOMPARE(a.ask(QStringLiteral("icon SALA-B %1 %2")
                       .arg(TfrmInicial::kIconNoAgent)
                       .arg(ConsolePresence::kExpiryMs + kEventuallyMs),
                 ConsolePresence::kExpiryMs + kEventuallyMs + kAnswerMarginMs),
        QStringLiteral("ok"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            const std::optional<RoutedCommand> answer
                = CommandRelay(again, QStringLiteral("teste")).find(waiting);
            return answer && answer->estado == QLatin1String(CommandRelay::kFailed);
        },
        kEventuallyMs));
    QVERIFY(!ConsolePresence(again, QStringLiteral("teste")).liveConsoles().contains(idB));

    // B again, paused; A asks it and is killed 0.5 s later, so nobody gives the command up; B goes on a
    // minute later by the server's clock: the asker is gone and the command expired, B never sends it.
    RoleConsole b2;
    QVERIFY2(b2.start("B", folder), "console B did not start again");
    QCOMPARE(a.ask(QStringLiteral("icon SALA-B %1 %2").arg(TfrmInicial::kIconElsewhere).arg(kEventuallyMs)),
        QStringLiteral("ok"));
    b2.signal(SIGSTOP);
    a.send("reiniciar SALA-B");
    QTest::qWait(500);
    a.kill();
    QVERIFY(a.process().waitForFinished(5000));
    {
        QSqlQuery shift(again);
        QVERIFY(shift.exec(
            "update comandos set PEDIDO = PEDIDO - interval '60 seconds' where ESTADO = 'PENDENTE'"));
        QCOMPARE(shift.numRowsAffected(), 1);
        QVERIFY(shift.exec(
            QStringLiteral("update consoles set VISTO = VISTO - interval '60 seconds' where CONSOLE = '%1'")
                .arg(idA)));
    }
    b2.signal(SIGCONT);
    QCOMPARE(b2.ask(QStringLiteral("connected %1").arg(kEventuallyMs)), QStringLiteral("ok"));
    QCOMPARE(b2.ask("received REINICIAR 3000"), QStringLiteral("no"));
    b2.stop();
    a.stop();
    QSqlDatabase::database(QStringLiteral("teste"), false).close();
    QSqlDatabase::removeDatabase(QStringLiteral("teste"));
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kRoleVariable))
        return runConsole();
    TstTwoConsoles test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_twoconsoles.moc"
