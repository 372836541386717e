// SPDX-License-Identifier: GPL-3.0-or-later
// The HTTP API on the console service in this process (the windows add nothing to it), reached by a real
// HTTPS client on loopback that trusts the server's certificate alone: every endpoint, every refusal, the
// rights per room, the call limits on a clock the test moves, the audit entries, and the API off.

#include "api/ApiHandler.h"
#include "api/ConsoleApi.h"
#include "core/EventLog.h"
#include "core/StationCommand.h"
#include "data/ApiSettings.h"
#include "data/Database.h"
#include "data/OperatorRegister.h"
#include "data/StationStore.h"
#include "net/AgentServer.h"
#include "net/MagicPacket.h"
#include "net/ServerIdentity.h"
#include "service/ConsoleService.h"
#include "support/FakeResolver.h"
#include "support/HttpsClient.h"
#include "support/LoopbackClient.h"
#include "support/TempDatabase.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSqlQuery>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <memory>

namespace {

const QByteArray kAdmin = "ad000000000000000000000000000000000000000000000000000000000000ad";
const QByteArray kAna = "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";

struct Rig
{
    TempDatabase db;
    FakeResolver resolver;
    QUdpSocket receiver;
    std::unique_ptr<ConsoleService> service;
    std::unique_ptr<ConsoleApi> api;
    qint64 nowMs = 1000;
    QSslCertificate certificate;

    int add(const QString& nome, const QString& ip, const QString& mac = QString(),
        const QString& sala = QString())
    {
        Station station;
        station.sala = sala;
        station.nome = nome;
        station.host = nome.toLower();
        station.ip = ip;
        station.macAdress = mac;
        resolver.setName(ip, station.host);
        return StationStore().insertStation(station);
    }

    bool start(ApiHandler::Limits limits = {}, std::optional<bool> enabled = true)
    {
        QProcess banco;
        banco.start(
            QStringLiteral(KELVARIN_BIN_DIR "/kelvarin-banco"), { "--banco", db.folder(), "certificado" });
        if (!banco.waitForFinished(30000) || banco.exitCode() != 0)
            return false;
        certificate = ServerIdentity::load(db.folder()).certificate();
        if (!receiver.bind(QHostAddress(QHostAddress::LocalHost), 0))
            return false;
        ConsoleOptions options;
        options.agentPort = 0;
        options.agentTlsPort = 0;
        options.agentAddress = QHostAddress(QHostAddress::LocalHost);
        options.wolAddress = QHostAddress(QHostAddress::LocalHost);
        options.wolPort = receiver.localPort();
        options.databaseFolder = db.folder();
        options.resolver = &resolver;
        service = std::make_unique<ConsoleService>(options);
        service->readConfig();
        service->loadTrustedLink();
        service->loadStations();
        service->restartAgentLink();
        ConsoleApi::Options apiOptions;
        apiOptions.address = QHostAddress(QHostAddress::LocalHost);
        apiOptions.port = 0;
        apiOptions.enabled = enabled;
        limits.clock = [this] { return nowMs; };
        apiOptions.limits = limits;
        api = std::make_unique<ConsoleApi>(service.get(), apiOptions);
        api->start();
        return service->agentServer()->isListening();
    }

    HttpsClient client() const { return HttpsClient(api->port(), certificate); }

    int cod(const QString& nome) const
    {
        for (const Station& listed : service->stations()) {
            if (listed.nome == nome)
                return listed.cod;
        }
        return 0;
    }
};

Operator op(const QString& nome, const QStringList& salas, bool admin)
{
    Operator made;
    made.nome = nome;
    made.salas = salas;
    made.admin = admin;
    return made;
}

QStringList namesOf(const QJsonArray& list, const QString& key)
{
    QStringList names;
    for (const QJsonValue& value : list)
        names << value.toObject().value(key).toString();
    return names;
}

} // namespace

class TstApiServer : public QObject
{
    Q_OBJECT

private slots:
    void stationsWithStateAndOneByName();
    void refusalsAreJsonWithTheRightStatus_data();
    void refusalsAreJsonWithTheRightStatus();
    void commandsReachTheAgentAndAnswerPerStation();
    void ligarSendsTheWakeAndWaitsWhenAsked();
    void roomsGiveTheRights();
    void callsPerTokenAreLimited();
    void everyCallIsInTheAuditLog();
    void openApiDescribesTheEndpoints();
    void onlyTlsWithThePinnedCertificate();
    void offByDefault();
};

