// SPDX-License-Identifier: GPL-3.0-or-later
#include "api/ApiHandler.h"

#include "api/ApiBody.h"
#include "api/JsonText.h"
#include "core/CoreError.h"
#include "core/TokenDigest.h"
#include "data/AuditLog.h"
#include "data/AuditWriter.h"
#include "data/OperatorRegister.h"
#include "service/ConsoleService.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace {

using Result = StationOutcome::Result;

// The words a station's state and a command's outcome have in the API's answers: one table each.
QString stateWord(StationState::Kind kind)
{
    switch (kind) {
    case StationState::Kind::AgentHere:
        return QStringLiteral("agente");
    case StationState::Kind::AgentElsewhere:
        return QStringLiteral("agente-em-outro-console");
    case StationState::Kind::OnWithoutAgent:
        return QStringLiteral("ligada-sem-agente");
    case StationState::Kind::NoAnswer:
        return QStringLiteral("sem-resposta");
    case StationState::Kind::Unknown:
        break;
    }
    return QStringLiteral("desconhecido");
}

struct ResultText
{
    Result result;
    const char* word;
    const char* text;
};

const ResultText kResults[] = {
    { Result::Sent, "enviado", "enviado" },
    { Result::Relayed, "repassado", "enviado também pelos agentes da sub-rede" },
    { Result::DirectedOnly, "so-broadcast-dirigido",
        "só o broadcast dirigido saiu: nenhum agente na sub-rede" },
    { Result::NoAgent, "sem-agente", "nenhum agente conectado" },
    { Result::NoMac, "sem-mac", "a estação não tem MAC cadastrado" },
    { Result::BadMac, "mac-invalido", "o MAC cadastrado não é um endereço" },
    { Result::Routed, "pelo-console", "enviado pelo console que tem o agente" },
    { Result::MacStored, "mac-gravado", "MAC gravado" },
    { Result::Refused, "recusado", "o outro console recusou" },
    { Result::TimedOut, "sem-resposta", "o outro console não respondeu a tempo" },
    { Result::Failed, "falhou", "não foi enviado" },
    { Result::CameUp, "ligou", "a estação ligou" },
    { Result::NotUp, "nao-ligou", "a estação não ligou no tempo de espera" },
    { Result::AlreadyOn, "ja-ligada", "a estação já estava ligada" },
};

const ResultText& resultOf(Result result)
{
    for (const ResultText& entry : kResults) {
        if (entry.result == result)
            return entry;
    }
    return kResults[10];
}

QString kindWord(CommandOrigin::Kind kind)
{
    switch (kind) {
    case CommandOrigin::Kind::Console:
        return QStringLiteral("console");
    case CommandOrigin::Kind::CommandLine:
        return QStringLiteral("linha-de-comando");
    case CommandOrigin::Kind::Api:
        return QStringLiteral("api");
    case CommandOrigin::Kind::Plan:
        return QStringLiteral("plano");
    }
    return QString();
}

QJsonObject stationJson(const Station& station, const StationState& state)
{
    QJsonObject object {
        { QStringLiteral("cod"), station.cod },
        { QStringLiteral("nome"), station.nome },
        { QStringLiteral("host"), station.host },
        { QStringLiteral("ip"), station.ip },
        { QStringLiteral("mac"), station.macAdress },
        { QStringLiteral("sala"), station.sala },
        { QStringLiteral("estado"), stateWord(state.kind) },
    };
    if (state.sinceUtc.isValid())
        object.insert(QStringLiteral("desde"), state.sinceUtc.toString(Qt::ISODate));
    return object;
}

QJsonObject outcomeJson(const StationOutcome& outcome)
{
    const ResultText& text = resultOf(outcome.result);
    QJsonObject object {
        { QStringLiteral("estacao"), outcome.station.nome },
        { QStringLiteral("sala"), outcome.station.sala },
        { QStringLiteral("resultado"), QString::fromLatin1(text.word) },
        { QStringLiteral("mensagem"), QString::fromUtf8(text.text) },
        { QStringLiteral("alcancada"), outcome.reached() },
    };
    if (!outcome.detail.isEmpty())
        object.insert(QStringLiteral("detalhe"), outcome.detail);
    if (!outcome.console.isEmpty())
        object.insert(QStringLiteral("console"), outcome.console);
    if (outcome.seconds >= 0)
        object.insert(QStringLiteral("segundos"), outcome.seconds);
    return object;
}

