// SPDX-License-Identifier: GPL-3.0-or-later
// The console under network faults, with real parts: the agent port held by another process at
// start (an ephemeral port here, port 200 itself only inside a private network namespace), a
// storm of 1,000 agent connections opened and dropped, a 10 MB flood of garbage on one
// connection, and a real kelvarin-agent started before the server and kept across restarts.
// The figures (event-loop gaps, memory, recovery times) are printed for the README; they are
// not asserted beyond generous sanity bounds.

#include "ConsoleFixture.h"
#include "app/StartUp.h"
#include "app/TfrmSplash.h"
#include "data/Database.h"
#include "data/StationStore.h"
#include "net/AgentConnection.h"
#include "net/AgentServer.h"
#include "support/AgentProcess.h"
#include "support/ConsoleProcess.h"
#include "support/FakeResolver.h"
#include "support/HeldPort.h"
#include "support/LoopbackClient.h"
#include "support/NetNamespace.h"
#include "support/TempDatabase.h"
#include "ui/AppTitle.h"
#include "ui/KelvarinApplication.h"
#include "ui/MessageBox.h"
#include "ui/TfrmEstacoes.h"
#include "ui/TfrmInicial.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The child modes this test binary runs in, told by this variable; their settings follow.
constexpr const char* kChildVariable = "KELVARIN_CONSOLE_FAULT_CHILD";
constexpr const char* kAddressVariable = "KELVARIN_CONSOLE_FAULT_ADDRESS";
constexpr const char* kPortVariable = "KELVARIN_CONSOLE_FAULT_PORT";
constexpr const char* kCountVariable = "KELVARIN_CONSOLE_FAULT_COUNT";
const QString kHoldPort = QStringLiteral("hold-port");
const QString kChurn = QStringLiteral("churn");
const QString kFlood = QStringLiteral("flood");
const QString kPort200Mode = QStringLiteral("port-200");

constexpr int kStormConnections = 1000;
constexpr qint64 kFloodBytes = 10 * 1024 * 1024;

const QString kCadastrada = QStringLiteral("Estação cadastrada com sucesso!");

QString childMode()
{
    return qEnvironmentVariable(kChildVariable);
}

// What the operator was told, leaving out the questions answered on the way.
QList<MessageBox::Record> told()
{
    QList<MessageBox::Record> records;
    for (const MessageBox::Record& record : MessageBox::shown()) {
        if (record.kind != MessageBox::Kind::Question)
            records.append(record);
    }
    return records;
}

QString bindError(int error)
{
    return QStringLiteral("Windows socket error: %1 (%2), on API 'bind'")
        .arg(QString::fromLocal8Bit(strerror(error)))
        .arg(error);
}

// ---- The children ------------------------------------------------------------------------

// Holds a listening socket on the address and port until its standard input closes.
int holdPort()
{
    const QByteArray address = qgetenv(kAddressVariable);
    const int port = qEnvironmentVariableIntValue(kPortVariable);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(quint16(port));
    if (fd < 0 || ::inet_pton(AF_INET, address.constData(), &local.sin_addr) != 1
        || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, 8) != 0) {
        std::fprintf(
            stderr, "holder: cannot listen on %s:%d: %s\n", address.constData(), port, strerror(errno));
        return 1;
    }
    socklen_t size = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    std::printf("HOLDING %d\n", ntohs(local.sin_port));
    std::fflush(stdout);
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) { }
    ::close(fd);
    return 0;
}

