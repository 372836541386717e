// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConsoleBench.h"

#include "AgentSwarmProcess.h"
#include "BareAgentServer.h"
#include "BareTlsServer.h"
#include "BenchAddress.h"
#include "BenchClock.h"
#include "BenchDatabase.h"
#include "EventWait.h"
#include "KernelCounters.h"
#include "ListenBacklogOverride.h"
#include "LoopProbe.h"
#include "MapResolver.h"
#include "ProcessMemory.h"
#include "ResultTable.h"
#include "TcpTable.h"
#include "core/AgentHello.h"
#include "core/CoreError.h"
#include "core/EventLog.h"
#include "core/Protocol.h"
#include "core/StationCommand.h"
#include "data/Database.h"
#include "data/SiteToken.h"
#include "data/StationStore.h"
#include "net/AgentServer.h"
#include "net/AgentTlsServer.h"
#include "net/PeerNameResolver.h"
#include "net/ServerIdentity.h"
#include "service/ConsoleAgentLink.h"
#include "service/ConsoleService.h"
#include "support/ConsoleProcess.h"
#include "support/PostgresServer.h"
#include "tools/ServerSecrets.h"
#include "ui/MessageBox.h"
#include "ui/TfrmEstacoes.h"
#include "ui/TfrmInicial.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlTableModel>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <unistd.h>

namespace {

const QString kConectado = QStringLiteral("Conectado - ");
const QString kConectadoTls = QStringLiteral("Conectado (TLS) - ");
const QByteArray kCommand = Protocol::bytes(Protocol::kReiniciar);

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double maximum(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void progress(const QString& text)
{
    std::fprintf(stderr, "  %s\n", qPrintable(text));
    std::fflush(stderr);
}

QString rangeNote(const std::vector<double>& values)
{
    if (values.size() < 2)
        return QString();
    return QStringLiteral("%1 runs, %2–%3 ms")
        .arg(values.size())
        .arg(*std::min_element(values.begin(), values.end()), 0, 'f', 1)
        .arg(maximum(values), 0, 'f', 1);
}

// The row a command goes to: spread over the list, the same rows in every run.
int commandRow(int k, int n)
{
    return int((std::int64_t(k) * 7919 + n / 3) % n);
}

// The stations of the selection rows: every (n / kSelectionSize)-th agent.
constexpr int kSelectionSize = 100;
std::vector<int> selectionIndexes(int n)
{
    std::vector<int> indexes;
    for (int i = 0; i < kSelectionSize && i < n; ++i)
        indexes.push_back(int(std::int64_t(i) * n / kSelectionSize));
    return indexes;
}

// A port free at this moment. The console's listener takes a fixed port, as on port 200: a
// restart on port 0 would move it to another port, where no agent looks.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw CoreError(probe.errorString());
    return probe.serverPort();
}

ConsoleOptions consoleOptions(const BenchDatabase& db, PeerNameResolver* resolver)
{
    ConsoleOptions options;
    options.agentPort = freePort();
    options.agentAddress = QHostAddress(QHostAddress::LocalHost);
    options.agentTlsPort = freePort();
    options.databaseFolder = db.folder();
    options.resolver = resolver;
    return options;
}

// Sets the listen backlog of this process for one scope, however the scope is left.
class BacklogScope
{
public:
    explicit BacklogScope(int backlog) { ListenBacklogOverride::set(backlog); }
    ~BacklogScope() { ListenBacklogOverride::set(0); }
    BacklogScope(const BacklogScope&) = delete;
    BacklogScope& operator=(const BacklogScope&) = delete;
};

void fillResolver(MapResolver& resolver, int n)
{
    for (int i = 0; i < n; ++i)
        resolver.setName(BenchDatabase::ip(i), BenchDatabase::resolvedName(i));
}

} // namespace

QString ConsoleBench::Storm::note(int n) const
{
    // Per run: what the kernel dropped, and how many tries the agents needed beyond one each.
    const int count = qMax(1, runs);
    QString text = rangeNote(ms);
    if (!text.isEmpty())
        text += QStringLiteral("; ");
    text += QStringLiteral("overflows %1").arg(overflows / count);
    if (connects > qint64(n) * count || resets > 0)
        text += QStringLiteral(", retries %1, dead found %2")
                    .arg((connects - qint64(n) * count) / count)
                    .arg(resets / count);
    return text;
}

ConsoleBench::ConsoleBench(const Settings& settings, ResultTable& results)
    : m_settings(settings)
    , m_results(results)
    , m_probe(new LoopProbe(this))
{
}

void ConsoleBench::fail(const QString& what)
{
    m_ok = false;
    m_results.addFailure(what);
    progress(QStringLiteral("FAILED: ") + what);
}

int ConsoleBench::agentsSeconds() const
{
    // Far beyond any run, so the agents never outlive a benchmark that was killed.
    return m_settings.stormTimeoutMs / 1000 * (m_settings.stormRounds + 4) + 120;
}

bool ConsoleBench::run()
{
    for (int n : m_settings.sizes) {
        progress(QStringLiteral("N = %1").arg(n));
        try {
            runSize(n);
        } catch (const std::exception& error) {
            fail(QStringLiteral("N = %1: %2").arg(n).arg(QString::fromLocal8Bit(error.what())));
        }
    }
    for (const Settings::BacklogRun& run : m_settings.backlogRuns) {
        progress(QStringLiteral("backlog %1, N = %2").arg(run.backlog).arg(run.n));
        try {
            backlogComparison(run.backlog, run.n);
        } catch (const std::exception& error) {
            fail(QStringLiteral("backlog %1, N = %2: %3")
                     .arg(run.backlog)
                     .arg(run.n)
                     .arg(QString::fromLocal8Bit(error.what())));
        }
    }
    for (int backlog : m_settings.lostBacklogs) {
        if (m_settings.lostSize <= 0)
            break;
        progress(QStringLiteral("lost agents, backlog %1, N = %2").arg(backlog).arg(m_settings.lostSize));
        try {
            lostAgents(backlog, m_settings.lostSize);
        } catch (const std::exception& error) {
            fail(QStringLiteral("lost agents: %1").arg(QString::fromLocal8Bit(error.what())));
        }
    }
    if (m_settings.externalSize > 0) {
        progress(QStringLiteral("the real program, N = %1").arg(m_settings.externalSize));
        try {
            externalStorm(m_settings.externalSize);
        } catch (const std::exception& error) {
            fail(QStringLiteral("the real program: %1").arg(QString::fromLocal8Bit(error.what())));
        }
    }
    if (m_settings.sharedSize > 0) {
        progress(QStringLiteral("shared register, N = %1").arg(m_settings.sharedSize));
        try {
            sharedStorm(m_settings.sharedSize);
        } catch (const std::exception& error) {
            fail(QStringLiteral("shared register: %1").arg(QString::fromLocal8Bit(error.what())));
        }
    }
    if (m_settings.memorySize > 0) {
        progress(QStringLiteral("peak memory, N = %1").arg(m_settings.memorySize));
        peakMemory(m_settings.memorySize);
    }
    return m_ok;
}

