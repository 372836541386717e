// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The benchmark runs: reconnect storms, responsiveness, command fan-out, list reload, register window, peak
// memory.

#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class AgentSwarmProcess;
class BareAgentServer;
class BenchDatabase;
class LoopProbe;
class MapResolver;
class ResultTable;
class TfrmInicial;

class ConsoleBench : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        QList<int> sizes;
        int stormRounds = 3;
        int commandRounds = 20;
        int reloadRounds = 5;
        // Storms run again with another listen backlog, console and baseline both.
        struct BacklogRun
        {
            int backlog;
            int n;
        };
        QList<BacklogRun> backlogRuns;
        int backlogRounds = 1;
        // Size of the peak-memory figure (0: none); measured in fresh processes.
        int memorySize = 0;
        // The TLS storm runs for sizes up to this one.
        int tlsMaxSize = 1000;
        // Size of the storm on a shared register against the same storm on SQLite (0: none).
        int sharedSize = 0;
        // Only the trusted agents' storms and their baseline, for each size.
        bool tlsOnly = false;
        int stormTimeoutMs = 120000;
        QString agentsProgram;
        QString selfProgram;
        // The real program, for the storm against it as a separate process.
        QString consoleProgram;
        // Storms with kelvarin-agent's keep-alive that count the agents a storm lost, per
        // listen backlog (0: the kernel's cap in force), at this size (0: none).
        QList<int> lostBacklogs;
        int lostSize = 0;
        // Size of the storm against the real program as a separate process (0: none).
        int externalSize = 0;
        // Reloads of the memory figure's console.
        int memoryReloads = 10;
    };

    ConsoleBench(const Settings& settings, ResultTable& results);

    // Every figure; false when one of them could not be measured.
    bool run();

    // The child-process side of the peak-memory figure: "console" or "bare" with n stations
    // and agents; prints "peak_kb <VmHWM> rss_kb <VmRSS>". Returns the exit code.
    static int memoryProbe(const QString& kind, int n, const QString& agentsProgram, int reloads = 1);

private:
    struct Storm
    {
        std::vector<double> ms;
        std::vector<double> stallMs;
        // The reload (console) or the dropping of every connection (baseline) that starts it.
        std::vector<double> reloadMs;
        qint64 overflows = 0;
        // The agents' side: connection attempts and dead connections found, over all runs.
        qint64 connects = 0;
        qint64 resets = 0;
        int runs = 0;
        bool complete = true;
        QString note(int n) const;
    };

    void runSize(int n);
    void measureReloadAndRegister(int n, TfrmInicial& console);
    Storm bareStorms(BareAgentServer& bare, AgentSwarmProcess& agents, int n, int rounds);
    Storm consoleStorms(TfrmInicial& console, AgentSwarmProcess& agents, int n, int rounds);
    // The same storms with every agent on the trusted link: handshake and hello included.
    // The agents reconnect as kelvarin-agent does (10 s connect limit, jittered back-off).
    Storm tlsStorms(const BenchDatabase& db, MapResolver& resolver, int n, int rounds);
    // Its baseline: the same agents against a bare single-thread OpenSSL loop with the same
    // certificate and key.
    Storm bareTlsStorms(const BenchDatabase& db, int n, int rounds);
    std::vector<double> bareFanOut(BareAgentServer& bare, AgentSwarmProcess& agents, int n);
    // callMs: how long each SendMsg call itself took.
    std::vector<double> consoleFanOut(
        TfrmInicial& console, AgentSwarmProcess& agents, int n, std::vector<double>& callMs);
    // "Reiniciar" on a selection of kSelectionSize stations spread over the list, until the last
    // of their agents has it; the baseline writes the same command to the same connections.
    std::vector<double> bareSelectionFanOut(BareAgentServer& bare, AgentSwarmProcess& agents, int n);
    std::vector<double> consoleSelectionFanOut(TfrmInicial& console, AgentSwarmProcess& agents, int n);
    void backlogComparison(int backlog, int n);
    void peakMemory(int n);
    void lostAgents(int backlog, int n);
    void externalStorm(int n);
    void sharedStorm(int n);

    // The moment every one of the n rows shows icon 1 (CLOCK_MONOTONIC ns), or -1.
    static std::int64_t waitAllRowsConnected(
        TfrmInicial& console, int n, int timeoutMs, const std::function<void()>& start = {});
    static bool allRowsConnected(TfrmInicial& console);
    void fail(const QString& what);
    int agentsSeconds() const;

    Settings m_settings;
    ResultTable& m_results;
    LoopProbe* m_probe;
    bool m_ok = true;
};