QJsonObject eventJson(const AuditEvent& event)
{
    QJsonObject object {
        { QStringLiteral("quando"), event.whenUtc.toString(Qt::ISODateWithMs) },
        { QStringLiteral("console"), event.console },
        { QStringLiteral("origem"), kindWord(event.origin.kind) },
        { QStringLiteral("usuario"), event.origin.user },
        { QStringLiteral("de"), event.origin.name },
        { QStringLiteral("acao"), event.action },
        { QStringLiteral("resultado"), event.outcome },
    };
    if (event.stationCod != 0 || !event.stationName.isEmpty()) {
        object.insert(QStringLiteral("cod"), event.stationCod);
        object.insert(QStringLiteral("estacao"), event.stationName);
    }
    if (!event.detail.isEmpty())
        object.insert(QStringLiteral("detalhe"), event.detail);
    return object;
}

QByteArray bearerOf(const QByteArray& authorization)
{
    const QByteArray value = authorization.trimmed();
    if (value.size() < 7 || value.left(7).toLower() != "bearer ")
        return {};
    return value.mid(7).trimmed();
}

bool yes(const QString& value)
{
    return value == QLatin1String("1") || value == QLatin1String("sim") || value == QLatin1String("true");
}

QDateTime timeOf(const QString& text)
{
    QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!when.isValid())
        when = QDateTime::fromString(text, Qt::ISODate);
    // A time without a zone is the console's own (local) time.
    return when.isValid() ? when.toUTC() : QDateTime();
}

} // namespace

// The panel's files are compiled into this static library; its resources are registered by hand.
static void initPanelResources()
{
    Q_INIT_RESOURCE(painel);
}

struct ApiHandler::Call
{
    ApiRequest request;
    Reply reply;
    ApiRoute route;
    std::optional<Operator> op;
    bool answered = false;
};

ApiHandler::ApiHandler(ConsoleService* service, QObject* parent)
    : ApiHandler(service, Limits(), parent)
{
}

ApiHandler::ApiHandler(ConsoleService* service, const Limits& limits, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_limits(limits)
    , m_rate(
          limits.burst, limits.perSecond, limits.clock ? limits.clock : [] {
              static QElapsedTimer since;
              if (!since.isValid())
                  since.start();
              return since.elapsed();
          })
{
    initPanelResources();
    connect(m_service, &ConsoleService::audited, this, [this](const AuditEvent& event) {
        m_events.append(event);
        if (m_events.size() > kEventsKept)
            m_events.erase(m_events.begin(), m_events.begin() + (m_events.size() - kEventsKept));
    });
}

ApiHandler::~ApiHandler()
{
    *m_alive = false;
}

void ApiHandler::handle(const ApiRequest& request, const Reply& reply)
{
    auto call = std::make_shared<Call>();
    call->request = request;
    call->reply = reply;
    call->route = ApiRoute::of(request.method, request.path);
    // The cheap refusals first: neither a large body nor a flood reaches the register.
    if (request.contentLength > m_limits.maxBody || request.body.size() > m_limits.maxBody) {
        answer(call,
            ApiReply::error(
                413, QStringLiteral("o corpo da requisição passa de %1 bytes").arg(m_limits.maxBody)));
        return;
    }
    const QByteArray token = bearerOf(request.authorization);
    const QByteArray key = token.isEmpty() ? QByteArray("peer:") + request.peer.toUtf8()
                                           : QByteArray("token:") + TokenDigest::of(token).toHex();
    qint64 retryMs = 0;
    if (call->route.isApi() && !m_rate.take(key, &retryMs)) {
        ApiReply refused
            = ApiReply::error(429, QStringLiteral("chamadas demais; tente de novo em alguns segundos"));
        refused.headers.append(qMakePair(QByteArray("Retry-After"),
            QByteArray(QByteArray::number(qMax<qint64>(1, (retryMs + 999) / 1000)))));
        answer(call, refused);
        return;
    }
    switch (call->route.kind) {
    case ApiRoute::Kind::NotFound:
        answer(call, ApiReply::error(404, QStringLiteral("caminho desconhecido; veja /api/v1/openapi.json")));
        return;
    case ApiRoute::Kind::MethodNotAllowed: {
        ApiReply refused = ApiReply::error(405, QStringLiteral("método não aceito neste caminho"));
        answer(call, refused);
        return;
    }
    case ApiRoute::Kind::BadPath:
        answer(call, ApiReply::error(400, QStringLiteral("nome inválido no caminho")));
        return;
    case ApiRoute::Kind::Panel:
        answer(call, panelFile(call->route.name));
        return;
    case ApiRoute::Kind::OpenApi:
        answer(call, panelFile(QStringLiteral("openapi.json")));
        return;
    default:
        break;
    }
    if (token.isEmpty()) {
        ApiReply refused
            = ApiReply::error(401, QStringLiteral("falta o token do operador (Authorization: Bearer TOKEN)"));
        refused.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Bearer")));
        answer(call, refused);
        return;
    }
    try {
        call->op = OperatorRegister().byToken(token);
    } catch (const CoreError&) {
        // The engine's text stays out of the answer: it can name servers and files.
        answer(call, ApiReply::error(500, QStringLiteral("o cadastro de operadores não pôde ser lido")));
        return;
    }
    if (!call->op) {
        ApiReply refused = ApiReply::error(401, QStringLiteral("token desconhecido"));
        refused.headers.append(
            qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Bearer error=\"invalid_token\"")));
        answer(call, refused);
        return;
    }
    dispatch(call);
}

