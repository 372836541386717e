// SPDX-License-Identifier: GPL-3.0-or-later
// kelvarin-banco reiniciar, desligar, capturar-mac and estado through the running console: the real
// console, the real tool and a real agent on loopback, on a SQLite register and on a register shared by
// two consoles on a PostgreSQL server of the test's own. And nobody else may use the console's socket.

#include "data/ConnInfo.h"
#include "data/Database.h"
#include "data/StationStore.h"
#include "service/CommandSocket.h"
#include "service/CommandSocketRequest.h"
#include "support/AgentProcess.h"
#include "support/ConsoleProcess.h"
#include "support/HeldPort.h"
#include "support/PostgresServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Run
{
    int code = -1;
    QString out;
    QString err;
};

// The tool with the console's own runtime, temporary and cache folders, as its user's shell would have.
Run banco(const QProcessEnvironment& environment, const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(ConsoleProcess::bancoProgram(), arguments);
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("kelvarin-banco did not end");
        return run;
    }
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QByteArray shown(const Run& run)
{
    return QStringLiteral("exit %1\nout: %2\nerr: %3").arg(run.code).arg(run.out, run.err).toUtf8();
}

// Asks estado until the station's agent shows as wanted (the console takes a moment to start).
bool waitForState(const QProcessEnvironment& environment, const QString& folder, const QString& nome,
    const QString& wanted, int timeoutMs = 60000)
{
    return QTest::qWaitFor(
        [&] {
            const Run run
                = banco(environment, { QStringLiteral("--banco"), folder, QStringLiteral("estado"), nome });
            return run.code == 0 && run.out.contains(nome + QStringLiteral(": ") + wanted);
        },
        timeoutMs);
}

void addStations(const StationStore& store)
{
    store.insertStation({ 0, QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("127.0.0.31"),
        QStringLiteral("AABBCCDDEE31"), QStringLiteral("N"), QString(), QString() });
    store.insertStation({ 0, QStringLiteral("SALA02"), QStringLiteral("sala02"), QStringLiteral("127.0.0.32"),
        QStringLiteral("AABBCCDDEE32"), QStringLiteral("N"), QString(), QString() });
}

} // namespace

class TstBancoConsole : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void noConsoleGivesExit3();
    void reiniciarReachesTheAgentOfTheRunningConsole();
    void anotherUserCannotUseTheSocket();
    void reiniciarReachesTheAgentAtAnotherConsole();

private:
    void startConsole(ConsoleProcess& console, const QString& folder, quint16 port);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
};

void TstBancoConsole::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder = m_dir->filePath(QStringLiteral("Banco"));
}

void TstBancoConsole::cleanup()
{
    Database::close();
    m_dir.reset();
}

void TstBancoConsole::startConsole(ConsoleProcess& console, const QString& folder, quint16 port)
{
    QVERIFY(console.isValid());
    console.environment().insert(QString::fromLatin1(Database::kFolderVariable), folder);
    QVERIFY(console.start({ QStringLiteral("--agent-port"), QString::number(port) }));
}

void TstBancoConsole::noConsoleGivesExit3()
{
    Database::create(m_folder);
    Database::open(m_folder);
    addStations(StationStore());
    Database::close();
    ConsoleProcess nothing;
    const Run run = banco(nothing.environment(),
        { QStringLiteral("--banco"), m_folder, QStringLiteral("reiniciar"), QStringLiteral("SALA01") });
    QVERIFY2(run.code == 3, shown(run));
    QVERIFY2(run.err.contains(QStringLiteral("Nenhum console do Kelvarin está aberto para este registro")),
        shown(run));
    QVERIFY2(run.out.isEmpty(), shown(run));
}