void TstApiServer::stationsWithStateAndOneByName()
{
    Rig rig;
    QVERIFY2(rig.db.isValid(), qPrintable(rig.db.error()));
    rig.add(QStringLiteral("PC01"), QStringLiteral("127.0.0.81"), QStringLiteral("00:11:22:33:44:01"));
    rig.add(QStringLiteral("PC02"), QStringLiteral("127.0.0.82"));
    OperatorRegister().add(op(QStringLiteral("chefe"), {}, true), kAdmin);
    QVERIFY(rig.start());
    QVERIFY(rig.api->isListening());
    LoopbackClient agent(QStringLiteral("127.0.0.81"));
    QVERIFY(agent.connectTo(rig.service->agentServer()->serverPort()));
    QTRY_VERIFY(rig.service->isPresent(rig.cod(QStringLiteral("PC01"))));

    HttpsClient client = rig.client();
    const HttpsClient::Answer all = client.get(QStringLiteral("/api/v1/estacoes"), kAdmin);
    QCOMPARE(all.status, 200);
    QVERIFY(all.header("Content-Type").startsWith("application/json"));
    QCOMPARE(all.header("Cache-Control"), QByteArray("no-store"));
    const QJsonArray list = all.json.object().value(QStringLiteral("estacoes")).toArray();
    QCOMPARE(namesOf(list, QStringLiteral("nome")),
        QStringList({ QStringLiteral("PC01"), QStringLiteral("PC02") }));
    QCOMPARE(namesOf(list, QStringLiteral("estado")),
        QStringList({ QStringLiteral("agente"), QStringLiteral("desconhecido") }));
    QCOMPARE(
        list.at(0).toObject().value(QStringLiteral("mac")).toString(), QStringLiteral("00:11:22:33:44:01"));
    QVERIFY(list.at(0).toObject().contains(QStringLiteral("sala")));

    // By name, letter case ignored, the name percent-encoded in the path.
    const HttpsClient::Answer one = client.get(QStringLiteral("/api/v1/estacoes/pc02"), kAdmin);
    QCOMPARE(one.status, 200);
    QCOMPARE(one.json.object().value(QStringLiteral("ip")).toString(), QStringLiteral("127.0.0.82"));
    // Texts that JSON must escape come back as they were stored.
    const QString odd = QStringLiteral("Sala \"A\" \\ 1\tç");
    Station quoted;
    quoted.nome = QStringLiteral("PC\"03\\");
    quoted.host = QStringLiteral("pc03");
    quoted.ip = QStringLiteral("127.0.0.83");
    quoted.sala = odd;
    StationStore().insertStation(quoted);
    rig.service->loadStations();
    const HttpsClient::Answer escaped = client.get(QStringLiteral("/api/v1/estacoes"), kAdmin);
    QVERIFY2(escaped.json.isObject(), escaped.body.constData());
    const QJsonArray withOdd = escaped.json.object().value(QStringLiteral("estacoes")).toArray();
    QCOMPARE(withOdd.size(), 3);
    QCOMPARE(withOdd.at(2).toObject().value(QStringLiteral("nome")).toString(), quoted.nome);
    QCOMPARE(withOdd.at(2).toObject().value(QStringLiteral("sala")).toString(), odd);
    const HttpsClient::Answer rooms = client.get(QStringLiteral("/api/v1/salas"), kAdmin);
    QCOMPARE(rooms.status, 200);
    QVERIFY(rooms.json.object().value(QStringLiteral("salas")).isArray());
}

