// SPDX-License-Identifier: GPL-3.0-or-later
// kelvarin-bench: the console's agent link and register measured against bare baselines of the same run.

#include "ConsoleBench.h"
#include "ResultTable.h"
#include "net/OpenFilesLimit.h"
#include "resources/Resources.h"
#include "ui/KelvarinApplication.h"
#include "ui/MessageBox.h"

#include <QAbstractEventDispatcher>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kNamespaceVariable = "KELVARIN_BENCH_NETNS";

QList<int> parseSizes(const QString& text)
{
    QList<int> sizes;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int n = part.trimmed().toInt(&ok);
        if (ok && n > 0)
            sizes.append(n);
    }
    return sizes;
}

QString cpuName()
{
    QFile file(QStringLiteral("/proc/cpuinfo"));
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("model name"))
                return QString::fromLatin1(line.mid(line.indexOf(':') + 1).trimmed());
        }
    }
    return QStringLiteral("unknown CPU");
}

// The kernel's cap on any listen backlog.
int somaxconn()
{
    QFile file(QStringLiteral("/proc/sys/net/core/somaxconn"));
    bool ok = false;
    const int value = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt(&ok) : 0;
    return ok && value > 0 ? value : 4096;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    // In a network namespace of its own, where the bench may raise net.core.somaxconn so that no
    // run overflows unless it asks for a shorter queue, and the kernel's counters are its own.
    if (!qEnvironmentVariableIsSet(kNamespaceVariable) && ::geteuid() == 0
        && std::system("unshare -n true >/dev/null 2>&1") == 0) {
        ::setenv(kNamespaceVariable, "1", 1);
        std::vector<char*> arguments { const_cast<char*>("unshare"), const_cast<char*>("-n"),
            const_cast<char*>("sh"), const_cast<char*>("-c"),
            const_cast<char*>(
                "ip link set lo up && echo 65535 > /proc/sys/net/core/somaxconn && exec \"$0\" \"$@\"") };
        for (int i = 0; i < argc; ++i)
            arguments.push_back(argv[i]);
        arguments.push_back(nullptr);
        ::execvp("unshare", arguments.data());
        std::fprintf(
            stderr, "kelvarin-bench: unshare: %s; running in this namespace\n", std::strerror(errno));
    }
    const long openFiles = OpenFilesLimit::raiseToHard();
    // The event dispatcher the program itself runs on (Qt's own, not GLib's); an explicitly
    // set QT_NO_GLIB, even an empty one that brings GLib's back, is left as it is.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    KelvarinApplication app(argc, argv);
    kelvarinInitResources();
    // A box would wait for an operator who is not there; every one is recorded instead.
    MessageBox::setTestMode(true);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Kelvarin console benchmarks"));
    parser.addHelpOption();
    const QCommandLineOption quick(QStringLiteral("quick"), QStringLiteral("Small N, a few seconds (CI)."));
    const QCommandLineOption sizes(QStringLiteral("sizes"),
        QStringLiteral("Station counts, e.g. 100,1000,10000."), QStringLiteral("list"));
    const QCommandLineOption rounds(
        QStringLiteral("rounds"), QStringLiteral("Storms per figure."), QStringLiteral("n"));
    const QCommandLineOption backlogRuns(QStringLiteral("backlog-runs"),
        QStringLiteral(
            "Storms again with another listen backlog, as backlog@N pairs, e.g. 5@100,5@1000 (empty: none)."),
        QStringLiteral("list"));
    const QCommandLineOption memory(QStringLiteral("memory-size"),
        QStringLiteral("Station count of the peak-memory figure (0: skip)."), QStringLiteral("n"));
    const QCommandLineOption markdown(QStringLiteral("markdown"),
        QStringLiteral("Also write the table to this file."), QStringLiteral("file"));
    const QCommandLineOption memoryProbe(QStringLiteral("memory-probe"),
        QStringLiteral("Internal: one peak-memory measurement (console|bare)."), QStringLiteral("kind"));
    const QCommandLineOption consoleProgram(QStringLiteral("console-program"),
        QStringLiteral("The program of the separate-process storm (default: kelvarin beside the bench)."),
        QStringLiteral("file"));
    const QCommandLineOption lostBacklogs(QStringLiteral("lost-backlogs"),
        QStringLiteral(
            "Listen backlogs of the lost-agents runs, e.g. 1024,4096,0 (0: the kernel's cap; empty: none)."),
        QStringLiteral("list"));
    const QCommandLineOption lostSize(QStringLiteral("lost-size"),
        QStringLiteral("Station count of the lost-agents runs."), QStringLiteral("n"));
    const QCommandLineOption externalSize(QStringLiteral("external-size"),
        QStringLiteral("Station count of the separate-process storm (0: skip)."), QStringLiteral("n"));
    const QCommandLineOption sharedSize(QStringLiteral("shared-size"),
        QStringLiteral("Station count of the storm on a shared register against SQLite (0: skip)."),
        QStringLiteral("n"));
    const QCommandLineOption tlsOnly(QStringLiteral("tls-only"),
        QStringLiteral("Only the trusted agents' storms against a bare OpenSSL loop, at every size."));
    parser.addOptions({ quick, sizes, rounds, backlogRuns, memory, markdown, memoryProbe, consoleProgram,
        lostBacklogs, lostSize, externalSize, tlsOnly, sharedSize });
    parser.process(app);

    const QString agentsProgram
        = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kelvarin-bench-agents"));
    if (!QFileInfo(agentsProgram).isExecutable()) {
        std::fprintf(stderr, "kelvarin-bench: %s is missing\n", qPrintable(agentsProgram));
        return 1;
    }

    if (parser.isSet(memoryProbe)) {
        const QStringList rest = parser.positionalArguments();
        const int n = rest.isEmpty() ? 0 : rest.first().toInt();
        const int reloads = rest.size() > 1 ? rest.at(1).toInt() : 1;
        return n > 0 ? ConsoleBench::memoryProbe(parser.value(memoryProbe), n, agentsProgram, reloads) : 1;
    }

    ConsoleBench::Settings settings;
    settings.agentsProgram = agentsProgram;
    settings.selfProgram = QCoreApplication::applicationFilePath();
    settings.consoleProgram
        = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kelvarin"));
    if (parser.isSet(quick)) {
        settings.sizes = { 100 }; // the smallest with a 100-station selection
        settings.stormRounds = 2;
        settings.commandRounds = 5;
        settings.reloadRounds = 2;
        settings.backlogRuns = { { 64, 50 } };
        settings.memorySize = 50;
        settings.memoryReloads = 2;
        settings.lostBacklogs = { 0 };
        settings.lostSize = 50;
        settings.externalSize = 50;
        settings.stormTimeoutMs = 30000;
    } else {
        settings.sizes = { 100, 1000, 10000 };
        settings.stormRounds = 5;
        settings.commandRounds = 30;
        settings.reloadRounds = 5;
        // The listener's original backlog of 5 where it still finishes in reasonable time, and a
        // stock kernel's cap (net.core.somaxconn 4096) for the largest office.
        settings.backlogRuns = { { 5, 100 }, { 5, 1000 }, { 4096, 10000 } };
        settings.memorySize = 10000;
        settings.lostBacklogs = { 1024, 4096, 0 };
        settings.lostSize = 10000;
        settings.externalSize = 10000;
        settings.stormTimeoutMs = 180000;
        // The trusted agents' storm at the largest office too.
        settings.tlsMaxSize = 10000;
    }
    if (parser.isSet(consoleProgram))
        settings.consoleProgram = parser.value(consoleProgram);
    if (parser.isSet(lostBacklogs)) {
        settings.lostBacklogs.clear();
        for (const QString& part : parser.value(lostBacklogs).split(QLatin1Char(','), Qt::SkipEmptyParts))
            settings.lostBacklogs.append(qMax(0, part.trimmed().toInt()));
    }
    if (parser.isSet(lostSize))
        settings.lostSize = qMax(0, parser.value(lostSize).toInt());
    if (parser.isSet(externalSize))
        settings.externalSize = qMax(0, parser.value(externalSize).toInt());
    if (!QFileInfo(settings.consoleProgram).isExecutable())
        settings.externalSize = 0;
    if (parser.isSet(sizes))
        settings.sizes = parseSizes(parser.value(sizes));
    if (parser.isSet(sharedSize))
        settings.sharedSize = qMax(0, parser.value(sharedSize).toInt());
    if (parser.isSet(tlsOnly)) {
        settings.tlsOnly = true;
        settings.tlsMaxSize = INT_MAX;
        settings.backlogRuns.clear();
        settings.memorySize = 0;
        settings.lostSize = 0;
        settings.externalSize = 0;
    }
    if (parser.isSet(rounds))
        settings.stormRounds = qMax(1, parser.value(rounds).toInt());
    if (parser.isSet(backlogRuns)) {
        settings.backlogRuns.clear();
        for (const QString& pair : parser.value(backlogRuns).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QStringList parts = pair.split(QLatin1Char('@'));
            const int backlogValue = parts.value(0).toInt();
            const int n = parts.value(1).toInt();
            if (parts.size() != 2 || backlogValue < 1 || n < 1) {
                std::fprintf(stderr, "kelvarin-bench: bad --backlog-runs entry '%s'\n", qPrintable(pair));
                return 1;
            }
            settings.backlogRuns.append({ backlogValue, n });
        }
    }
    if (parser.isSet(memory))
        settings.memorySize = qMax(0, parser.value(memory).toInt());
    QList<int> allSizes = settings.sizes;
    allSizes.append(settings.memorySize);
    allSizes.append(settings.lostSize);
    allSizes.append(settings.externalSize);
    for (const ConsoleBench::Settings::BacklogRun& run : settings.backlogRuns)
        allSizes.append(run.n);
    for (int n : allSizes) {
        if (n + 64 > openFiles) {
            std::fprintf(
                stderr, "kelvarin-bench: open-files limit %ld is too low for N = %d\n", openFiles, n);
            return 1;
        }
    }

    std::fprintf(stderr,
        "kelvarin-bench: %s, %d threads, %s, kernel %s, Qt %s (%s); open files %ld, somaxconn %d%s\n",
        qPrintable(cpuName()), QThread::idealThreadCount(), qPrintable(QSysInfo::prettyProductName()),
        qPrintable(QSysInfo::kernelVersion()), qVersion(),
        QCoreApplication::eventDispatcher() ? QCoreApplication::eventDispatcher()->metaObject()->className()
                                            : "no dispatcher",
        openFiles, somaxconn(),
        qEnvironmentVariableIsSet(kNamespaceVariable) ? ", in a network namespace of its own" : "");
    ResultTable results;
    ConsoleBench bench(settings, results);
    const bool ok = bench.run();
    for (const MessageBox::Record& box : MessageBox::shown())
        results.addFailure(QStringLiteral("message box shown: ") + box.text);

    const QString table = results.markdown();
    std::fputs(qPrintable(table), stdout);
    std::fflush(stdout);
    if (parser.isSet(markdown)) {
        QFile out(parser.value(markdown));
        if (out.open(QIODevice::WriteOnly | QIODevice::Text))
            out.write(table.toUtf8());
    }
    return ok && results.failures().isEmpty() ? 0 : 1;
}