// Opens and drops kCountVariable connections, 25 at a time, each from a loopback address of
// its own; half end with a close, half with a reset, some after sending a few bytes.
int churn()
{
    const quint16 port = quint16(qEnvironmentVariableIntValue(kPortVariable));
    const int count = qEnvironmentVariableIntValue(kCountVariable);
    int done = 0;
    while (done < count) {
        std::vector<std::unique_ptr<QTcpSocket>> batch;
        for (int i = 0; i < 25 && done + int(batch.size()) < count; ++i) {
            const int n = done + i;
            auto socket = std::make_unique<QTcpSocket>();
            const QString source = QStringLiteral("127.0.%1.%2").arg(1 + n / 250).arg(1 + n % 250);
            if (!socket->bind(QHostAddress(source), 0)) {
                std::fprintf(stderr, "churn: cannot bind %s\n", qPrintable(source));
                return 1;
            }
            socket->connectToHost(QHostAddress::LocalHost, port);
            if (!socket->waitForConnected(10000)) {
                std::fprintf(
                    stderr, "churn: connection %d failed: %s\n", n, qPrintable(socket->errorString()));
                return 1;
            }
            if (n % 3 == 0) {
                socket->write("xx\x01MAC\xff", 7);
                socket->waitForBytesWritten(1000);
            }
            batch.push_back(std::move(socket));
        }
        for (size_t i = 0; i < batch.size(); ++i) {
            QTcpSocket* socket = batch[i].get();
            if (i % 2 == 0) {
                const linger hard { 1, 0 };
                ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                socket->abort();
            } else {
                socket->disconnectFromHost();
            }
        }
        done += int(batch.size());
    }
    std::printf("CHURN %d\n", done);
    std::fflush(stdout);
    return 0;
}

// Connects from kAddressVariable, says CONNECTED, waits for a line on standard input, then
// sends kCountVariable bytes of garbage (no "M" in it, so no read can pass for a reply) and closes.
int flood()
{
    const quint16 port = quint16(qEnvironmentVariableIntValue(kPortVariable));
    const qint64 total = qEnvironmentVariableIntValue(kCountVariable);
    QTcpSocket socket;
    if (!socket.bind(QHostAddress(qEnvironmentVariable(kAddressVariable)), 0))
        return 1;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        return 1;
    std::printf("CONNECTED\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 1;

    QRandomGenerator random(20240611);
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    QElapsedTimer clock;
    clock.start();
    qint64 sent = 0;
    while (sent < total) {
        for (char& c : chunk) {
            c = char(random.bounded(256));
            if (c == 'M')
                c = 'm';
        }
        const QByteArray piece = chunk.left(int(qMin<qint64>(chunk.size(), total - sent)));
        socket.write(piece);
        sent += piece.size();
        while (socket.bytesToWrite() > 1024 * 1024) {
            if (!socket.waitForBytesWritten(30000))
                return 1;
        }
    }
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(30000))
            return 1;
    }
    std::printf("FLOOD %lld bytes in %lld ms\n", static_cast<long long>(sent),
        static_cast<long long>(clock.elapsed()));
    std::fflush(stdout);
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(10000);
    return 0;
}

// ---- Measuring ----------------------------------------------------------------------------

qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The longest time the event loop went without running a 5 ms timer.
class LoopGapProbe : public QObject
{
public:
    LoopGapProbe()
    {
        m_timer.setInterval(5);
        QObject::connect(
            &m_timer, &QTimer::timeout, this, [this] { m_longest = qMax(m_longest, m_clock.restart()); });
        m_clock.start();
        m_timer.start();
    }
    qint64 longestMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// A child process of this test binary in one of its modes, its standard output collected.
class Child
{
public:
    Child(const QString& mode, const QHash<const char*, QString>& settings)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildVariable), mode);
        for (auto it = settings.begin(); it != settings.end(); ++it)
            environment.insert(QString::fromLatin1(it.key()), it.value());
        m_process.setProcessEnvironment(environment);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
            [this] { m_output += m_process.readAllStandardOutput(); });
        m_process.start(QCoreApplication::applicationFilePath(), QStringList());
    }
    ~Child()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool started() { return m_process.waitForStarted(10000); }
    bool waitForOutput(const QByteArray& text, int timeoutMs = 30000)
    {
        return QTest::qWaitFor(
                   [&] { return m_output.contains(text) || m_process.state() == QProcess::NotRunning; },
                   timeoutMs)
            && m_output.contains(text);
    }
    bool waitForEnd(int timeoutMs = 120000)
    {
        return QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    bool succeeded() const
    {
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    QByteArray output() const { return m_output; }
    QString errors() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }
    QProcess& process() { return m_process; }
    // The number after "word " in the output.
    int numberAfter(const QByteArray& word) const
    {
        const qsizetype at = m_output.indexOf(word + ' ');
        return at < 0 ? -1
                      : m_output.mid(at + word.size() + 1).split('\n').first().split(' ').first().toInt();
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace

class TstConsoleFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void agentPortHeldAtStart();
    void realConsoleWithAgentPortHeld();
    void port200HeldAtStart();
    void connectionStormAndFlood();
    void agentBeforeServerAndServerRestarts();

    // The child of port200HeldAtStart, inside its namespace; in an ordinary run it skips.
    void port200InsideNamespace();

private:
    // Runs the real start-up sequence on the test's database.
    void startUp(quint16 port, const QHostAddress& address);
    // A console without splash or guard, on loopback.
    void openConsole(quint16 port);
    int row(const QString& nome) const;
    int iconOf(const QString& nome) const;
    void focusRow(const QString& nome);
    QString log() const;
    void addStation(
        const QString& nome, const QString& ip, const QString& mac = QStringLiteral("AABBCCDDEE01"));
    void checkPortHeldAtStart(quint16 port, Child& holder, const QString& clientAddress);

    std::unique_ptr<TempDatabase> m_db;
    // The console of openConsole (the shared fixture on m_db) and its resolver, which start-up uses too.
    std::unique_ptr<ConsoleFixture> m_fixture;
    std::unique_ptr<StartUp> m_startUp;
    TfrmInicial* m_console = nullptr;
};

// ---- Fixture ----------------------------------------------------------------------------

void TstConsoleFaults::initTestCase()
{
    const QString mode = childMode();
    int status = -1;
    if (mode == kHoldPort)
        status = holdPort();
    else if (mode == kChurn)
        status = churn();
    else if (mode == kFlood)
        status = flood();
    if (status >= 0) {
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(status);
    }
}

void TstConsoleFaults::init()
{
    // Created, not opened: the console's own start opens it.
    m_db = std::make_unique<TempDatabase>(true, false);
    QVERIFY(m_db->isValid());
    m_fixture = ConsoleFixture::onFolder(m_db->folder());
    MessageBox::setTestMode(true, MessageBox::Answer::Yes);
    // Each station's loopback address resolves to its lower-case name.
    m_fixture->resolver().setMode(FakeResolver::Mode::Answering);
}

void TstConsoleFaults::cleanup()
{
    m_startUp.reset();
    m_fixture.reset();
    m_console = nullptr;
    m_db.reset();
    MessageBox::setTestMode(false);
}

void TstConsoleFaults::startUp(quint16 port, const QHostAddress& address)
{
    StartUpOptions options;
    options.console.agentPort = port;
    options.console.agentAddress = address;
    options.console.resolver = &m_fixture->resolver();
    options.console.databaseFolder = m_db->folder();
    options.splashPeriodMs = 100;
    options.guardName
        = QStringLiteral("kelvarin-test-consolefaults-%1").arg(QCoreApplication::applicationPid());
    m_startUp = std::make_unique<StartUp>(options);
    QVERIFY(m_startUp->run());
    m_console = m_startUp->console();
}

void TstConsoleFaults::openConsole(quint16 port)
{
    // The fixture's options: everything on loopback, the TLS port chosen by the system.
    m_fixture->options.agentPort = port;
    const QString failure = m_fixture->open();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    m_console = &m_fixture->console();
}

int TstConsoleFaults::row(const QString& nome) const
{
    return m_console->rowNamed(nome);
}

int TstConsoleFaults::iconOf(const QString& nome) const
{
    return m_console->rowIcon(row(nome));
}

void TstConsoleFaults::focusRow(const QString& nome)
{
    const int at = row(nome);
    QVERIFY2(at >= 0, qPrintable(nome));
    m_console->setFocusedRow(at);
    m_console->highlightRow(at);
}

QString TstConsoleFaults::log() const
{
    return m_console->memoLog()->toPlainText();
}

void TstConsoleFaults::addStation(const QString& nome, const QString& ip, const QString& mac)
{
    const bool open = Database::isOpen();
    if (!open)
        Database::open(m_db->folder());
    Station station;
    station.nome = nome;
    station.host = nome.toLower();
    station.ip = ip;
    station.macAdress = mac;
    StationStore().insertStation(station);
    m_fixture->resolver().setName(ip, nome.toLower());
    if (!open)
        Database::close();
}

// ---- The agent port held at start --------------------------------------------------------

void TstConsoleFaults::checkPortHeldAtStart(quint16 port, Child& holder, const QString& clientAddress)
{
    // The listener's socket error, from the start-up's error box; start-up goes on.
    const QList<MessageBox::Record> shown = told();
    QVERIFY2(shown.size() == 1, qPrintable(ConsoleFixture::shownTexts()));
    QCOMPARE(shown.first().kind, MessageBox::Kind::Error);
    QCOMPARE(shown.first().caption, AppTitle::caption());
    QCOMPARE(shown.first().text, bindError(EADDRINUSE));
    QVERIFY(!m_console->serverSocket()->isListening());

    // The console is usable: it opens to input after the splash period and its registry
    // window stores a station; the reload after it tries the port again and says so again.
    QTRY_VERIFY_WITH_TIMEOUT(m_console->isEnabled(), 20000);
    TfrmEstacoes* registry = m_startUp->registryWindow();
    m_console->btEstacoesClick();
    QTRY_VERIFY(registry->isVisible());
    auto fill = [registry](const QString& nome, const QString& ip, const QString& mac) {
        registry->findChild<QLineEdit*>(QStringLiteral("edNome"))->setText(nome);
        registry->findChild<QLineEdit*>(QStringLiteral("edHost"))->setText(nome.toLower());
        registry->findChild<QLineEdit*>(QStringLiteral("edIP"))->setText(ip);
        registry->findChild<QLineEdit*>(QStringLiteral("edMacAdress"))->setText(mac);
        QTest::mouseClick(
            registry->findChild<QAbstractButton*>(QStringLiteral("btConfirmarOp")), Qt::LeftButton);
    };
    // Stored: its success box first, then the listener's own error; the list shows what
    // the database holds, and the link is down on the panel.
    MessageBox::clearShown();
    fill(QStringLiteral("SALA02"), QStringLiteral("127.0.0.22"), QStringLiteral("AABBCCDDEE02"));
    QTRY_COMPARE(told().size(), 2);
    QCOMPARE(told().at(0).kind, MessageBox::Kind::Plain);
    QCOMPARE(told().at(0).text, kCadastrada);
    QCOMPARE(told().at(1).kind, MessageBox::Kind::Error);
    QCOMPARE(told().at(1).text, bindError(EADDRINUSE));
    QCOMPARE(StationStore().activeStations().size(), 2);
    QCOMPARE(m_console->rowCount(), 2);
    QCOMPARE(m_console->findChild<QLabel*>(QStringLiteral("lbStatus"))->text(), TfrmInicial::kStatusInativo);

    // The other process lets the port go; the next reload listens on it.
    holder.process().closeWriteChannel();
    QVERIFY(holder.waitForEnd(10000));
    QVERIFY(!m_console->serverSocket()->isListening());
    MessageBox::clearShown();
    m_fixture->resolver().setName(clientAddress, QStringLiteral("sala03"));
    fill(QStringLiteral("SALA03"), clientAddress, QStringLiteral("AABBCCDDEE03"));
    QVERIFY2(
        told().size() == 1 && told().first().text == kCadastrada, qPrintable(ConsoleFixture::shownTexts()));
    QVERIFY(m_console->serverSocket()->isListening());
    QCOMPARE(m_console->serverSocket()->serverPort(), port);

    LoopbackClient agent(clientAddress);
    QVERIFY(agent.connectTo(port));
    QTRY_COMPARE(iconOf(QStringLiteral("SALA03")), int(TfrmInicial::kIconConnected));
    QVERIFY2(log().contains(QStringLiteral("Conectado - ")), qPrintable(log()));
}

void TstConsoleFaults::agentPortHeldAtStart()
{
    addStation(QStringLiteral("SALA01"), QStringLiteral("127.0.0.21"));
    Child holder(kHoldPort,
        { { kAddressVariable, QStringLiteral("127.0.0.1") }, { kPortVariable, QStringLiteral("0") } });
    QVERIFY(holder.started());
    QVERIFY2(holder.waitForOutput("HOLDING "), qPrintable(holder.errors()));
    const quint16 port = quint16(holder.numberAfter("HOLDING"));
    QVERIFY(port > 0);

    MessageBox::clearShown();
    startUp(port, QHostAddress(QHostAddress::LocalHost));
    checkPortHeldAtStart(port, holder, QStringLiteral("127.0.0.23"));
}

void TstConsoleFaults::realConsoleWithAgentPortHeld()
{
    // The real program, under a name of its own beside its own Banco/.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("kelvarin-portfault"));
    QVERIFY(QFile::copy(QStringLiteral(KELVARIN_BIN_DIR "/kelvarin"), program));
    QProcess banco;
    banco.start(QStringLiteral(KELVARIN_BIN_DIR "/kelvarin-banco"),
        { QStringLiteral("--banco"), dir.filePath(QStringLiteral("Banco")), QStringLiteral("init") });
    QVERIFY(banco.waitForFinished(30000));
    QCOMPARE(banco.exitCode(), 0);

    Child holder(kHoldPort,
        { { kAddressVariable, QStringLiteral("0.0.0.0") }, { kPortVariable, QStringLiteral("0") } });
    QVERIFY(holder.started());
    QVERIFY2(holder.waitForOutput("HOLDING "), qPrintable(holder.errors()));
    const quint16 port = quint16(holder.numberAfter("HOLDING"));

    // Folders of its own: a copy of this test running at the same time elsewhere on the machine
    // would otherwise be the "running copy" this one hands over to.
    ConsoleProcess console(program);
    // Every port it binds is told on its standard error, so the test knows when it has tried.
    console.environment().insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KELVARIN_BIND_REPORT));
    QVERIFY(console.start({ QStringLiteral("--agent-port"), QString::number(port) }));
    const QByteArray tried = "bind-report: port " + QByteArray::number(port) + ": ";
    const QByteArray refused = tried + strerror(EADDRINUSE) + '\n';
    // It tries the port while it is held, however long its start takes on a busy machine.
    QVERIFY(console.waitForOutput(refused, 60000));
    // Past the splash period, with the error box up, the program is still there.
    QTest::qWait(TfrmSplash::kSplashPeriodMs + 1500);
    QVERIFY2(console.isRunning(), console.output().constData());

    // The port freed: the console does not take it by itself; it stays stopped until a reload.
    holder.process().closeWriteChannel();
    QVERIFY(holder.waitForEnd(10000));
    QTest::qWait(1500);
    QVERIFY2(console.output().count(tried) == 1, console.output().constData());
    QVERIFY(console.isRunning());
}