bool ConsoleBench::allRowsConnected(TfrmInicial& console)
{
    for (int i = 0; i < console.rowCount(); ++i) {
        if (console.rowIcon(i) != TfrmInicial::kIconConnected)
            return false;
    }
    return true;
}

std::int64_t ConsoleBench::waitAllRowsConnected(
    TfrmInicial& console, int n, int timeoutMs, const std::function<void()>& start)
{
    // Counting the console's own "Conectado - " lines costs the console next to nothing;
    // the rows are looked at only once there can be enough of them.
    int lines = 0;
    std::int64_t doneNs = -1;
    const QMetaObject::Connection watch = QObject::connect(
        console.eventLog(), &EventLog::lineAppended, console.eventLog(), [&](const QString& line) {
            if (doneNs >= 0 || !(line.startsWith(kConectado) || line.startsWith(kConectadoTls)))
                return;
            if (++lines >= n && allRowsConnected(console))
                doneNs = BenchClock::nowNs();
        });
    if (start)
        start();
    EventWait::until([&] { return doneNs >= 0; }, timeoutMs);
    QObject::disconnect(watch);
    return doneNs;
}

void ConsoleBench::runSize(int n)
{
    const int rounds = m_settings.stormRounds;
    BenchDatabase db(n, QStringLiteral("IP"));
    MapResolver resolver;
    fillResolver(resolver, n);
    if (m_settings.tlsOnly) {
        progress(QStringLiteral("console: storms over TLS under IP"));
        const Storm console = tlsStorms(db, resolver, n, rounds);
        progress(QStringLiteral("baseline: storms over TLS against a bare OpenSSL loop"));
        const Storm bare = bareTlsStorms(db, n, rounds);
        if (console.complete && bare.complete) {
            m_results.add(QStringLiteral("Reconnect storm over TLS, kelvarin-agent-like clients (baseline: a "
                                         "bare single-thread OpenSSL loop, same certificate)"),
                n, median(console.ms), median(bare.ms), QStringLiteral("ms"),
                console.note(n) + QStringLiteral("; baseline: ") + bare.note(n)
                    + QStringLiteral("; 10 s connect limit, back-off 1 s +/- 20 %; goal: within 2x"));
            m_results.add(QStringLiteral("Longest UI stall in the storm over TLS (baseline: the 50 ms goal)"),
                n, maximum(console.stallMs), 50.0, QStringLiteral("ms"), QStringLiteral("worst of the runs"));
        }
        return;
    }

    // ---- Baseline: the bare accept loop, the same agents' process.
    Storm bareIp, bareHost;
    std::vector<double> bareCommands, bareSelection;
    double bareTeardownMs = -1;
    double consoleTeardownMs = -1;
    {
        auto barePtr = std::make_unique<BareAgentServer>(AgentServer::kListenBacklog);
        BareAgentServer& bare = *barePtr;
        bare.start();
        AgentSwarmProcess agents(m_settings.agentsProgram);
        if (!agents.start(bare.port(), n, agentsSeconds()))
            return fail(QStringLiteral("N = %1: kelvarin-bench-agents did not start").arg(n));
        if (!EventWait::until([&] { return bare.ready() >= n; }, m_settings.stormTimeoutMs)
            || !agents.waitReady(10000))
            return fail(QStringLiteral("N = %1: agents did not connect to the baseline (%2)")
                            .arg(n)
                            .arg(agents.status()));
        progress(QStringLiteral("baseline: storms under IP"));
        bareIp = bareStorms(bare, agents, n, rounds);
        bareCommands = bareFanOut(bare, agents, n);
        if (n >= kSelectionSize)
            bareSelection = bareSelectionFanOut(bare, agents, n);
        progress(QStringLiteral("baseline: storms with name look-ups"));
        bare.setResolver(&resolver);
        bareHost = bareStorms(bare, agents, n, rounds);
        bare.setResolver(nullptr);
        const std::int64_t t0 = BenchClock::nowNs();
        barePtr.reset();
        bareTeardownMs = BenchClock::msBetween(t0, BenchClock::nowNs());
        agents.quit();
    }

    // ---- The console.
    Storm consoleIp, consoleHost;
    std::vector<double> consoleCommandsIp, consoleCommandsHost, sendMsgIp, sendMsgHost, consoleSelection;
    {
        auto consolePtr = std::make_unique<TfrmInicial>(consoleOptions(db, &resolver));
        TfrmInicial& console = *consolePtr;
        console.FormCreate();
        console.show();
        console.setEnabled(true);
        EventWait::serve(50);

        measureReloadAndRegister(n, console);

        AgentSwarmProcess agents(m_settings.agentsProgram);
        const quint16 port = console.serverSocket()->serverPort();
        const std::int64_t connected = waitAllRowsConnected(console, n, m_settings.stormTimeoutMs, [&] {
            if (!agents.start(port, n, agentsSeconds()))
                fail(QStringLiteral("N = %1: kelvarin-bench-agents did not start").arg(n));
        });
        if (connected < 0)
            return fail(QStringLiteral("N = %1: agents did not connect to the console (%2)")
                            .arg(n)
                            .arg(agents.status()));

        progress(QStringLiteral("console: storms under IP"));
        consoleIp = consoleStorms(console, agents, n, rounds);
        consoleCommandsIp = consoleFanOut(console, agents, n, sendMsgIp);
        if (n >= kSelectionSize)
            consoleSelection = consoleSelectionFanOut(console, agents, n);

        progress(QStringLiteral("console: storms under HOST"));
        StationStore().saveTipoConex(QStringLiteral("HOST"));
        console.reopenQueryConfig();
        consoleHost = consoleStorms(console, agents, n, rounds);
        consoleCommandsHost = consoleFanOut(console, agents, n, sendMsgHost);

        // Closing the console ends the program with every agent still connected.
        console.hide();
        const std::int64_t t0 = BenchClock::nowNs();
        consolePtr.reset();
        consoleTeardownMs = BenchClock::msBetween(t0, BenchClock::nowNs());
        agents.quit();
    }

    // ---- The console again, every agent on the trusted link.
    Storm consoleTls;
    Storm bareTls;
    consoleTls.complete = false;
    bareTls.complete = false;
    if (n <= m_settings.tlsMaxSize) {
        progress(QStringLiteral("console: storms over TLS under IP"));
        consoleTls = tlsStorms(db, resolver, n, rounds);
        progress(QStringLiteral("baseline: storms over TLS against a bare OpenSSL loop"));
        bareTls = bareTlsStorms(db, n, rounds);
    }

    const auto stormRow = [&](const QString& figure, const Storm& console, const Storm& bare) {
        if (!console.complete || !bare.complete)
            return;
        m_results.add(figure, n, median(console.ms), median(bare.ms), QStringLiteral("ms"),
            console.note(n) + QStringLiteral("; baseline: ") + bare.note(n));
    };
    stormRow(QStringLiteral("Reconnect storm, IP"), consoleIp, bareIp);
    if (consoleIp.complete && bareIp.complete)
        m_results.add(QStringLiteral("List reload with N agents connected (ListaEstacoes)"), n,
            median(consoleIp.reloadMs), median(bareIp.reloadMs), QStringLiteral("ms"),
            QStringLiteral("baseline: dropping the N connections"));
    stormRow(QStringLiteral("Reconnect storm, HOST"), consoleHost, bareHost);
    // Against the plain storm of the same console: what the handshake and the hello cost.
    if (consoleTls.complete && consoleIp.complete)
        m_results.add(QStringLiteral("Reconnect storm over TLS, IP (baseline: the plain storm)"), n,
            median(consoleTls.ms), median(consoleIp.ms), QStringLiteral("ms"),
            consoleTls.note(n) + QStringLiteral("; TLS 1.3, P-256 key, hello with the site token"));
    if (consoleTls.complete && bareTls.complete)
        m_results.add(
            QStringLiteral("Reconnect storm over TLS, kelvarin-agent-like clients (baseline: a bare "
                           "single-thread OpenSSL loop, same certificate)"),
            n, median(consoleTls.ms), median(bareTls.ms), QStringLiteral("ms"),
            consoleTls.note(n) + QStringLiteral("; baseline: ") + bareTls.note(n)
                + QStringLiteral("; 10 s connect limit, back-off 1 s +/- 20 %; goal: within 2x"));
    if (consoleTls.complete && consoleIp.complete)
        m_results.add(
            QStringLiteral("Longest UI stall in the storm over TLS, IP (baseline: the plain storm's)"), n,
            maximum(consoleTls.stallMs), maximum(consoleIp.stallMs), QStringLiteral("ms"),
            QStringLiteral("worst of the runs"));
    if (consoleIp.complete && bareIp.complete)
        m_results.add(QStringLiteral("Longest UI stall in the storm, IP (1 ms probe)"), n,
            maximum(consoleIp.stallMs), maximum(bareIp.stallMs), QStringLiteral("ms"),
            QStringLiteral("worst of the runs"));
    if (consoleHost.complete && bareHost.complete)
        m_results.add(QStringLiteral("Longest UI stall in the storm, HOST (1 ms probe)"), n,
            maximum(consoleHost.stallMs), maximum(bareHost.stallMs), QStringLiteral("ms"),
            QStringLiteral("worst of the runs"));
    if (consoleTeardownMs >= 0 && bareTeardownMs >= 0)
        m_results.add(QStringLiteral("Console destroyed with N agents connected"), n, consoleTeardownMs,
            bareTeardownMs, QStringLiteral("ms"), QStringLiteral("baseline: bare server destroyed"));
    if (!consoleCommandsIp.empty() && !bareCommands.empty())
        m_results.add(QStringLiteral("Command fan-out, IP (command to arrival)"), n,
            median(consoleCommandsIp), median(bareCommands), QStringLiteral("ms"),
            QStringLiteral("median of %1, max %2 ms; the send call itself %3 ms")
                .arg(consoleCommandsIp.size())
                .arg(maximum(consoleCommandsIp), 0, 'f', 2)
                .arg(median(sendMsgIp), 0, 'f', 3));
    if (!consoleSelection.empty() && !bareSelection.empty())
        m_results.add(
            QStringLiteral("Command fan-out to a 100-station selection, IP (Reiniciar to the last arrival)"),
            n, median(consoleSelection), median(bareSelection), QStringLiteral("ms"),
            QStringLiteral("median of %1, max %2 ms; the service's run on the selection")
                .arg(consoleSelection.size())
                .arg(maximum(consoleSelection), 0, 'f', 2));
    if (!consoleCommandsHost.empty() && !bareCommands.empty())
        m_results.add(QStringLiteral("Command fan-out, HOST (command to arrival)"), n,
            median(consoleCommandsHost), median(bareCommands), QStringLiteral("ms"),
            QStringLiteral("median of %1, max %2 ms; the send call itself %3 ms")
                .arg(consoleCommandsHost.size())
                .arg(maximum(consoleCommandsHost), 0, 'f', 2)
                .arg(median(sendMsgHost), 0, 'f', 3));
}