void TstApiServer::refusalsAreJsonWithTheRightStatus_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    const QByteArray wrong = QByteArray(64, 'f');
    QTest::newRow("no token") << QByteArray("GET") << "/api/v1/estacoes" << QByteArray() << QByteArray()
                              << 401 << "falta o token";
    QTest::newRow("wrong token") << QByteArray("GET") << "/api/v1/estacoes" << wrong << QByteArray() << 401
                                 << "token desconhecido";
    QTest::newRow("command without token") << QByteArray("POST") << "/api/v1/estacoes/PC01/reiniciar"
                                           << QByteArray() << QByteArray() << 401 << "falta o token";
    QTest::newRow("unknown path") << QByteArray("GET") << "/api/v2/estacoes" << kAdmin << QByteArray() << 404
                                  << "caminho desconhecido";
    QTest::newRow("unknown action") << QByteArray("POST") << "/api/v1/estacoes/PC01/formatar" << kAdmin
                                    << QByteArray() << 404 << "caminho desconhecido";
    QTest::newRow("unknown station") << QByteArray("GET") << "/api/v1/estacoes/PC99" << kAdmin << QByteArray()
                                     << 404 << "estação PC99 não encontrada";
    QTest::newRow("unknown room") << QByteArray("POST") << "/api/v1/salas/Nenhuma/ligar" << kAdmin
                                  << QByteArray() << 404 << "sala Nenhuma não encontrada";
    QTest::newRow("unknown station in list")
        << QByteArray("POST") << "/api/v1/comandos/reiniciar" << kAdmin
        << QByteArray("{\"estacoes\":[\"PC01\",\"PC77\"]}") << 404 << "PC77";
    QTest::newRow("not JSON") << QByteArray("POST") << "/api/v1/comandos/reiniciar" << kAdmin
                              << QByteArray("estacoes=PC01") << 400 << "objeto JSON";
    QTest::newRow("empty list") << QByteArray("POST") << "/api/v1/comandos/reiniciar" << kAdmin
                                << QByteArray("{\"estacoes\":[]}") << 400 << "lista não vazia";
    QTest::newRow("not a name") << QByteArray("POST") << "/api/v1/comandos/reiniciar" << kAdmin
                                << QByteArray("{\"estacoes\":[3]}") << 400 << "nome não vazio";
    QTest::newRow("bad name in path")
        << QByteArray("GET") << "/api/v1/estacoes/%FF%FE" << kAdmin << QByteArray() << 400 << "nome inválido";
    QTest::newRow("control character in path") << QByteArray("GET") << "/api/v1/estacoes/PC%0A01" << kAdmin
                                               << QByteArray() << 400 << "nome inválido";
    QTest::newRow("wrong method") << QByteArray("GET") << "/api/v1/estacoes/PC01/reiniciar" << kAdmin
                                  << QByteArray() << 405 << "método";
    QTest::newRow("delete") << QByteArray("DELETE") << "/api/v1/estacoes/PC01" << kAdmin << QByteArray()
                            << 405 << "método";
    QTest::newRow("too large") << QByteArray("POST") << "/api/v1/comandos/reiniciar" << kAdmin
                               << QByteArray(64 * 1024 + 1, ' ') << 413 << "passa de 65536 bytes";
    QTest::newRow("too large, no token") << QByteArray("POST") << "/api/v1/comandos/reiniciar" << QByteArray()
                                         << QByteArray(200000, 'x') << 413 << "passa de";
    QTest::newRow("bad date") << QByteArray("GET") << "/api/v1/eventos?desde=ontem" << kAdmin << QByteArray()
                              << 400 << "ISO 8601";
    QTest::newRow("bad limit") << QByteArray("GET") << "/api/v1/eventos?limite=0" << kAdmin << QByteArray()
                               << 400 << "limite";
    QTest::newRow("no room, operator") << QByteArray("POST") << "/api/v1/estacoes/PC01/reiniciar" << kAna
                                       << QByteArray() << 403 << "não tem sala";
    QTest::newRow("panel path with a folder")
        << QByteArray("GET") << "/painel/../../etc/passwd" << QByteArray() << QByteArray() << 404 << "";
}

void TstApiServer::refusalsAreJsonWithTheRightStatus()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, says);
    Rig rig;
    QVERIFY2(rig.db.isValid(), qPrintable(rig.db.error()));
    rig.add(QStringLiteral("PC01"), QStringLiteral("127.0.0.81"));
    OperatorRegister().add(op(QStringLiteral("chefe"), {}, true), kAdmin);
    OperatorRegister().add(op(QStringLiteral("ana"), { QStringLiteral("Sala 1") }, false), kAna);
    QVERIFY(rig.start());
    HttpsClient client = rig.client();
    const HttpsClient::Answer answer
        = client.send(method, path, token, body, body.isEmpty() ? QByteArray() : "application/json");
    QCOMPARE(answer.status, status);
    if (status == 401)
        QVERIFY(answer.header("WWW-Authenticate").startsWith("Bearer"));
    if (says.isEmpty())
        return;
    QVERIFY2(answer.json.isObject(), answer.body.constData());
    QCOMPARE(answer.json.object().value(QStringLiteral("status")).toInt(), status);
    const QString message = answer.json.object().value(QStringLiteral("erro")).toString();
    QVERIFY2(message.contains(says), qPrintable(message));
    // Nothing of the machine in any answer: no folder, no file, no engine's text.
    QVERIFY(!answer.body.contains(rig.db.folder().toUtf8()));
    QVERIFY(!answer.body.contains("sqlite") && !answer.body.contains(".cpp"));
}

