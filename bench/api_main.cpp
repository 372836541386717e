// SPDX-License-Identifier: GPL-3.0-or-later
// kelvarin-bench-api: the console's HTTP API listing N stations, C calls one after the other on one
// kept-alive HTTPS connection from a client on another thread, against a bare Qt HTTP server in the same
// process and event loop that answers the same JSON (made once) over the same TLS; and the longest stall of
// that event loop (the console window's) meanwhile, against the bare server's. Ratios only, each against its
// baseline in the same run.

#include "ApiClientThread.h"
#include "LoopProbe.h"
#include "ResultTable.h"

#include "api/ConsoleApi.h"
#include "data/Database.h"
#include "data/OperatorRegister.h"
#include "net/ServerIdentity.h"
#include "service/ConsoleService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <cstdio>

namespace {

const QByteArray kToken = "be0c0000be0c0000be0c0000be0c0000be0c0000be0c0000be0c0000be0c0000";

bool banco(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(KELVARIN_BIN_DIR "/kelvarin-banco"), arguments);
    return process.waitForFinished(600000) && process.exitCode() == 0;
}

QString macOf(int i)
{
    return QStringLiteral("02:00:%1:%2:%3:%4")
        .arg((i >> 24) & 0xff, 2, 16, QLatin1Char('0'))
        .arg((i >> 16) & 0xff, 2, 16, QLatin1Char('0'))
        .arg((i >> 8) & 0xff, 2, 16, QLatin1Char('0'))
        .arg(i & 0xff, 2, 16, QLatin1Char('0'));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption quick(QStringLiteral("quick"), QStringLiteral("200 stations, 20 calls (CI)."));
    const QCommandLineOption stationsOption(QStringLiteral("stations"), QStringLiteral("Stations listed."),
        QStringLiteral("N"), QStringLiteral("10000"));
    const QCommandLineOption callsOption(
        QStringLiteral("calls"), QStringLiteral("Calls made."), QStringLiteral("C"), QStringLiteral("1000"));
    parser.addHelpOption();
    parser.addOptions({ quick, stationsOption, callsOption });
    parser.process(app);
    const int stations = parser.isSet(quick) ? 200 : parser.value(stationsOption).toInt();
    const int calls = parser.isSet(quick) ? 20 : parser.value(callsOption).toInt();

    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Banco"));
    QFile csv(dir.filePath(QStringLiteral("estacoes.csv")));
    if (!csv.open(QIODevice::WriteOnly))
        return 1;
    csv.write("NOME,HOST,IP,MACADRESS\n");
    for (int i = 0; i < stations; ++i)
        csv.write(QStringLiteral("E%1,e-%1,10.%2.%3.%4,%5\n")
                      .arg(i)
                      .arg(50 + i / 62500)
                      .arg((i / 250) % 250)
                      .arg(1 + i % 250)
                      .arg(macOf(i))
                      .toUtf8());
    csv.close();
    if (!banco({ "--banco", folder, "init" }) || !banco({ "--banco", folder, "import", csv.fileName() })
        || !banco({ "--banco", folder, "certificado" })) {
        std::fprintf(stderr, "kelvarin-bench-api: the register could not be made\n");
        return 1;
    }
    Database::open(folder);
    Operator chefe;
    chefe.nome = QStringLiteral("bench");
    chefe.admin = true;
    OperatorRegister().add(chefe, kToken);
    const ServerIdentity identity = ServerIdentity::load(folder);

    ConsoleOptions options;
    options.agentPort = 0;
    options.agentTlsPort = 0;
    options.agentAddress = QHostAddress(QHostAddress::LocalHost);
    options.databaseFolder = folder;
    ConsoleService service(options);
    service.readConfig();
    service.loadTrustedLink();
    service.loadStations();
    service.restartAgentLink();
    ConsoleApi::Options apiOptions;
    apiOptions.address = QHostAddress(QHostAddress::LocalHost);
    apiOptions.port = 0;
    apiOptions.enabled = true;
    // The limit per token is not what is measured.
    apiOptions.limits.burst = 1000000;
    apiOptions.limits.perSecond = 1000000;
    ConsoleApi api(&service, apiOptions);
    if (!api.start()) {
        std::fprintf(stderr, "kelvarin-bench-api: the API did not start\n");
        return 1;
    }

    // The baseline: the same answer, made once, from Qt's own HTTP server over the same TLS.
    ApiClientThread::Run probe
        = ApiClientThread::run(QStringLiteral("https://127.0.0.1:%1/api/v1/estacoes").arg(api.port()), kToken,
            identity.certificate(), 1);
    if (probe.ok != 1) {
        std::fprintf(stderr, "kelvarin-bench-api: the API did not answer\n");
        return 1;
    }
    // The bytes the console answers, taken from a call of its own.
    const QByteArray sameJson = probe.body;
    QHttpServer bare;
    bare.route(QStringLiteral("/api/v1/estacoes"),
        [&sameJson] { return QHttpServerResponse("application/json; charset=utf-8", sameJson); });
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(identity.certificate());
    tls.setPrivateKey(identity.key());
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    bare.sslSetup(tls);
    const quint16 barePort = bare.listen(QHostAddress(QHostAddress::LocalHost), 0);
    if (barePort == 0)
        return 1;

    ResultTable table;
    LoopProbe loop;
    loop.start();
    const ApiClientThread::Run console
        = ApiClientThread::run(QStringLiteral("https://127.0.0.1:%1/api/v1/estacoes").arg(api.port()), kToken,
            identity.certificate(), calls);
    const double consoleStall = loop.stop();
    loop.start();
    const ApiClientThread::Run baseline
        = ApiClientThread::run(QStringLiteral("https://127.0.0.1:%1/api/v1/estacoes").arg(barePort), kToken,
            identity.certificate(), calls);
    const double bareStall = loop.stop();
    if (console.ok != calls || baseline.ok != calls)
        table.addFailure(QStringLiteral("%1 of %2 console calls and %3 of %2 bare calls answered 200")
                             .arg(console.ok)
                             .arg(calls)
                             .arg(baseline.ok));
    table.add(QStringLiteral("GET /api/v1/estacoes, %1 calls in a row, %2 bytes each, vs. a bare QHttpServer "
                             "answering as many bytes")
                  .arg(calls)
                  .arg(console.body.size()),
        stations, console.ms, baseline.ms, QStringLiteral("ms"),
        QStringLiteral("%1 ms a call").arg(console.ms / qMax(1, calls), 0, 'f', 2));
    table.add(QStringLiteral("Longest stall of the console's event loop meanwhile (1 ms probe)"), stations,
        consoleStall, bareStall, QStringLiteral("ms"), QStringLiteral("the bare server's loop likewise"));
    std::fputs(qPrintable(table.markdown()), stdout);
    return table.failures().isEmpty() ? 0 : 1;
}