void TstConsoleFaults::port200HeldAtStart()
{
    const NetNamespace::Result child
        = NetNamespace::runSelf(kPort200Mode, { QStringLiteral("port200InsideNamespace") }, 120000);
    if (!child.ran)
        QSKIP(qPrintable(child.skipReason));
    QVERIFY2(!child.timedOut, "the child in the namespace did not finish");
    QVERIFY2(child.exitCode == 0, child.output.constData());
    QVERIFY2(child.output.contains("PASS   : TstConsoleFaults::port200InsideNamespace()"),
        child.output.constData());
}

void TstConsoleFaults::port200InsideNamespace()
{
    if (NetNamespace::childMode() != kPort200Mode)
        QSKIP("runs only inside the namespace of port200HeldAtStart");
    QVERIFY(NetNamespace::insidePrivateNamespace());

    addStation(QStringLiteral("SALA01"), QStringLiteral("127.0.0.21"));
    Child holder(kHoldPort,
        { { kAddressVariable, QStringLiteral("0.0.0.0") }, { kPortVariable, QStringLiteral("200") } });
    QVERIFY(holder.started());
    QVERIFY2(holder.waitForOutput("HOLDING 200"), qPrintable(holder.errors()));

    // The console's own defaults: port 200 on every IPv4 interface.
    MessageBox::clearShown();
    startUp(AgentServer::kDefaultPort, QHostAddress(QHostAddress::AnyIPv4));
    checkPortHeldAtStart(AgentServer::kDefaultPort, holder, QStringLiteral("127.0.0.23"));
}