std::optional<Station> ApiHandler::stationNamed(const QString& nome) const
{
    for (const Station& station : m_service->stations()) {
        if (station.nome.compare(nome, Qt::CaseInsensitive) == 0)
            return station;
    }
    return std::nullopt;
}

void ApiHandler::dispatch(const std::shared_ptr<Call>& call)
{
    const ApiRoute& route = call->route;
    switch (route.kind) {
    case ApiRoute::Kind::Stations:
        answer(call, stationList(m_service->stations()));
        return;
    case ApiRoute::Kind::Station: {
        const std::optional<Station> station = stationNamed(route.name);
        if (!station) {
            answer(call, ApiReply::error(404, QStringLiteral("estação %1 não encontrada").arg(route.name)));
            return;
        }
        answer(call, ApiReply::json(200, stationJson(*station, m_service->stationState(station->cod))));
        return;
    }
    case ApiRoute::Kind::Rooms:
        answer(call, rooms());
        return;
    case ApiRoute::Kind::Room: {
        const QList<Station> inRoom = m_service->stationsInRoom(route.name);
        if (inRoom.isEmpty()) {
            answer(call, ApiReply::error(404, QStringLiteral("sala %1 não encontrada").arg(route.name)));
            return;
        }
        answer(call, stationList(inRoom));
        return;
    }
    case ApiRoute::Kind::StationCommand: {
        const std::optional<Station> station = stationNamed(route.name);
        if (!station) {
            answer(call, ApiReply::error(404, QStringLiteral("estação %1 não encontrada").arg(route.name)));
            return;
        }
        command(call, { *station });
        return;
    }
    case ApiRoute::Kind::RoomCommand: {
        const QList<Station> inRoom = m_service->stationsInRoom(route.name);
        if (inRoom.isEmpty()) {
            answer(call, ApiReply::error(404, QStringLiteral("sala %1 não encontrada").arg(route.name)));
            return;
        }
        command(call, inRoom);
        return;
    }
    case ApiRoute::Kind::ListCommand: {
        const ApiBody::Names parsed = ApiBody::stationNames(call->request.body);
        if (!parsed.error.isEmpty()) {
            answer(call, ApiReply::error(400, parsed.error));
            return;
        }
        QList<Station> stations;
        QStringList missing;
        for (const QString& nome : parsed.names) {
            const std::optional<Station> station = stationNamed(nome);
            if (station)
                stations << *station;
            else
                missing << nome;
        }
        if (!missing.isEmpty()) {
            answer(call,
                ApiReply::error(404,
                    QStringLiteral("estações não encontradas: %1").arg(missing.join(QStringLiteral(", ")))));
            return;
        }
        command(call, stations);
        return;
    }
    case ApiRoute::Kind::Events:
        answer(call, events(call->request));
        return;
    default:
        answer(call, ApiReply::error(404, QStringLiteral("caminho desconhecido; veja /api/v1/openapi.json")));
        return;
    }
}

ApiReply ApiHandler::stationList(const QList<Station>& stations) const
{
    // The same members as stationJson, as text (see JsonText).
    ApiReply reply;
    QByteArray& out = reply.body;
    out.reserve(stations.size() * 140 + 16);
    out.append("{\"estacoes\":[");
    bool first = true;
    for (const Station& station : stations) {
        const StationState state = m_service->stationState(station.cod);
        out.append(first ? "{" : ",{");
        first = false;
        JsonText::appendMember(out, "cod", station.cod);
        out.append(',');
        JsonText::appendMember(out, "nome", station.nome);
        out.append(',');
        JsonText::appendMember(out, "host", station.host);
        out.append(',');
        JsonText::appendMember(out, "ip", station.ip);
        out.append(',');
        JsonText::appendMember(out, "mac", station.macAdress);
        out.append(',');
        JsonText::appendMember(out, "sala", station.sala);
        out.append(',');
        JsonText::appendMember(out, "estado", stateWord(state.kind));
        if (state.sinceUtc.isValid()) {
            out.append(',');
            JsonText::appendMember(out, "desde", state.sinceUtc.toString(Qt::ISODate));
        }
        out.append('}');
    }
    out.append("]}");
    return reply;
}