void TstBancoConsole::reiniciarReachesTheAgentOfTheRunningConsole()
{
    Database::create(m_folder);
    Database::open(m_folder);
    addStations(StationStore());
    Database::close();
    const HeldPort held;
    QVERIFY(held.isValid());
    ConsoleProcess console;
    startConsole(console, m_folder, held.port());
    AgentProcess agent(QStringLiteral("127.0.0.31"), held.port());
    QVERIFY(agent.start());
    const QProcessEnvironment environment = console.environment();
    QVERIFY2(
        waitForState(environment, m_folder, QStringLiteral("SALA01"), QStringLiteral("agente conectado")),
        qPrintable(agent.log()));

    // One line per station, in the order given; a station without an agent fails the run.
    Run run = banco(environment,
        { QStringLiteral("--banco"), m_folder, QStringLiteral("reiniciar"), QStringLiteral("SALA01"),
            QStringLiteral("sala02") });
    QVERIFY2(run.code == 1, shown(run));
    QCOMPARE(run.out, QStringLiteral("SALA01: reiniciar enviado\nSALA02: sem agente\n"));
    QVERIFY2(agent.waitForLog(QStringLiteral("command REINICIAR: would run")), qPrintable(agent.log()));

    run = banco(environment,
        { QStringLiteral("--banco"), m_folder, QStringLiteral("desligar"), QStringLiteral("SALA01") });
    QVERIFY2(run.code == 0, shown(run));
    QCOMPARE(run.out, QStringLiteral("SALA01: desligar enviado\n"));
    QVERIFY2(agent.waitForLog(QStringLiteral("command DESLIGAR: would run")), qPrintable(agent.log()));

    run = banco(environment,
        { QStringLiteral("--banco"), m_folder, QStringLiteral("estado"), QStringLiteral("--todas") });
    QVERIFY2(run.code == 0, shown(run));
    QVERIFY2(run.out.startsWith(QStringLiteral("SALA01: agente conectado")), shown(run));
    QVERIFY2(run.out.contains(QStringLiteral("\nSALA02: ")), shown(run));

    // capturar-mac answers once the agent's reply is stored or refused (a loopback agent has no
    // card's address to give), and the console's window opens no box for it: a box of the window
    // would hold the answer until someone at the console closed it.
    run = banco(environment,
        { QStringLiteral("--banco"), m_folder, QStringLiteral("capturar-mac"), QStringLiteral("SALA01") });
    QVERIFY2(run.code == 1, shown(run));
    QCOMPARE(
        run.out, QStringLiteral("SALA01: o agente não informou um Mac Adress utilizável (000000000000)\n"));

    // A mistyped name sends nothing, to any station of the list.
    run = banco(environment,
        { QStringLiteral("--banco"), m_folder, QStringLiteral("reiniciar"), QStringLiteral("SALA01"),
            QStringLiteral("SALA9") });
    QVERIFY2(run.code == 2, shown(run));
    QVERIFY2(run.err.contains(QStringLiteral("estação desconhecida: SALA9")), shown(run));
    QVERIFY2(run.out.isEmpty(), shown(run));
    // Usage errors the tool sees itself go nowhere either.
    run = banco(environment,
        { QStringLiteral("--banco"), m_folder, QStringLiteral("reiniciar"), QStringLiteral("SALA01"),
            QStringLiteral("--todas") });
    QVERIFY2(run.code == 2, shown(run));
    run = banco(environment,
        { QStringLiteral("--banco"), m_folder, QStringLiteral("desligar"), QStringLiteral("--verificar"),
            QStringLiteral("SALA01") });
    QVERIFY2(run.code == 2, shown(run));
    QTest::qWait(500);
    QCOMPARE(agent.count(QStringLiteral("would run")), 2);

    // The tool pointed at another register finds no console for it.
    QTemporaryDir other;
    const QString otherFolder = other.filePath(QStringLiteral("Banco"));
    Database::create(otherFolder);
    Database::open(otherFolder);
    addStations(StationStore());
    Database::close();
    run = banco(environment,
        { QStringLiteral("--banco"), otherFolder, QStringLiteral("reiniciar"), QStringLiteral("SALA01") });
    QVERIFY2(run.code == 3, shown(run));
    QCOMPARE(agent.count(QStringLiteral("would run")), 2);
}