// ---- Connection storm and flood ------------------------------------------------------------

void TstConsoleFaults::connectionStormAndFlood()
{
    addStation(QStringLiteral("MARCA"), QStringLiteral("127.0.0.2"), QStringLiteral("AABBCCDDEE02"));
    addStation(QStringLiteral("FLOOD"), QStringLiteral("127.0.0.3"), QStringLiteral("AABBCCDDEE03"));
    openConsole(0);
    const quint16 port = m_console->serverSocket()->serverPort();

    // One well-behaved agent stays connected through everything.
    LoopbackClient steady(QStringLiteral("127.0.0.2"));
    QVERIFY(steady.connectTo(port));
    QTRY_COMPARE(iconOf(QStringLiteral("MARCA")), int(TfrmInicial::kIconConnected));
    // Warm up the allocations a first round makes, so the figures compare like with like.
    {
        Child warmUp(
            kChurn, { { kPortVariable, QString::number(port) }, { kCountVariable, QStringLiteral("50") } });
        QVERIFY(warmUp.started());
        QVERIFY(warmUp.waitForEnd());
        QTRY_COMPARE(m_console->serverSocket()->connections().size(), 1);
    }

    // 1,000 connections opened and dropped.
    const qint64 rssBeforeStorm = residentKb();
    QElapsedTimer clock;
    qint64 stormGap = 0;
    qint64 stormMs = 0;
    {
        LoopGapProbe probe;
        Child storm(kChurn,
            { { kPortVariable, QString::number(port) },
                { kCountVariable, QString::number(kStormConnections) } });
        clock.start();
        QVERIFY(storm.started());
        QVERIFY(storm.waitForEnd());
        QVERIFY2(storm.succeeded(), qPrintable(storm.errors()));
        QCOMPARE(storm.numberAfter("CHURN"), kStormConnections);
        QTRY_COMPARE_WITH_TIMEOUT(m_console->serverSocket()->connections().size(), 1, 30000);
        stormMs = clock.elapsed();
        stormGap = probe.longestMs();
    }
    const qint64 rssAfterStorm = residentKb();
    QCOMPARE(m_console->serverSocket()->connections().first()->peerAddress(), QStringLiteral("127.0.0.2"));
    QCOMPARE(iconOf(QStringLiteral("MARCA")), int(TfrmInicial::kIconConnected));

    // The console still answers: a command reaches the steady agent.
    focusRow(QStringLiteral("MARCA"));
    MessageBox::clearShown();
    m_console->PmReiniciarClick();
    QVERIFY(steady.waitForContains("REINICIAR"));
    QVERIFY(MessageBox::shown().isEmpty());

    // 10 MB of garbage on one connection, with a CAPMAC pending on it.
    const qint64 rssBeforeFlood = residentKb();
    qint64 floodGap = 0;
    QByteArray floodReport;
    {
        Child flooder(kFlood,
            { { kAddressVariable, QStringLiteral("127.0.0.3") }, { kPortVariable, QString::number(port) },
                { kCountVariable, QString::number(kFloodBytes) } });
        QVERIFY(flooder.started());
        QVERIFY2(flooder.waitForOutput("CONNECTED"), qPrintable(flooder.errors()));
        QTRY_COMPARE(iconOf(QStringLiteral("FLOOD")), int(TfrmInicial::kIconConnected));
        focusRow(QStringLiteral("FLOOD"));
        m_console->PmCapturarMacClick();
        LoopGapProbe probe;
        flooder.process().write("go\n");
        QVERIFY(flooder.waitForEnd());
        QVERIFY2(flooder.succeeded(), qPrintable(flooder.errors()));
        QTRY_COMPARE_WITH_TIMEOUT(m_console->serverSocket()->connections().size(), 1, 30000);
        floodGap = probe.longestMs();
        for (const QByteArray& line : flooder.output().split('\n')) {
            if (line.startsWith("FLOOD "))
                floodReport = line.mid(6).trimmed();
        }
    }
    const qint64 rssAfterFlood = residentKb();
    // Garbage after a CAPMAC is no MAC: nothing stored, and the capture ends with one box
    // naming the station.
    Station flooded;
    for (const Station& s : StationStore().activeStations()) {
        if (s.nome == QLatin1String("FLOOD"))
            flooded = s;
    }
    QCOMPARE(flooded.macAdress, QStringLiteral("AABBCCDDEE03"));
    QTRY_COMPARE_WITH_TIMEOUT(MessageBox::shown().size(), 1, 20000);
    QCOMPARE(MessageBox::shown().first().kind, MessageBox::Kind::Warning);
    QVERIFY2(MessageBox::shown().first().text.contains(QStringLiteral("estação FLOOD ")),
        qPrintable(ConsoleFixture::shownTexts()));
    MessageBox::clearShown();

    // And still answering afterwards.
    steady.clearReceived();
    focusRow(QStringLiteral("MARCA"));
    m_console->PmDesligarClick();
    QVERIFY(steady.waitForContains("DESLIGAR"));
    QCOMPARE(iconOf(QStringLiteral("MARCA")), int(TfrmInicial::kIconConnected));

    qInfo("connection storm: %d connections opened and dropped in %lld ms; longest event-loop gap %lld ms; "
          "VmRSS %lld kB before, %lld kB after",
        kStormConnections, stormMs, stormGap, rssBeforeStorm, rssAfterStorm);
    qInfo("garbage flood: %s with a CAPMAC pending; longest event-loop gap %lld ms; VmRSS %lld kB before, "
          "%lld kB after",
        floodReport.constData(), floodGap, rssBeforeFlood, rssAfterFlood);
    // Sanity only: nothing of the storm or the flood may pile up in memory.
    QVERIFY2(rssAfterStorm - rssBeforeStorm < 64 * 1024, "the storm left more than 64 MB behind");
    QVERIFY2(rssAfterFlood - rssBeforeFlood < 64 * 1024, "the flood left more than 64 MB behind");
}