void ConsoleBench::measureReloadAndRegister(int n, TfrmInicial& console)
{
    const int rounds = m_settings.reloadRounds;
    std::vector<double> reload, bareReload, registerShow, bareRegisterShow;

    // Baseline of the reload: the same rows read by a plain query into a plain tree.
    QTreeWidget tree;
    tree.setColumnCount(5);
    tree.setRootIsDecorated(false);
    tree.setUniformRowHeights(true);
    tree.resize(405, 413);
    tree.show();
    // Round -1 of each loop warms caches and is not counted.
    for (int r = -1; r < rounds; ++r) {
        const std::int64_t t0 = BenchClock::nowNs();
        QSqlQuery query(Database::connection());
        query.setForwardOnly(true);
        query.exec(QStringLiteral("select NOME, HOST, IP, MACADRESS from estacoes where DEL='N'"));
        tree.clear();
        QList<QTreeWidgetItem*> rows;
        while (query.next()) {
            rows.append(new QTreeWidgetItem(QStringList { QString(), query.value(0).toString(),
                query.value(1).toString(), query.value(2).toString(), query.value(3).toString() }));
        }
        tree.addTopLevelItems(rows);
        QApplication::processEvents();
        if (r >= 0)
            bareReload.push_back(BenchClock::msBetween(t0, BenchClock::nowNs()));
    }
    tree.hide();

    for (int r = -1; r < rounds; ++r) {
        const std::int64_t t0 = BenchClock::nowNs();
        EventWait::inHandler([&] { console.ListaEstacoes(); });
        QApplication::processEvents();
        if (r >= 0)
            reload.push_back(BenchClock::msBetween(t0, BenchClock::nowNs()));
    }
    if (console.rowCount() != n)
        fail(QStringLiteral("N = %1: the list shows %2 rows").arg(n).arg(console.rowCount()));

    // Baseline of the register window: a plain grid over the same live result.
    {
        QSqlTableModel model(nullptr, Database::connection());
        model.setTable(QStringLiteral("estacoes"));
        QTableView view;
        view.setModel(&model);
        view.resize(449, 477);
        for (int r = -1; r < rounds; ++r) {
            const std::int64_t t0 = BenchClock::nowNs();
            model.setFilter(QStringLiteral("DEL='N'"));
            model.select();
            view.show();
            QApplication::processEvents();
            if (r >= 0)
                bareRegisterShow.push_back(BenchClock::msBetween(t0, BenchClock::nowNs()));
            view.hide();
            QApplication::processEvents();
        }
    }
    {
        TfrmEstacoes window(console.stationRegister(), &console);
        console.setRegistryWindow(&window);
        for (int r = -1; r < rounds; ++r) {
            const std::int64_t t0 = BenchClock::nowNs();
            window.show();
            QApplication::processEvents();
            if (r >= 0)
                registerShow.push_back(BenchClock::msBetween(t0, BenchClock::nowNs()));
            window.hide();
            QApplication::processEvents();
        }
        console.setRegistryWindow(nullptr);
    }

    m_results.add(QStringLiteral("List reload (ListaEstacoes + first paint)"), n, median(reload),
        median(bareReload), QStringLiteral("ms"), rangeNote(reload));
    m_results.add(QStringLiteral("Register window show (TfrmEstacoes)"), n, median(registerShow),
        median(bareRegisterShow), QStringLiteral("ms"), rangeNote(registerShow));
}