void TstBancoConsole::anotherUserCannotUseTheSocket()
{
    if (::geteuid() != 0)
        QSKIP("needs root to run a client under a second user id (nobody)");
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        QSKIP("no user nobody on this machine");
    const uid_t otherUid = nobody->pw_uid;
    const gid_t otherGid = nobody->pw_gid;

    Database::create(m_folder);
    Database::open(m_folder);
    addStations(StationStore());
    Database::close();
    const HeldPort held;
    QVERIFY(held.isValid());
    ConsoleProcess console;
    startConsole(console, m_folder, held.port());
    AgentProcess agent(QStringLiteral("127.0.0.31"), held.port());
    QVERIFY(agent.start());
    const QProcessEnvironment environment = console.environment();
    QVERIFY(
        waitForState(environment, m_folder, QStringLiteral("SALA01"), QStringLiteral("agente conectado")));

    // The socket of this register in the console's runtime folder.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(console.runtimeFolder()));
    const QString path = CommandSocket::pathFor(m_folder);
    qunsetenv("XDG_RUNTIME_DIR");
    QVERIFY2(QFile::exists(path), qPrintable(path));
    const QString socketFolder = QFileInfo(path).path();
    CommandSocketRequest request;
    request.banco = CommandSocket::canonicalFolder(m_folder);
    request.action = CommandSocketRequest::Action::Reiniciar;
    request.names = { QStringLiteral("SALA01") };
    const QByteArray line = request.toLine();

    // A client under another uid: 0 answered, 1 the connection was refused or closed unanswered,
    // 2 it could not connect at all.
    auto asOtherUser = [&]() {
        const QByteArray where = QFile::encodeName(path);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(otherGid) != 0 || ::setuid(otherUid) != 0)
                ::_exit(3);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, where.constData(), sizeof address.sun_path - 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                ::_exit(2);
            // The console may have closed it already: no SIGPIPE for that.
            (void)!::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL);
            timeval wait { 5, 0 };
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char buffer[64];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            ::_exit(got > 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // As the console leaves it, the folder keeps the other user out.
    QCOMPARE(asOtherUser(), 2);
    // Opened by hand (a mistake, or a folder shared on purpose), the connection itself is still
    // checked: the console answers nothing and sends nothing.
    // (the socket's folder and those above it, up to the console's private root).
    const QString root = QFileInfo(console.runtimeFolder()).path();
    for (QString folder = socketFolder; folder.startsWith(root); folder = QFileInfo(folder).path()) {
        QVERIFY(
            QFile::setPermissions(folder, QFile::permissions(folder) | QFile::ExeOther | QFile::ExeGroup));
        if (folder == root)
            break;
    }
    QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOther | QFile::ReadOther));
    QCOMPARE(asOtherUser(), 1);
    QTest::qWait(500);
    QCOMPARE(agent.count(QStringLiteral("would run")), 0);

    // The tool run as the other user finds no console of its own.
    QProcess tool;
    QProcessEnvironment otherEnvironment = environment;
    tool.setProcessEnvironment(otherEnvironment);
    tool.setProgram(QStringLiteral("setpriv"));
    tool.setArguments(
        { QStringLiteral("--reuid=%1").arg(otherUid), QStringLiteral("--regid=%1").arg(otherGid),
            QStringLiteral("--clear-groups"), ConsoleProcess::bancoProgram(), QStringLiteral("--banco"),
            m_folder, QStringLiteral("reiniciar"), QStringLiteral("SALA01") });
    tool.start();
    QVERIFY(tool.waitForFinished(30000));
    QVERIFY2(tool.exitCode() == 3 || tool.exitCode() == 1, tool.readAllStandardError().constData());
    QCOMPARE(agent.count(QStringLiteral("would run")), 0);

    // Nor does the console's own user trust a socket in a folder others can enter...
    Run run = banco(environment,
        { QStringLiteral("--banco"), m_folder, QStringLiteral("reiniciar"), QStringLiteral("SALA01") });
    QVERIFY2(run.code == 3, shown(run));
    QCOMPARE(agent.count(QStringLiteral("would run")), 0);
    // ... and once it is closed again, gets through.
    for (QString folder = socketFolder; folder.startsWith(root); folder = QFileInfo(folder).path()) {
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        if (folder == root)
            break;
    }
    run = banco(environment,
        { QStringLiteral("--banco"), m_folder, QStringLiteral("reiniciar"), QStringLiteral("SALA01") });
    QVERIFY2(run.code == 0, shown(run));
    QVERIFY(agent.waitForLog(QStringLiteral("command REINICIAR: would run")));
}