void TstApiServer::commandsReachTheAgentAndAnswerPerStation()
{
    Rig rig;
    QVERIFY2(rig.db.isValid(), qPrintable(rig.db.error()));
    rig.add(QStringLiteral("PC01"), QStringLiteral("127.0.0.81"));
    rig.add(QStringLiteral("PC02"), QStringLiteral("127.0.0.82"));
    OperatorRegister().add(op(QStringLiteral("chefe"), {}, true), kAdmin);
    QVERIFY(rig.start());
    LoopbackClient agent(QStringLiteral("127.0.0.81"));
    QVERIFY(agent.connectTo(rig.service->agentServer()->serverPort()));
    QTRY_VERIFY(rig.service->isPresent(rig.cod(QStringLiteral("PC01"))));
    HttpsClient client = rig.client();

    HttpsClient::Answer answer = client.post(QStringLiteral("/api/v1/estacoes/PC01/reiniciar"), kAdmin);
    QCOMPARE(answer.status, 200);
    QVERIFY(agent.waitForContains(StationCommand::of(StationCommand::Reiniciar).bytes()));
    QJsonArray results = answer.json.object().value(QStringLiteral("resultados")).toArray();
    QCOMPARE(results.size(), 1);
    QCOMPARE(
        results.at(0).toObject().value(QStringLiteral("resultado")).toString(), QStringLiteral("enviado"));
    QCOMPARE(answer.json.object().value(QStringLiteral("acao")).toString(), QStringLiteral("reiniciar"));

    // A posted list: one outcome a station, in the order given; the one without an agent says so.
    agent.clearReceived();
    answer = client.post(
        QStringLiteral("/api/v1/comandos/desligar"), kAdmin, "{\"estacoes\":[\"PC02\",\"pc01\"]}");
    QCOMPARE(answer.status, 200);
    results = answer.json.object().value(QStringLiteral("resultados")).toArray();
    QCOMPARE(namesOf(results, QStringLiteral("estacao")),
        QStringList({ QStringLiteral("PC02"), QStringLiteral("PC01") }));
    QCOMPARE(namesOf(results, QStringLiteral("resultado")),
        QStringList({ QStringLiteral("sem-agente"), QStringLiteral("enviado") }));
    QVERIFY(agent.waitForContains(StationCommand::of(StationCommand::Desligar).bytes()));

    answer = client.post(QStringLiteral("/api/v1/estacoes/PC01/capturar-mac"), kAdmin);
    QCOMPARE(answer.status, 200);
    QVERIFY(agent.waitForContains(StationCommand::of(StationCommand::CapturarMac).bytes()));
}