ConsoleBench::Storm ConsoleBench::bareStorms(
    BareAgentServer& bare, AgentSwarmProcess& agents, int n, int rounds)
{
    Storm storm;
    for (int r = 0; r < rounds; ++r) {
        std::int64_t doneNs = -1;
        const QMetaObject::Connection watch
            = connect(&bare, &BareAgentServer::readyChanged, this, [&](int ready) {
                  if (doneNs < 0 && ready >= n)
                      doneNs = BenchClock::nowNs();
              });
        const qint64 connectsBefore = agents.counter(QStringLiteral("connects"));
        const qint64 resetsBefore = agents.counter(QStringLiteral("resets"));
        const qint64 overflowsBefore = KernelCounters::listenOverflows();
        std::int64_t t0 = 0;
        EventWait::inHandler([&] {
            t0 = BenchClock::nowNs();
            bare.dropAll();
            storm.reloadMs.push_back(BenchClock::msBetween(t0, BenchClock::nowNs()));
            m_probe->start();
        });
        EventWait::until([&] { return doneNs >= 0; }, m_settings.stormTimeoutMs);
        const double stall = m_probe->stop();
        disconnect(watch);
        storm.overflows += KernelCounters::listenOverflows() - overflowsBefore;
        storm.connects += agents.counter(QStringLiteral("connects")) - connectsBefore;
        storm.resets += agents.counter(QStringLiteral("resets")) - resetsBefore;
        ++storm.runs;
        if (doneNs < 0) {
            storm.complete = false;
            fail(QStringLiteral("N = %1: baseline storm did not complete (%2 of %3)")
                     .arg(n)
                     .arg(bare.ready())
                     .arg(n));
            return storm;
        }
        storm.ms.push_back(BenchClock::msBetween(t0, doneNs));
        storm.stallMs.push_back(stall);
        progress(QStringLiteral("  baseline storm %1: %2 ms, stall %3 ms from +%4 ms")
                     .arg(r + 1)
                     .arg(storm.ms.back(), 0, 'f', 1)
                     .arg(stall, 0, 'f', 1)
                     .arg(m_probe->longestGapStartMs(), 0, 'f', 1));
        // The TIME_WAIT of the closed connections and the deferred deletions settle.
        EventWait::serve(20);
    }
    return storm;
}

ConsoleBench::Storm ConsoleBench::tlsStorms(const BenchDatabase& db, MapResolver& resolver, int n, int rounds)
{
    Storm storm;
    storm.complete = false;
    // The key, the certificate and the token as an operator makes them.
    if (!QFileInfo::exists(ServerIdentity::certificatePath(db.folder())))
        ServerSecrets::makeIdentity(db.folder(), QStringLiteral("Kelvarin bench"));
    const QByteArray token = ServerSecrets::makeToken();
    SiteToken().store(token);
    StationStore().saveTipoConex(QStringLiteral("IP"));

    auto consolePtr = std::make_unique<TfrmInicial>(consoleOptions(db, &resolver));
    TfrmInicial& console = *consolePtr;
    console.FormCreate();
    console.show();
    console.setEnabled(true);
    EventWait::serve(50);
    if (!console.tlsServer()->isListening()) {
        fail(QStringLiteral("N = %1: the TLS listener did not start").arg(n));
        return storm;
    }

    AgentSwarmProcess agents(m_settings.agentsProgram);
    agents.setAgentReconnect(true);
    const quint16 port = console.tlsServer()->serverPort();
    const std::int64_t connected = waitAllRowsConnected(console, n, m_settings.stormTimeoutMs, [&] {
        if (!agents.start(port, n, agentsSeconds(), AgentHello::compose(token)))
            fail(QStringLiteral("N = %1: kelvarin-bench-agents did not start").arg(n));
    });
    if (connected < 0) {
        fail(QStringLiteral("N = %1: TLS agents did not connect to the console (%2)")
                 .arg(n)
                 .arg(agents.status()));
        return storm;
    }
    storm = consoleStorms(console, agents, n, rounds);
    console.hide();
    consolePtr.reset();
    agents.quit();
    return storm;
}