// ---- The real agent across server restarts --------------------------------------------------

void TstConsoleFaults::agentBeforeServerAndServerRestarts()
{
    addStation(QStringLiteral("AGENTE"), QStringLiteral("127.0.0.5"));
    // A port nobody listens on yet, kept from every other program while the console is away.
    const HeldPort held;
    QVERIFY(held.isValid());
    const quint16 port = held.port();

    AgentProcess agent(QStringLiteral("127.0.0.5"), port);
    QVERIFY(agent.start());
    QVERIFY2(agent.waitForLog(QStringLiteral("retrying in")), qPrintable(agent.log()));

    // The server appears: the agent finds it on its next try.
    QElapsedTimer clock;
    clock.start();
    openConsole(port);
    QTRY_COMPARE_WITH_TIMEOUT(iconOf(QStringLiteral("AGENTE")), int(TfrmInicial::kIconConnected), 60000);
    const qint64 firstMs = clock.elapsed();

    // A list reload restarts the listener and drops the agent, which comes back.
    clock.restart();
    m_console->ListaEstacoes();
    QCOMPARE(iconOf(QStringLiteral("AGENTE")), int(TfrmInicial::kIconNoAgent));
    QTRY_COMPARE_WITH_TIMEOUT(iconOf(QStringLiteral("AGENTE")), int(TfrmInicial::kIconConnected), 60000);
    const qint64 reloadMs = clock.elapsed();

    // The whole console goes away for 3 s and starts again on the same port.
    const int connectsBefore = agent.count(QStringLiteral("connected to"));
    m_fixture->close();
    m_console = nullptr;
    QTest::qWait(3000);
    QVERIFY(agent.isRunning());
    clock.restart();
    openConsole(port);
    QTRY_COMPARE_WITH_TIMEOUT(iconOf(QStringLiteral("AGENTE")), int(TfrmInicial::kIconConnected), 60000);
    const qint64 restartMs = clock.elapsed();
    QVERIFY(agent.count(QStringLiteral("connected to")) > connectsBefore);

    // The link works after all that: a command reaches the agent.
    focusRow(QStringLiteral("AGENTE"));
    MessageBox::clearShown();
    m_console->PmReiniciarClick();
    QVERIFY2(agent.waitForLog(QStringLiteral("command REINICIAR")), qPrintable(agent.log()));
    QVERIFY(MessageBox::shown().isEmpty());
    QVERIFY(agent.isRunning());

    qInfo(
        "agent before server: connected %lld ms after the server started; back %lld ms after a list reload; "
        "back %lld ms after the console was gone 3 s and started again",
        firstMs, reloadMs, restartMs);
}

QTEST_MAIN(TstConsoleFaults)
#include "tst_consolefaults.moc"