void TstApiServer::ligarSendsTheWakeAndWaitsWhenAsked()
{
    Rig rig;
    QVERIFY2(rig.db.isValid(), qPrintable(rig.db.error()));
    rig.add(QStringLiteral("PC01"), QStringLiteral("127.0.0.81"), QStringLiteral("00:11:22:33:44:01"));
    rig.add(QStringLiteral("PC02"), QStringLiteral("127.0.0.82"));
    OperatorRegister().add(op(QStringLiteral("chefe"), {}, true), kAdmin);
    QVERIFY(rig.start());
    HttpsClient client = rig.client();
    HttpsClient::Answer answer
        = client.post(QStringLiteral("/api/v1/comandos/ligar"), kAdmin, "{\"estacoes\":[\"PC01\",\"PC02\"]}");
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.json.object().value(QStringLiteral("verificado")).toBool(), false);
    const QJsonArray results = answer.json.object().value(QStringLiteral("resultados")).toArray();
    QCOMPARE(namesOf(results, QStringLiteral("resultado")),
        QStringList({ QStringLiteral("enviado"), QStringLiteral("sem-mac") }));
    QTRY_VERIFY(rig.receiver.hasPendingDatagrams());
    const QNetworkDatagram packet = rig.receiver.receiveDatagram();
    QVERIFY(packet.data().contains(QByteArray::fromHex("001122334401001122334401")));

    // Asked to wait, the answer carries the verified outcome: the station's agent connects while the call
    // waits. The same wake asked again meanwhile is a conflict.
    LoopbackClient agent(QStringLiteral("127.0.0.81"));
    HttpsClient second = rig.client();
    HttpsClient::Answer meanwhile;
    QTimer::singleShot(200, this, [&] {
        meanwhile = second.post(
            QStringLiteral("/api/v1/comandos/ligar?aguardar=1"), kAdmin, "{\"estacoes\":[\"PC01\"]}");
        QVERIFY(agent.connectTo(rig.service->agentServer()->serverPort()));
    });
    answer = client.post(QStringLiteral("/api/v1/estacoes/PC01/ligar?aguardar=1"), kAdmin);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.json.object().value(QStringLiteral("verificado")).toBool(), true);
    const QJsonArray verified = answer.json.object().value(QStringLiteral("resultados")).toArray();
    QCOMPARE(verified.size(), 1);
    QCOMPARE(
        verified.at(0).toObject().value(QStringLiteral("resultado")).toString(), QStringLiteral("ligou"));
    QVERIFY(verified.at(0).toObject().value(QStringLiteral("segundos")).toInt() >= 0);
    QCOMPARE(meanwhile.status, 409);
    QVERIFY(meanwhile.json.object()
                .value(QStringLiteral("erro"))
                .toString()
                .contains(QStringLiteral("em andamento")));
    // Once it has ended the same wake may be asked again: the station is on now.
    answer = client.post(QStringLiteral("/api/v1/estacoes/PC01/ligar?aguardar=1"), kAdmin);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.json.object()
                 .value(QStringLiteral("resultados"))
                 .toArray()
                 .at(0)
                 .toObject()
                 .value(QStringLiteral("resultado"))
                 .toString(),
        QStringLiteral("ja-ligada"));
}

void TstApiServer::roomsGiveTheRights()
{
    Rig rig;
    QVERIFY2(rig.db.isValid(), qPrintable(rig.db.error()));
    rig.add(QStringLiteral("PC01"), QStringLiteral("127.0.0.81"), QString(), QStringLiteral("Sala 1"));
    rig.add(QStringLiteral("PC02"), QStringLiteral("127.0.0.82"), QString(), QStringLiteral("Sala 2"));
    OperatorRegister().add(op(QStringLiteral("ana"), { QStringLiteral("sala 1") }, false), kAna);
    QVERIFY(rig.start());
    LoopbackClient agent(QStringLiteral("127.0.0.81"));
    QVERIFY(agent.connectTo(rig.service->agentServer()->serverPort()));
    QTRY_VERIFY(rig.service->isPresent(rig.cod(QStringLiteral("PC01"))));
    HttpsClient client = rig.client();

    HttpsClient::Answer answer = client.post(QStringLiteral("/api/v1/salas/Sala%201/reiniciar"), kAna);
    QCOMPARE(answer.status, 200);
    QVERIFY(agent.waitForContains(StationCommand::of(StationCommand::Reiniciar).bytes()));
    answer = client.post(QStringLiteral("/api/v1/estacoes/PC02/reiniciar"), kAna);
    QCOMPARE(answer.status, 403);
    QVERIFY(answer.json.object().value(QStringLiteral("erro")).toString().contains(QStringLiteral("Sala 2")));
    // One station of another room refuses the whole list: nothing goes.
    agent.clearReceived();
    answer = client.post(
        QStringLiteral("/api/v1/comandos/desligar"), kAna, "{\"estacoes\":[\"PC01\",\"PC02\"]}");
    QCOMPARE(answer.status, 403);
    QTest::qWait(200);
    QVERIFY(agent.received().isEmpty());
    answer = client.get(QStringLiteral("/api/v1/salas/sala%202"), kAna);
    QCOMPARE(answer.status, 200);
    QCOMPARE(
        namesOf(answer.json.object().value(QStringLiteral("estacoes")).toArray(), QStringLiteral("nome")),
        QStringList({ QStringLiteral("PC02") }));
}