void ConsoleBench::sharedStorm(int n)
{
    const QString reason = PostgresServer::unavailableReason();
    if (!reason.isEmpty()) {
        progress(QStringLiteral("  skipped: %1").arg(reason));
        return;
    }
    PostgresServer server;
    if (!server.start())
        return fail(QStringLiteral("shared register: no server (%1)").arg(server.error()));
    MapResolver resolver;
    fillResolver(resolver, n);
    const int rounds = m_settings.stormRounds;
    // The same storm of the same console, on a SQLite file and then on the server.
    const auto storms = [&](const QString& connInfo) {
        Storm storm;
        storm.complete = false;
        BenchDatabase db(n, QStringLiteral("IP"), connInfo);
        auto consolePtr = std::make_unique<TfrmInicial>(consoleOptions(db, &resolver));
        TfrmInicial& console = *consolePtr;
        console.FormCreate();
        console.show();
        console.setEnabled(true);
        EventWait::serve(50);
        AgentSwarmProcess agents(m_settings.agentsProgram);
        const quint16 port = console.serverSocket()->serverPort();
        const std::int64_t connected = waitAllRowsConnected(console, n, m_settings.stormTimeoutMs, [&] {
            if (!agents.start(port, n, agentsSeconds()))
                fail(QStringLiteral("N = %1: kelvarin-bench-agents did not start").arg(n));
        });
        if (connected < 0) {
            fail(QStringLiteral("shared register, N = %1: agents did not connect (%2)")
                     .arg(n)
                     .arg(agents.status()));
            return storm;
        }
        storm = consoleStorms(console, agents, n, rounds);
        console.hide();
        consolePtr.reset();
        agents.quit();
        return storm;
    };
    progress(QStringLiteral("  on SQLite"));
    const Storm local = storms(QString());
    progress(QStringLiteral("  on PostgreSQL"));
    const Storm shared = storms(server.createDatabase());
    if (!local.complete || !shared.complete)
        return;
    m_results.add(QStringLiteral("Reconnect storm on a shared register (PostgreSQL), IP (baseline: the same "
                                 "storm on SQLite)"),
        n, median(shared.ms), median(local.ms), QStringLiteral("ms"),
        shared.note(n) + QStringLiteral("; baseline: ") + local.note(n)
            + QStringLiteral("; goal: within 3x"));
    m_results.add(QStringLiteral("Longest UI stall in that storm on a shared register (baseline: on SQLite)"),
        n, maximum(shared.stallMs), maximum(local.stallMs), QStringLiteral("ms"),
        QStringLiteral("worst of the runs"));
}

ConsoleBench::Storm ConsoleBench::bareTlsStorms(const BenchDatabase& db, int n, int rounds)
{
    Storm storm;
    storm.complete = false;
    BareTlsServer bare(ServerIdentity::certificatePath(db.folder()), ServerIdentity::keyPath(db.folder()));
    if (!bare.isValid()) {
        fail(QStringLiteral("N = %1: the bare TLS loop did not start").arg(n));
        return storm;
    }
    const auto waitReady = [&](int count, int timeoutMs) -> std::int64_t {
        const std::int64_t until = BenchClock::nowNs() + std::int64_t(timeoutMs) * 1000000;
        while (BenchClock::nowNs() < until) {
            if (bare.ready() == count)
                return BenchClock::nowNs();
            ::usleep(500);
        }
        return -1;
    };
    // The hello of a token the loop does not check: it counts lines, as the console counts rows.
    AgentSwarmProcess agents(m_settings.agentsProgram);
    agents.setAgentReconnect(true);
    if (!agents.start(bare.port(), n, agentsSeconds(), AgentHello::compose(ServerSecrets::makeToken()))
        || waitReady(n, m_settings.stormTimeoutMs) < 0) {
        fail(QStringLiteral("N = %1: TLS agents did not connect to the bare loop (%2)")
                 .arg(n)
                 .arg(agents.status()));
        return storm;
    }
    storm.complete = true;
    for (int r = 0; r < rounds; ++r) {
        const qint64 connectsBefore = agents.counter(QStringLiteral("connects"));
        const qint64 resetsBefore = agents.counter(QStringLiteral("resets"));
        const qint64 overflowsBefore = KernelCounters::listenOverflows();
        const std::int64_t t0 = BenchClock::nowNs();
        bare.dropAll();
        const bool emptied = waitReady(0, 10000) >= 0;
        const std::int64_t doneNs = emptied ? waitReady(n, m_settings.stormTimeoutMs) : -1;
        storm.overflows += KernelCounters::listenOverflows() - overflowsBefore;
        storm.connects += agents.counter(QStringLiteral("connects")) - connectsBefore;
        storm.resets += agents.counter(QStringLiteral("resets")) - resetsBefore;
        ++storm.runs;
        if (doneNs < 0) {
            storm.complete = false;
            fail(QStringLiteral("N = %1: bare TLS storm did not complete (%2 of %3)")
                     .arg(n)
                     .arg(bare.ready())
                     .arg(n));
            break;
        }
        storm.ms.push_back(BenchClock::msBetween(t0, doneNs));
        progress(QStringLiteral("  bare TLS storm %1: %2 ms").arg(r + 1).arg(storm.ms.back(), 0, 'f', 1));
    }
    agents.quit();
    return storm;
}

ConsoleBench::Storm ConsoleBench::consoleStorms(
    TfrmInicial& console, AgentSwarmProcess& agents, int n, int rounds)
{
    Storm storm;
    for (int r = 0; r < rounds; ++r) {
        const qint64 connectsBefore = agents.counter(QStringLiteral("connects"));
        const qint64 resetsBefore = agents.counter(QStringLiteral("resets"));
        qint64 overflowsBefore = 0;
        std::int64_t t0 = 0;
        const std::int64_t doneNs = waitAllRowsConnected(console, n, m_settings.stormTimeoutMs, [&] {
            overflowsBefore = KernelCounters::listenOverflows();
            // As the registry window or a MAC reply calls it: from a handler of the loop.
            EventWait::inHandler([&] {
                t0 = BenchClock::nowNs();
                console.ListaEstacoes();
                storm.reloadMs.push_back(BenchClock::msBetween(t0, BenchClock::nowNs()));
                // The reload itself is a figure of its own; the probe watches what follows it.
                m_probe->start();
            });
        });
        const double stall = m_probe->stop();
        storm.overflows += KernelCounters::listenOverflows() - overflowsBefore;
        storm.connects += agents.counter(QStringLiteral("connects")) - connectsBefore;
        storm.resets += agents.counter(QStringLiteral("resets")) - resetsBefore;
        ++storm.runs;
        if (doneNs < 0) {
            storm.complete = false;
            int marked = 0;
            for (int i = 0; i < console.rowCount(); ++i)
                marked += console.rowIcon(i) == TfrmInicial::kIconConnected;
            fail(QStringLiteral(
                "N = %1, %2: console storm did not complete (%3 of %4 rows marked, %5 connections)")
                     .arg(n)
                     .arg(console.tipoConex())
                     .arg(marked)
                     .arg(n)
                     .arg(console.serverSocket()->connections().size()));
            return storm;
        }
        storm.ms.push_back(BenchClock::msBetween(t0, doneNs));
        storm.stallMs.push_back(stall);
        progress(QStringLiteral("  console storm %1: %2 ms, stall %3 ms from +%4 ms")
                     .arg(r + 1)
                     .arg(storm.ms.back(), 0, 'f', 1)
                     .arg(stall, 0, 'f', 1)
                     .arg(m_probe->longestGapStartMs(), 0, 'f', 1));
        EventWait::serve(20);
    }
    return storm;
}