void TstBancoConsole::reiniciarReachesTheAgentAtAnotherConsole()
{
    if (const QString reason = PostgresServer::unavailableReason(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    PostgresServer& server = PostgresServer::shared();
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    const QString connInfo = server.createDatabase();
    Database::createOnServer(m_folder, connInfo);
    Database::open(m_folder);
    addStations(StationStore());
    Database::close();

    // A is where the tool is run; B holds SALA01's agent.
    const HeldPort heldA;
    const HeldPort heldB;
    QVERIFY(heldA.isValid() && heldB.isValid());
    ConsoleProcess a;
    ConsoleProcess b;
    startConsole(a, m_folder, heldA.port());
    startConsole(b, m_folder, heldB.port());
    AgentProcess agent(QStringLiteral("127.0.0.31"), heldB.port());
    QVERIFY(agent.start());
    QVERIFY2(
        waitForState(b.environment(), m_folder, QStringLiteral("SALA01"), QStringLiteral("agente conectado")),
        qPrintable(agent.log()));
    QVERIFY(waitForState(a.environment(), m_folder, QStringLiteral("SALA01"),
        QStringLiteral("agente conectado a outro console")));

    Run run = banco(a.environment(),
        { QStringLiteral("--banco"), m_folder, QStringLiteral("reiniciar"), QStringLiteral("SALA01"),
            QStringLiteral("SALA02") });
    QVERIFY2(run.code == 1, shown(run));
    QVERIFY2(run.out.startsWith(QStringLiteral("SALA01: reiniciar enviado pelo console ")), shown(run));
    QVERIFY2(run.out.endsWith(QStringLiteral("\nSALA02: sem agente\n")), shown(run));
    QVERIFY2(agent.waitForLog(QStringLiteral("command REINICIAR: would run")), qPrintable(agent.log()));
    QCOMPARE(agent.count(QStringLiteral("would run")), 1);

    // From a machine (here: a user session) with no console open, through the command table.
    ConsoleProcess elsewhere;
    const QProcessEnvironment noConsole = elsewhere.environment();
    run = banco(noConsole,
        { QStringLiteral("--banco"), m_folder, QStringLiteral("desligar"), QStringLiteral("SALA01"),
            QStringLiteral("SALA02") });
    QVERIFY2(run.code == 1, shown(run));
    QVERIFY2(run.out.startsWith(QStringLiteral("SALA01: desligar enviado pelo console ")), shown(run));
    QVERIFY2(run.out.endsWith(QStringLiteral("\nSALA02: sem agente\n")), shown(run));
    QVERIFY2(agent.waitForLog(QStringLiteral("command DESLIGAR: would run")), qPrintable(agent.log()));
    run = banco(noConsole,
        { QStringLiteral("--banco"), m_folder, QStringLiteral("estado"), QStringLiteral("--todas") });
    QVERIFY2(run.code == 0, shown(run));
    QVERIFY2(run.out.startsWith(QStringLiteral("SALA01: agente conectado ao console ")), shown(run));
    QVERIFY2(run.out.endsWith(QStringLiteral("\nSALA02: sem agente em nenhum console\n")), shown(run));
    run = banco(noConsole,
        { QStringLiteral("--banco"), m_folder, QStringLiteral("reiniciar"), QStringLiteral("SALA01"),
            QStringLiteral("SALA9") });
    QVERIFY2(run.code == 2, shown(run));
    QTest::qWait(500);
    QCOMPARE(agent.count(QStringLiteral("would run")), 2);

    // Both consoles closed: nobody to ask, nothing left to be carried out later.
    a.stop();
    b.stop();
    run = banco(noConsole,
        { QStringLiteral("--banco"), m_folder, QStringLiteral("reiniciar"), QStringLiteral("SALA01") });
    QVERIFY2(run.code == 3, shown(run));
    QVERIFY2(run.err.contains(QStringLiteral("Nenhum console do Kelvarin está aberto para este registro")),
        shown(run));
}

QTEST_GUILESS_MAIN(TstBancoConsole)
#include "tst_bancoconsole.moc"