void TstApiServer::callsPerTokenAreLimited()
{
    Rig rig;
    QVERIFY2(rig.db.isValid(), qPrintable(rig.db.error()));
    OperatorRegister().add(op(QStringLiteral("chefe"), {}, true), kAdmin);
    OperatorRegister().add(op(QStringLiteral("ana"), {}, false), kAna);
    ApiHandler::Limits limits;
    limits.burst = 3;
    limits.perSecond = 1;
    QVERIFY(rig.start(limits));
    HttpsClient client = rig.client();
    for (int i = 0; i < 3; ++i)
        QCOMPARE(client.get(QStringLiteral("/api/v1/estacoes"), kAdmin).status, 200);
    const HttpsClient::Answer refused = client.get(QStringLiteral("/api/v1/estacoes"), kAdmin);
    QCOMPARE(refused.status, 429);
    QCOMPARE(refused.header("Retry-After"), QByteArray("1"));
    QVERIFY(refused.json.object()
                .value(QStringLiteral("erro"))
                .toString()
                .contains(QStringLiteral("chamadas demais")));
    // Another token has a bucket of its own.
    QCOMPARE(client.get(QStringLiteral("/api/v1/estacoes"), kAna).status, 200);
    // A second later one more call passes, and only one.
    rig.nowMs += 1000;
    QCOMPARE(client.get(QStringLiteral("/api/v1/estacoes"), kAdmin).status, 200);
    QCOMPARE(client.get(QStringLiteral("/api/v1/estacoes"), kAdmin).status, 429);
    // Guessing tokens is limited as well: the wrong ones share the bucket of what they present.
    const QByteArray guess(64, 'e');
    for (int i = 0; i < 3; ++i)
        QCOMPARE(client.get(QStringLiteral("/api/v1/estacoes"), guess).status, 401);
    QCOMPARE(client.get(QStringLiteral("/api/v1/estacoes"), guess).status, 429);
}

void TstApiServer::everyCallIsInTheAuditLog()
{
    Rig rig;
    QVERIFY2(rig.db.isValid(), qPrintable(rig.db.error()));
    rig.add(QStringLiteral("PC01"), QStringLiteral("127.0.0.81"));
    OperatorRegister().add(op(QStringLiteral("chefe"), {}, true), kAdmin);
    QVERIFY(rig.start());
    QList<AuditEvent> audited;
    connect(rig.service.get(), &ConsoleService::audited, this,
        [&](const AuditEvent& event) { audited << event; });
    HttpsClient client = rig.client();
    QCOMPARE(client.post(QStringLiteral("/api/v1/estacoes/PC01/reiniciar"), kAdmin).status, 200);
    QCOMPARE(client.get(QStringLiteral("/api/v1/estacoes")).status, 401);
    bool commandSeen = false;
    bool refusalSeen = false;
    for (const AuditEvent& event : audited) {
        QCOMPARE(event.origin.kind, CommandOrigin::Kind::Api);
        QCOMPARE(event.origin.name, QStringLiteral("127.0.0.1"));
        if (event.detail == QLatin1String("POST /api/v1/estacoes/PC01/reiniciar")
            && event.origin.user == QLatin1String("chefe") && event.outcome == QLatin1String("200"))
            commandSeen = true;
        if (event.detail == QLatin1String("GET /api/v1/estacoes") && event.origin.user.isEmpty()
            && event.outcome == QLatin1String("401"))
            refusalSeen = true;
    }
    QVERIFY(commandSeen);
    QVERIFY(refusalSeen);

    HttpsClient::Answer events
        = client.get(QStringLiteral("/api/v1/eventos?operador=chefe&limite=10"), kAdmin);
    QCOMPARE(events.status, 200);
    const QJsonArray list = events.json.object().value(QStringLiteral("eventos")).toArray();
    QVERIFY(!list.isEmpty());
    for (const QJsonValue& value : list) {
        QCOMPARE(value.toObject().value(QStringLiteral("usuario")).toString(), QStringLiteral("chefe"));
        QCOMPARE(value.toObject().value(QStringLiteral("origem")).toString(), QStringLiteral("api"));
    }
    events = client.get(QStringLiteral("/api/v1/eventos?estacao=PC01"), kAdmin);
    QVERIFY(!events.json.object().value(QStringLiteral("eventos")).toArray().isEmpty());
    events = client.get(QStringLiteral("/api/v1/eventos?desde=2999-01-01T00:00:00Z"), kAdmin);
    QCOMPARE(events.status, 200);
    QVERIFY(events.json.object().value(QStringLiteral("eventos")).toArray().isEmpty());
}