std::vector<double> ConsoleBench::bareFanOut(BareAgentServer& bare, AgentSwarmProcess& agents, int n)
{
    std::vector<double> ms;
    for (int k = 0; k < m_settings.commandRounds; ++k) {
        const int index = commandRow(k, n);
        QTcpSocket* socket = bare.socketFor(BenchDatabase::ip(index));
        if (!socket) {
            fail(QStringLiteral("N = %1: baseline has no connection for agent %2").arg(n).arg(index));
            return {};
        }
        const std::int64_t t0 = BenchClock::nowNs();
        socket->write(kCommand);
        if (!EventWait::until([&] { return agents.lastReceivedNs(index) >= t0; }, 10000)) {
            fail(QStringLiteral("N = %1: baseline command to agent %2 never arrived").arg(n).arg(index));
            return {};
        }
        ms.push_back(BenchClock::msBetween(t0, agents.lastReceivedNs(index)));
    }
    return ms;
}

std::vector<double> ConsoleBench::consoleFanOut(
    TfrmInicial& console, AgentSwarmProcess& agents, int n, std::vector<double>& callMs)
{
    std::vector<double> ms;
    for (int k = 0; k < m_settings.commandRounds; ++k) {
        const int row = commandRow(k, n);
        const int index = BenchAddress::indexOf(console.rowText(row, TfrmInicial::ColIp).toStdString());
        console.setFocusedRow(row);
        // The focus change repaints the list; that is the operator's click, not the command.
        EventWait::serve(5);
        const qint64 before = agents.receivedCount();
        const std::int64_t t0 = BenchClock::nowNs();
        const std::optional<Station> station = console.stationAt(row);
        const int reached = station ? console.service()->agentLink()->sendTo(*station, kCommand) : 0;
        callMs.push_back(BenchClock::msBetween(t0, BenchClock::nowNs()));
        if (reached != 1 || !EventWait::until([&] { return agents.lastReceivedNs(index) >= t0; }, 10000)) {
            fail(QStringLiteral("N = %1, %2: command for agent %3 reached %4 connections")
                     .arg(n)
                     .arg(console.tipoConex())
                     .arg(index)
                     .arg(reached));
            return {};
        }
        ms.push_back(BenchClock::msBetween(t0, agents.lastReceivedNs(index)));
        // Exactly the one agent got it.
        EventWait::serve(2);
        if (agents.receivedCount() != before + 1) {
            fail(QStringLiteral("N = %1: one command arrived %2 times")
                     .arg(n)
                     .arg(agents.receivedCount() - before));
            return {};
        }
    }
    console.setFocusedRow(-1);
    return ms;
}

std::vector<double> ConsoleBench::bareSelectionFanOut(BareAgentServer& bare, AgentSwarmProcess& agents, int n)
{
    const std::vector<int> indexes = selectionIndexes(n);
    std::vector<double> ms;
    for (int k = 0; k < m_settings.commandRounds; ++k) {
        const std::int64_t t0 = BenchClock::nowNs();
        for (int index : indexes) {
            QTcpSocket* socket = bare.socketFor(BenchDatabase::ip(index));
            if (!socket) {
                fail(QStringLiteral("N = %1: baseline has no connection for agent %2").arg(n).arg(index));
                return {};
            }
            socket->write(kCommand);
        }
        const auto allArrived = [&] {
            return std::all_of(indexes.begin(), indexes.end(),
                [&](int index) { return agents.lastReceivedNs(index) >= t0; });
        };
        if (!EventWait::until(allArrived, 10000)) {
            fail(QStringLiteral("N = %1: baseline selection commands never all arrived").arg(n));
            return {};
        }
        std::int64_t last = t0;
        for (int index : indexes)
            last = std::max(last, agents.lastReceivedNs(index));
        ms.push_back(BenchClock::msBetween(t0, last));
    }
    return ms;
}

std::vector<double> ConsoleBench::consoleSelectionFanOut(
    TfrmInicial& console, AgentSwarmProcess& agents, int n)
{
    const std::vector<int> indexes = selectionIndexes(n);
    QList<Station> selection;
    for (int row = 0; row < console.rowCount(); ++row) {
        const int index = BenchAddress::indexOf(console.rowText(row, TfrmInicial::ColIp).toStdString());
        if (std::find(indexes.begin(), indexes.end(), index) == indexes.end())
            continue;
        if (const std::optional<Station> station = console.stationAt(row))
            selection.append(*station);
    }
    if (selection.size() != qsizetype(indexes.size())) {
        fail(QStringLiteral("N = %1: the selection has %2 stations").arg(n).arg(selection.size()));
        return {};
    }
    // The confirmation is answered Yes and the summary box closed at once: the operator's part.
    MessageBox::setTestMode(true, MessageBox::Answer::Yes);
    std::vector<double> ms;
    for (int k = 0; k < m_settings.commandRounds; ++k) {
        const qint64 before = agents.receivedCount();
        const std::int64_t t0 = BenchClock::nowNs();
        console.service()->run(StationCommand::Reiniciar, selection);
        const auto allArrived = [&] {
            return std::all_of(indexes.begin(), indexes.end(),
                [&](int index) { return agents.lastReceivedNs(index) >= t0; });
        };
        if (!EventWait::until(allArrived, 10000)) {
            fail(QStringLiteral("N = %1: selection commands never all arrived").arg(n));
            break;
        }
        std::int64_t last = t0;
        for (int index : indexes)
            last = std::max(last, agents.lastReceivedNs(index));
        ms.push_back(BenchClock::msBetween(t0, last));
        EventWait::serve(2);
        if (agents.receivedCount() != before + qint64(indexes.size())) {
            fail(QStringLiteral("N = %1: %2 commands arrived for a selection of %3")
                     .arg(n)
                     .arg(agents.receivedCount() - before)
                     .arg(indexes.size()));
            break;
        }
    }
    MessageBox::setTestMode(false);
    MessageBox::clearShown();
    return ms;
}