ApiReply ApiHandler::rooms() const
{
    QJsonArray list;
    for (const QString& sala : m_service->rooms()) {
        const QList<Station> inRoom = m_service->stationsInRoom(sala);
        int withAgent = 0;
        for (const Station& station : inRoom) {
            const StationState::Kind kind = m_service->stationState(station.cod).kind;
            if (kind == StationState::Kind::AgentHere || kind == StationState::Kind::AgentElsewhere)
                ++withAgent;
        }
        list.append(QJsonObject {
            { QStringLiteral("sala"), sala },
            { QStringLiteral("estacoes"), int(inRoom.size()) },
            { QStringLiteral("comAgente"), withAgent },
        });
    }
    return ApiReply::json(200, QJsonObject { { QStringLiteral("salas"), list } });
}

void ApiHandler::command(const std::shared_ptr<Call>& call, const QList<Station>& stations)
{
    const Operator& op = *call->op;
    for (const Station& station : stations) {
        if (!op.mayCommandIn(station.sala)) {
            answer(call,
                ApiReply::error(403,
                    station.sala.trimmed().isEmpty()
                        ? QStringLiteral("o operador %1 não comanda a estação %2, que não tem sala")
                              .arg(op.nome, station.nome)
                        : QStringLiteral("o operador %1 não comanda a sala %2 (estação %3)")
                              .arg(op.nome, station.sala, station.nome)));
            return;
        }
    }
    const StationCommand::Id id = call->route.command;
    for (const Station& station : stations) {
        if (m_running.contains({ int(id), station.cod })) {
            answer(call,
                ApiReply::error(409,
                    QStringLiteral("%1 já está em andamento para a estação %2")
                        .arg(StationCommand::of(id).text(), station.nome)));
            return;
        }
    }
    const bool wait
        = id == StationCommand::Ligar && yes(call->request.query.queryItemValue(QStringLiteral("aguardar")));
    CommandOrigin origin;
    origin.kind = CommandOrigin::Kind::Api;
    origin.user = op.nome;
    origin.name = call->request.peer;
    QList<QPair<int, int>> held;
    for (const Station& station : stations) {
        held.append({ int(id), station.cod });
        m_running.insert(held.last());
    }
    const std::weak_ptr<bool> alive = m_alive;
    auto finished = [this, alive, call, held, id, wait](const ConsoleService::Outcomes& outcomes) {
        if (alive.expired() || call->answered)
            return;
        for (const auto& key : held)
            m_running.remove(key);
        QJsonArray list;
        for (const StationOutcome& outcome : outcomes)
            list.append(outcomeJson(outcome));
        answer(call,
            ApiReply::json(200,
                QJsonObject {
                    { QStringLiteral("acao"), ApiRoute::wordOf(id) },
                    { QStringLiteral("verificado"), wait },
                    { QStringLiteral("resultados"), list },
                }));
    };
    try {
        if (wait)
            m_service->run(id, stations, {}, origin, finished);
        else
            m_service->run(id, stations, finished, origin);
    } catch (const CoreError&) {
        for (const auto& key : held)
            m_running.remove(key);
        if (!call->answered)
            answer(call,
                ApiReply::error(
                    500, QStringLiteral("o comando não pôde ser enviado; veja o log do console")));
    }
}