void TstApiServer::openApiDescribesTheEndpoints()
{
    Rig rig;
    QVERIFY2(rig.db.isValid(), qPrintable(rig.db.error()));
    QVERIFY(rig.start());
    HttpsClient client = rig.client();
    const HttpsClient::Answer answer = client.get(QStringLiteral("/api/v1/openapi.json"));
    QCOMPARE(answer.status, 200);
    const QJsonObject paths = answer.json.object().value(QStringLiteral("paths")).toObject();
    for (const char* path : { "/estacoes", "/estacoes/{nome}", "/estacoes/{nome}/{acao}",
             "/salas/{sala}/{acao}", "/comandos/{acao}", "/eventos" })
        QVERIFY2(paths.contains(QLatin1String(path)), path);
}

void TstApiServer::onlyTlsWithThePinnedCertificate()
{
    Rig rig;
    QVERIFY2(rig.db.isValid(), qPrintable(rig.db.error()));
    OperatorRegister().add(op(QStringLiteral("chefe"), {}, true), kAdmin);
    QVERIFY(rig.start());
    // Plain HTTP gets no HTTP answer.
    QTcpSocket plain;
    QByteArray heard;
    connect(&plain, &QTcpSocket::readyRead, this, [&] { heard += plain.readAll(); });
    plain.connectToHost(QHostAddress::LocalHost, rig.api->port());
    QTRY_COMPARE(plain.state(), QAbstractSocket::ConnectedState);
    plain.write("GET /api/v1/estacoes HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kAdmin + "\r\n\r\n");
    // The server in this thread reads it as a broken handshake and hangs up.
    QTRY_COMPARE_WITH_TIMEOUT(plain.state(), QAbstractSocket::UnconnectedState, 10000);
    QVERIFY2(!heard.contains("HTTP/"), heard.constData());

    // A client pinning another certificate does not go through.
    Rig other;
    QVERIFY(other.start({}, false));
    HttpsClient wrongPin(rig.api->port(), other.certificate);
    const HttpsClient::Answer refused = wrongPin.get(QStringLiteral("/api/v1/estacoes"), kAdmin);
    QCOMPARE(refused.status, 0);
    QVERIFY(!refused.error.isEmpty());

    // The pinned one does, with TLS 1.2 or later.
    QSslSocket tls;
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.connectToHostEncrypted(QStringLiteral("127.0.0.1"), rig.api->port());
    QTRY_VERIFY2(tls.isEncrypted(), qPrintable(tls.errorString()));
    QCOMPARE(tls.peerCertificate(), rig.certificate);
    QVERIFY(tls.sessionProtocol() == QSsl::TlsV1_2 || tls.sessionProtocol() == QSsl::TlsV1_3);
}

void TstApiServer::offByDefault()
{
    Rig rig;
    QVERIFY2(rig.db.isValid(), qPrintable(rig.db.error()));
    // No port in the settings: nothing listens and the log has no line of the API.
    QVERIFY(rig.start({}, std::nullopt));
    QVERIFY(!rig.api->isListening());
    for (const QString& line : rig.service->eventLog()->lines())
        QVERIFY2(!line.contains(QStringLiteral("API")), qPrintable(line));
    // With a port it comes up, said in the log.
    ApiSettings().setPort(1);
    ConsoleApi::Options options;
    options.address = QHostAddress(QHostAddress::LocalHost);
    options.port = 0;
    ConsoleApi on(rig.service.get(), options);
    QVERIFY(on.start());
    bool said = false;
    for (const QString& line : rig.service->eventLog()->lines())
        said = said || line.startsWith(QStringLiteral("API HTTPS na porta %1 - ").arg(on.port()));
    QVERIFY(said);
}

QTEST_GUILESS_MAIN(TstApiServer)
#include "tst_apiserver.moc"