void ConsoleBench::backlogComparison(int backlog, int n)
{
    const int rounds = m_settings.backlogRounds;
    BenchDatabase db(n, QStringLiteral("IP"));
    MapResolver resolver;
    fillResolver(resolver, n);

    const BacklogScope scope(backlog);
    Storm bareRun, consoleRun;
    {
        BareAgentServer bare(AgentServer::kListenBacklog); // asks for the usual, gets the override
        bare.start();
        AgentSwarmProcess agents(m_settings.agentsProgram);
        if (!agents.start(bare.port(), n, agentsSeconds())
            || !EventWait::until([&] { return bare.ready() >= n; }, m_settings.stormTimeoutMs))
            return fail(QStringLiteral("backlog %1, N = %2: agents did not connect to the baseline")
                            .arg(backlog)
                            .arg(n));
        bareRun = bareStorms(bare, agents, n, rounds);
        agents.quit();
    }
    {
        TfrmInicial console(consoleOptions(db, &resolver));
        console.FormCreate();
        console.show();
        AgentSwarmProcess agents(m_settings.agentsProgram);
        const quint16 port = console.serverSocket()->serverPort();
        const std::int64_t connected = waitAllRowsConnected(
            console, n, m_settings.stormTimeoutMs, [&] { agents.start(port, n, agentsSeconds()); });
        if (connected < 0)
            return fail(QStringLiteral("backlog %1, N = %2: agents did not connect to the console")
                            .arg(backlog)
                            .arg(n));
        if (ListenBacklogOverride::lastApplied() != backlog)
            fail(QStringLiteral("backlog %1: the console's listener did not take it").arg(backlog));
        consoleRun = consoleStorms(console, agents, n, rounds);
        console.hide();
    }

    if (consoleRun.complete && bareRun.complete)
        m_results.add(
            QStringLiteral("Reconnect storm, IP, listen backlog %1 (instead of the kernel's cap, %2)")
                .arg(backlog)
                .arg(AgentServer::listenBacklogCap()),
            n, median(consoleRun.ms), median(bareRun.ms), QStringLiteral("ms"),
            consoleRun.note(n) + QStringLiteral("; baseline: ") + bareRun.note(n));
}

void ConsoleBench::peakMemory(int n)
{
    QHash<QString, long> figures;
    const auto probe = [&](const QString& kind) -> long {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(m_settings.selfProgram,
            { QStringLiteral("--memory-probe"), kind, QString::number(n),
                QString::number(m_settings.memoryReloads) });
        if (!child.waitForFinished(m_settings.stormTimeoutMs * 3) || child.exitCode() != 0) {
            child.kill();
            child.waitForFinished(5000);
            return -1;
        }
        const QList<QByteArray> words = child.readAllStandardOutput().simplified().split(' ');
        for (const char* key : { "peak_kb", "first_kb", "last_kb", "first_heap_kb", "last_heap_kb" }) {
            const int at = int(words.indexOf(key));
            figures[kind + QLatin1String(key)]
                = at >= 0 && at + 1 < words.size() ? words[at + 1].toLong() : -1;
        }
        return figures.value(kind + QLatin1String("peak_kb"), -1);
    };
    const long console = probe(QStringLiteral("console"));
    const long bare = probe(QStringLiteral("bare"));
    if (console < 0 || bare < 0)
        return fail(QStringLiteral("peak memory, N = %1: a probe process failed").arg(n));
    m_results.add(QStringLiteral("Peak memory (VmHWM), N stations + N connections, one storm"), n,
        double(console) / 1024.0, double(bare) / 1024.0, QStringLiteral("MiB"),
        QStringLiteral("fresh process each; baseline: bare accept loop"));
    const long first = figures.value(QStringLiteral("consolefirst_kb"), -1);
    const long last = figures.value(QStringLiteral("consolelast_kb"), -1);
    if (first > 0 && last > 0)
        m_results.add(QStringLiteral("Memory (VmRSS) after %1 reloads with N agents connected")
                          .arg(m_settings.memoryReloads),
            n, double(last) / 1024.0, double(first) / 1024.0, QStringLiteral("MiB"),
            QStringLiteral("baseline: the same console after the first reload; heap in use %1 → %2 MiB")
                .arg(double(figures.value(QStringLiteral("consolefirst_heap_kb"), -1)) / 1024.0, 0, 'f', 1)
                .arg(double(figures.value(QStringLiteral("consolelast_heap_kb"), -1)) / 1024.0, 0, 'f', 1));
}

int ConsoleBench::memoryProbe(const QString& kind, int n, const QString& agentsProgram, int reloads)
{
    const int timeoutMs = 300000;
    try {
        if (kind == QLatin1String("bare")) {
            BareAgentServer bare(AgentServer::kListenBacklog);
            bare.start();
            AgentSwarmProcess agents(agentsProgram);
            if (!agents.start(bare.port(), n, 900)
                || !EventWait::until([&] { return bare.ready() >= n; }, timeoutMs))
                return 2;
            EventWait::inHandler([&] { bare.dropAll(); });
            if (!EventWait::until([&] { return bare.ready() >= n; }, timeoutMs))
                return 2;
            EventWait::serve(50);
            std::printf("peak_kb %ld rss_kb %ld\n", ProcessMemory::peakKb(), ProcessMemory::currentKb());
            std::fflush(stdout);
            agents.quit();
            return 0;
        }
        if (kind != QLatin1String("console"))
            return 1;
        BenchDatabase db(n, QStringLiteral("IP"));
        MapResolver resolver;
        fillResolver(resolver, n);
        TfrmInicial console(consoleOptions(db, &resolver));
        console.FormCreate();
        console.show();
        AgentSwarmProcess agents(agentsProgram);
        const quint16 port = console.serverSocket()->serverPort();
        if (waitAllRowsConnected(console, n, timeoutMs, [&] { agents.start(port, n, 900); }) < 0)
            return 2;
        long firstKb = -1;
        long firstHeapKb = -1;
        for (int r = 0; r < std::max(1, reloads); ++r) {
            if (waitAllRowsConnected(
                    console, n, timeoutMs, [&] { EventWait::inHandler([&] { console.ListaEstacoes(); }); })
                < 0)
                return 2;
            // The dropped connections' disposal runs over the turns that follow.
            EventWait::serve(200);
            if (r == 0) {
                firstKb = ProcessMemory::currentKb();
                firstHeapKb = ProcessMemory::heapInUseKb();
                // The peak of one storm, as the figure has always been.
                std::printf("peak_kb %ld rss_kb %ld ", ProcessMemory::peakKb(), firstKb);
            }
        }
        std::printf("first_kb %ld last_kb %ld first_heap_kb %ld last_heap_kb %ld\n", firstKb,
            ProcessMemory::currentKb(), firstHeapKb, ProcessMemory::heapInUseKb());
        std::fflush(stdout);
        console.hide();
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "memory probe: %s\n", error.what());
        return 2;
    }
}