ApiReply ApiHandler::events(const ApiRequest& request) const
{
    const QUrlQuery& query = request.query;
    const QString station = query.queryItemValue(QStringLiteral("estacao"), QUrl::FullyDecoded);
    const QString user = query.queryItemValue(QStringLiteral("operador"), QUrl::FullyDecoded);
    const QString action = query.queryItemValue(QStringLiteral("acao"), QUrl::FullyDecoded);
    const QString origin = query.queryItemValue(QStringLiteral("origem"), QUrl::FullyDecoded);
    QDateTime from;
    QDateTime to;
    if (query.hasQueryItem(QStringLiteral("desde"))) {
        from = timeOf(query.queryItemValue(QStringLiteral("desde"), QUrl::FullyDecoded));
        if (!from.isValid())
            return ApiReply::error(
                400, QStringLiteral("desde deve ser uma data ISO 8601 (2026-01-31T08:00:00Z)"));
    }
    if (query.hasQueryItem(QStringLiteral("ate"))) {
        to = timeOf(query.queryItemValue(QStringLiteral("ate"), QUrl::FullyDecoded));
        if (!to.isValid())
            return ApiReply::error(
                400, QStringLiteral("ate deve ser uma data ISO 8601 (2026-01-31T18:00:00Z)"));
    }
    int limit = kDefaultEventLimit;
    if (query.hasQueryItem(QStringLiteral("limite"))) {
        bool ok = false;
        limit = query.queryItemValue(QStringLiteral("limite")).toInt(&ok);
        if (!ok || limit < 1 || limit > kEventsKept)
            return ApiReply::error(
                400, QStringLiteral("limite deve ser um número de 1 a %1").arg(kEventsKept));
    }
    // The register's audit table, with what is still queued for it written first; the entries this
    // handler saw when the table cannot be read. Newest first, up to the limit.
    QList<AuditEvent> events;
    bool fromTable = false;
    try {
        if (m_service->auditWriter())
            m_service->auditWriter()->flush();
        AuditLog::Filter filter;
        filter.fromUtc = from;
        // The table's end is exclusive; the API's "ate" includes its instant.
        filter.untilUtc = to.isValid() ? to.addMSecs(1) : QDateTime();
        filter.stationName = station;
        filter.action = action;
        // The operator and the origin are picked here, so the table's own limit cannot be used then.
        filter.newest = user.isEmpty() && origin.isEmpty() ? limit : 0;
        events = AuditLog().read(filter);
        fromTable = true;
    } catch (const CoreError&) {
        events = m_events;
    }
    QJsonArray list;
    for (auto it = events.crbegin(); it != events.crend() && list.size() < limit; ++it) {
        const AuditEvent& event = *it;
        if (!fromTable && !station.isEmpty() && event.stationName.compare(station, Qt::CaseInsensitive) != 0)
            continue;
        if (!user.isEmpty() && event.origin.user.compare(user, Qt::CaseInsensitive) != 0)
            continue;
        if (!fromTable && !action.isEmpty() && event.action.compare(action, Qt::CaseInsensitive) != 0)
            continue;
        if (!origin.isEmpty() && kindWord(event.origin.kind) != origin)
            continue;
        if (!fromTable && from.isValid() && event.whenUtc < from)
            continue;
        if (!fromTable && to.isValid() && event.whenUtc > to)
            continue;
        list.append(eventJson(event));
    }
    return ApiReply::json(200, QJsonObject { { QStringLiteral("eventos"), list } });
}

ApiReply ApiHandler::panelFile(const QString& name) const
{
    // Only the files compiled in: a name never reaches the file system.
    QFile file(QStringLiteral(":/painel/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return ApiReply::error(404, QStringLiteral("arquivo do painel não encontrado"));
    ApiReply reply;
    reply.body = file.readAll();
    if (name.endsWith(QLatin1String(".html")))
        reply.contentType = "text/html; charset=utf-8";
    else if (name.endsWith(QLatin1String(".js")))
        reply.contentType = "text/javascript; charset=utf-8";
    else if (name.endsWith(QLatin1String(".css")))
        reply.contentType = "text/css; charset=utf-8";
    else if (name.endsWith(QLatin1String(".svg")))
        reply.contentType = "image/svg+xml";
    else if (name.endsWith(QLatin1String(".png")))
        reply.contentType = "image/png";
    return reply;
}

void ApiHandler::answer(const std::shared_ptr<Call>& call, const ApiReply& reply)
{
    if (call->answered)
        return;
    call->answered = true;
    // Every call of the API is in the audit log with who made it; the panel's files are not calls.
    if (call->route.kind != ApiRoute::Kind::Panel) {
        AuditEvent event;
        event.origin.kind = CommandOrigin::Kind::Api;
        event.origin.user = call->op ? call->op->nome : QString();
        event.origin.name = call->request.peer;
        event.action = QStringLiteral("API");
        event.outcome = QString::number(reply.status);
        event.detail = QString::fromLatin1(call->request.method) + QLatin1Char(' ')
            + QString::fromUtf8(call->request.path.left(ApiRoute::kMaxPath));
        if (call->route.kind == ApiRoute::Kind::Station || call->route.kind == ApiRoute::Kind::StationCommand)
            event.stationName = call->route.name;
        m_service->recordAudit(event);
    }
    call->reply(reply);
}
