// SPDX-License-Identifier: GPL-3.0-or-later
// kelvarin-bench-ligar: kelvarin-banco ligar --todas against a bare loop of sendto on one socket sending the
// same number of magic packets, in the same run. Everything is sent inside a private network namespace the
// run makes for itself (loopback, and veth pairs standing for further LANs), never on a real network.

#include "BenchClock.h"
#include "ResultTable.h"
#include "support/NetNamespace.h"

#include "net/MagicPacket.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* kInsideVariable = "KELVARIN_BENCH_LIGAR_INSIDE";
constexpr quint16 kPort = 2050;

QString macOf(int index)
{
    return QStringLiteral("02%1").arg(index, 10, 16, QLatin1Char('0')).toUpper();
}

bool runQuietly(const QString& program, const QStringList& arguments, double* ms = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    const std::int64_t start = BenchClock::nowNs();
    process.start(program, arguments);
    const bool ok = process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    if (ms)
        *ms = BenchClock::msBetween(start, BenchClock::nowNs());
    if (!ok)
        std::fprintf(stderr, "%s %s: %s\n", qPrintable(program), qPrintable(arguments.join(QLatin1Char(' '))),
            process.readAll().constData());
    return ok;
}

// Two ends of a link, both in this namespace: what leaves one arrives at the other and goes
// no further.
bool addLan(int index)
{
    const QString ip = QStringLiteral("ip");
    const QString a = QStringLiteral("lan%1a").arg(index);
    const QString b = QStringLiteral("lan%1b").arg(index);
    return runQuietly(ip, { "link", "add", a, "type", "veth", "peer", "name", b })
        && runQuietly(ip, { "addr", "add", QStringLiteral("10.%1.0.1/24").arg(100 + index), "dev", a })
        && runQuietly(ip, { "link", "set", a, "up" }) && runQuietly(ip, { "link", "set", b, "up" });
}

// The baseline: the same number of magic packets, one sendto each on one socket.
double bareLoopMs(int count)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in target {};
    target.sin_family = AF_INET;
    target.sin_port = htons(kPort);
    target.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    std::vector<QByteArray> packets;
    packets.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        packets.push_back(MagicPacket::build(*MacAddress::parse(macOf(i)), QByteArray()));
    const std::int64_t start = BenchClock::nowNs();
    int sent = 0;
    for (const QByteArray& packet : packets)
        sent += ::sendto(fd, packet.constData(), size_t(packet.size()), 0,
                    reinterpret_cast<const sockaddr*>(&target), sizeof target)
                == packet.size()
            ? 1
            : 0;
    const double ms = BenchClock::msBetween(start, BenchClock::nowNs());
    ::close(fd);
    return sent == count ? ms : -1;
}

int inside(const QString& banco, int stations, int extraLans)
{
    if (!NetNamespace::insidePrivateNamespace()) {
        std::fprintf(stderr, "kelvarin-bench-ligar: not inside a private namespace, nothing sent\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Banco"));
    QFile csv(dir.filePath(QStringLiteral("estacoes.csv")));
    if (!csv.open(QIODevice::WriteOnly))
        return 1;
    csv.write("NOME,HOST,IP,MACADRESS\n");
    for (int i = 0; i < stations; ++i)
        csv.write(QStringLiteral("E%1,e-%1,10.50.%2.%3,%4\n")
                      .arg(i)
                      .arg(i / 250)
                      .arg(1 + i % 250)
                      .arg(macOf(i))
                      .toUtf8());
    csv.close();
    if (!runQuietly(banco, { "--banco", folder, "init" })
        || !runQuietly(banco, { "--banco", folder, "import", csv.fileName() }))
        return 1;

    ResultTable table;
    for (int lans = 0; lans <= extraLans; ++lans) {
        if (lans > 0 && !addLan(lans))
            return 1;
        double ligarMs = 0;
        if (!runQuietly(banco, { "--banco", folder, "ligar", "--todas" }, &ligarMs))
            return 1;
        // Every LAN gets its copies of each packet: the baseline sends as many datagrams.
        const int datagrams = stations * (1 + 2 * lans);
        const double bareMs = bareLoopMs(datagrams);
        if (bareMs < 0)
            return 1;
        table.add(QStringLiteral("ligar --todas (whole program run), %1 extra LAN(s), vs. a bare sendto loop "
                                 "of %2 datagrams")
                      .arg(lans)
                      .arg(datagrams),
            stations, ligarMs, bareMs, QStringLiteral("ms"), QStringLiteral("goal: within 3x"));
    }
    std::fputs(qPrintable(table.markdown()), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("kelvarin-banco ligar --todas benchmark"));
    parser.addHelpOption();
    const QCommandLineOption quick(
        QStringLiteral("quick"), QStringLiteral("500 stations, a second or two (CI)."));
    const QCommandLineOption stationsOption(QStringLiteral("stations"),
        QStringLiteral("Stations in the register."), QStringLiteral("n"), "10000");
    parser.addOptions({ quick, stationsOption });
    parser.process(app);
    const int stations = parser.isSet(quick) ? 500 : parser.value(stationsOption).toInt();
    const QString banco
        = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kelvarin-banco"));
    if (!QFileInfo(banco).isExecutable()) {
        std::fprintf(stderr, "kelvarin-bench-ligar: %s is missing\n", qPrintable(banco));
        return 1;
    }
    if (qEnvironmentVariableIsSet(kInsideVariable))
        return inside(banco, stations, 2);

    qputenv(kInsideVariable, "1");
    const NetNamespace::Result child = NetNamespace::run(
        QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1), 600000);
    if (!child.ran) {
        // Without a namespace nothing may be broadcast: the figures are left out, saying why.
        std::printf("kelvarin-bench-ligar: skipped, %s\n", qPrintable(child.skipReason));
        return 0;
    }
    std::fputs(child.output.constData(), stdout);
    std::fputs(child.errors.constData(), stderr);
    return child.exitCode;
}