void ConsoleBench::lostAgents(int backlog, int n)
{
    // Agents with kelvarin-agent's own keep-alive: one whose handshake the kernel answered and
    // then dropped (a full accept queue) believes it is connected for about a minute. Counted
    // from the agents' side: connected, but not held by the listener after the storm.
    const int settleMs = 20000;
    BenchDatabase db(n, QStringLiteral("IP"));
    SystemPeerNameResolver system;
    MapResolver resolver;
    resolver.setPassThrough(&system);
    std::unique_ptr<BacklogScope> scope;
    if (backlog > 0)
        scope = std::make_unique<BacklogScope>(backlog);
    const int inForce = backlog > 0 ? backlog : AgentServer::listenBacklogCap();

    qint64 bareLost = -1;
    {
        BareAgentServer bare(AgentServer::kListenBacklog);
        bare.start();
        AgentSwarmProcess agents(m_settings.agentsProgram);
        agents.setAgentKeepAlive(true);
        if (!agents.start(bare.port(), n, agentsSeconds()))
            return fail(QStringLiteral("lost agents: kelvarin-bench-agents did not start"));
        EventWait::until([&] { return bare.ready() >= n; }, settleMs);
        EventWait::inHandler([&] { bare.dropAll(); });
        EventWait::until([&] { return bare.ready() >= n; }, settleMs);
        EventWait::serve(500);
        bareLost = agents.counter(QStringLiteral("established")) - TcpTable::acceptedOn(bare.port());
        agents.quit();
    }

    qint64 lost = -1;
    int marked = 0;
    qint64 lookups = 0;
    {
        TfrmInicial console(consoleOptions(db, &resolver));
        console.FormCreate();
        console.show();
        AgentSwarmProcess agents(m_settings.agentsProgram);
        agents.setAgentKeepAlive(true);
        const quint16 port = console.serverSocket()->serverPort();
        waitAllRowsConnected(console, n, settleMs, [&] { agents.start(port, n, agentsSeconds()); });
        waitAllRowsConnected(
            console, n, settleMs, [&] { EventWait::inHandler([&] { console.ListaEstacoes(); }); });
        EventWait::serve(500);
        lost = agents.counter(QStringLiteral("established")) - TcpTable::acceptedOn(port);
        for (int i = 0; i < console.rowCount(); ++i)
            marked += console.rowIcon(i) == TfrmInicial::kIconConnected;
        lookups = resolver.lookups();
        console.hide();
        agents.quit();
    }
    m_results.add(QStringLiteral("Agents connected but never accepted (kelvarin-agent's keep-alive), listen "
                                 "backlog %1")
                      .arg(inForce),
        n, double(lost), double(bareLost), QStringLiteral("agents"),
        QStringLiteral(
            "after the first storm and a reload's; %1 of %2 rows marked; %3 look-ups under IP (the "
            "system's resolver); baseline: the bare loop's two storms")
            .arg(marked)
            .arg(n)
            .arg(lookups));
    if (lost != 0)
        progress(QStringLiteral("  %1 agents lost at backlog %2").arg(lost).arg(inForce));
}

void ConsoleBench::externalStorm(int n)
{
    // The real program in a process of its own, on a copy of the bench's register: N agents
    // connect at once, and the table of the kernel says when the program holds them all.
    const int timeoutMs = 60000;
    BenchDatabase db(n, QStringLiteral("IP"));
    const QString program = db.root() + QStringLiteral("/kelvarin");
    if (!QFile::copy(m_settings.consoleProgram, program))
        return fail(QStringLiteral("the real program: cannot copy %1").arg(m_settings.consoleProgram));
    const quint16 port = freePort();

    double bareMs = -1;
    {
        BareAgentServer bare(AgentServer::kListenBacklog);
        bare.start();
        AgentSwarmProcess agents(m_settings.agentsProgram);
        agents.setAgentKeepAlive(true);
        const std::int64_t t0 = BenchClock::nowNs();
        if (!agents.start(bare.port(), n, agentsSeconds())
            || !EventWait::until([&] { return bare.ready() >= n; }, timeoutMs))
            return fail(QStringLiteral("the real program: the baseline did not take every agent"));
        bareMs = BenchClock::msBetween(t0, BenchClock::nowNs());
        agents.quit();
    }

    // Runtime, temporary and cache folders of its own: a console of the machine's user must not take it.
    ConsoleProcess console(program);
    if (!console.start({ QStringLiteral("--agent-port"), QString::number(port) })
        || !console.waitUntil([&] { return TcpTable::listening(port); }, 30000,
            QStringLiteral("did not listen on its agent port")))
        return fail(QStringLiteral("the real program did not listen"));
    // Its window settles first, as an office's console has long before the agents come.
    EventWait::serve(1000);
    AgentSwarmProcess agents(m_settings.agentsProgram);
    agents.setAgentKeepAlive(true);
    const std::int64_t t0 = BenchClock::nowNs();
    agents.start(port, n, agentsSeconds());
    std::int64_t doneNs = -1;
    EventWait::until(
        [&] {
            if (TcpTable::acceptedOn(port) >= n)
                doneNs = BenchClock::nowNs();
            return doneNs >= 0;
        },
        timeoutMs);
    EventWait::serve(500);
    const qint64 lost = agents.counter(QStringLiteral("established")) - TcpTable::acceptedOn(port);
    const int held = TcpTable::acceptedOn(port);
    agents.quit();
    console.stop();
    if (doneNs < 0)
        return fail(QStringLiteral("the real program held %1 of %2 agents after %3 s; %4 lost")
                        .arg(held)
                        .arg(n)
                        .arg(timeoutMs / 1000)
                        .arg(lost));
    m_results.add(
        QStringLiteral("First storm, the real kelvarin program as a separate process (until it holds all N)"),
        n, BenchClock::msBetween(t0, doneNs), bareMs, QStringLiteral("ms"),
        QStringLiteral(
            "agents connected but never accepted: %1; kelvarin-agent's keep-alive; baseline: the bare "
            "loop's first storm, in the bench's process")
            .arg(lost));
}
