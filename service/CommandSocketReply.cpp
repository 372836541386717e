// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/CommandSocketReply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

const struct
{
    CommandSocketReply::Kind kind;
    const char* word;
} kErrors[] = {
    { CommandSocketReply::Kind::UnknownNames, "desconhecidas" },
    { CommandSocketReply::Kind::NoStations, "nenhuma" },
    { CommandSocketReply::Kind::OtherRegister, "outro-banco" },
    { CommandSocketReply::Kind::Refused, "recusado" },
};

QString withDetail(const QString& text, const QString& detail)
{
    return detail.isEmpty() ? text : text + QStringLiteral(" (") + detail + QLatin1Char(')');
}

QString byConsole(const StationOutcome& outcome)
{
    return outcome.console.isEmpty() ? QString() : QStringLiteral(" pelo console ") + outcome.console;
}

} // namespace

CommandSocketReply::Line CommandSocketReply::lineOf(
    CommandSocketRequest::Action action, const StationOutcome& outcome)
{
    using Result = StationOutcome::Result;
    const QString word = CommandSocketRequest::wordOf(action);
    Line line;
    line.nome = outcome.station.nome;
    line.ok = outcome.reached();
    switch (outcome.result) {
    case Result::Sent:
        line.texto = word + QStringLiteral(" enviado");
        break;
    case Result::Relayed:
        line.texto = withDetail(word + QStringLiteral(" enviado, também pelos agentes"), outcome.detail);
        break;
    case Result::DirectedOnly:
        line.texto = QStringLiteral("%1 enviado só ao broadcast %2 (nenhum agente em %3)")
                         .arg(word, outcome.directed, outcome.subnet);
        break;
    case Result::NoAgent:
        line.texto = QStringLiteral("sem agente") + byConsole(outcome);
        break;
    case Result::NoMac:
        line.texto = QStringLiteral("sem MAC cadastrado");
        break;
    case Result::BadMac:
        line.texto = QStringLiteral("MAC inválido \"%1\"").arg(outcome.station.macAdress);
        break;
    case Result::Routed:
        line.texto = word + QStringLiteral(" enviado") + byConsole(outcome);
        break;
    case Result::MacStored:
        line.texto = withDetail(QStringLiteral("Mac Adress gravado") + byConsole(outcome), outcome.detail);
        break;
    case Result::Refused:
        line.texto = withDetail(QStringLiteral("recusado") + byConsole(outcome), outcome.detail);
        break;
    case Result::TimedOut:
        line.texto = withDetail(QStringLiteral("sem resposta") + byConsole(outcome), outcome.detail);
        break;
    case Result::Failed:
        line.texto = withDetail(QStringLiteral("falhou"), outcome.detail);
        break;
    case Result::CameUp:
        line.texto = outcome.seconds >= 0 ? QStringLiteral("ligou em %1 s").arg(outcome.seconds)
                                          : QStringLiteral("ligou");
        break;
    case Result::NotUp:
        line.texto = QStringLiteral("não ligou");
        break;
    case Result::AlreadyOn:
        line.texto = QStringLiteral("já estava ligada");
        break;
    }
    return line;
}

CommandSocketReply::Line CommandSocketReply::lineOf(const MacCapture& capture)
{
    Line line;
    line.nome = capture.station.nome;
    switch (capture.result) {
    case MacCapture::Result::Stored:
        line.ok = true;
        line.texto = QStringLiteral("Mac Adress gravado (%1)").arg(capture.mac);
        break;
    case MacCapture::Result::Unusable:
        line.texto = QStringLiteral("o agente não informou um Mac Adress utilizável (%1)").arg(capture.mac);
        break;
    case MacCapture::Result::HeldByOther:
        line.texto = QStringLiteral("o Mac Adress %1 já está cadastrado na estação %2")
                         .arg(capture.mac, capture.holder.nome);
        break;
    case MacCapture::Result::NoStation:
        line.texto = QStringLiteral("a estação não está mais cadastrada; o Mac Adress não foi gravado");
        break;
    case MacCapture::Result::NoValidReply:
        line.texto = QStringLiteral("o agente não respondeu com um Mac Adress válido");
        break;
    case MacCapture::Result::ConnectionClosed:
        line.texto = QStringLiteral("a conexão do agente caiu antes da resposta");
        break;
    }
    return line;
}

CommandSocketReply::Line CommandSocketReply::lineOf(const QString& nome, const StationState& state)
{
    Line line;
    line.nome = nome;
    line.ok = true;
    switch (state.kind) {
    case StationState::Kind::Unknown:
        line.texto = QStringLiteral("estado desconhecido");
        break;
    case StationState::Kind::AgentHere:
        line.texto = QStringLiteral("agente conectado");
        break;
    case StationState::Kind::AgentElsewhere:
        line.texto = QStringLiteral("agente conectado a outro console");
        break;
    case StationState::Kind::OnWithoutAgent:
        line.texto = QStringLiteral("ligada, sem agente");
        break;
    case StationState::Kind::NoAnswer:
        line.texto = QStringLiteral("não responde");
        break;
    }
    if (state.sinceUtc.isValid())
        line.texto += QStringLiteral(" desde ")
            + state.sinceUtc.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    return line;
}

QByteArray CommandSocketReply::toLine() const
{
    QJsonObject object;
    object.insert(QStringLiteral("v"), CommandSocketRequest::kVersion);
    if (kind == Kind::Lines) {
        QJsonArray array;
        for (const Line& line : lines)
            array.append(QJsonObject { { QStringLiteral("nome"), line.nome },
                { QStringLiteral("texto"), line.texto }, { QStringLiteral("ok"), line.ok } });
        object.insert(QStringLiteral("linhas"), array);
    } else {
        for (const auto& entry : kErrors) {
            if (entry.kind == kind)
                object.insert(QStringLiteral("erro"), QString::fromLatin1(entry.word));
        }
        if (!names.isEmpty())
            object.insert(QStringLiteral("nomes"), QJsonArray::fromStringList(names));
        if (!text.isEmpty())
            object.insert(QStringLiteral("texto"), text);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<CommandSocketReply> CommandSocketReply::parse(const QByteArray& line)
{
    QByteArray bytes = line;
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.size() > kMaxLineBytes || bytes.contains('\n'))
        return std::nullopt;
    QJsonParseError parsed {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parsed);
    if (parsed.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("v")).toDouble() != CommandSocketRequest::kVersion)
        return std::nullopt;
    CommandSocketReply reply;
    if (object.contains(QStringLiteral("linhas"))) {
        const QJsonValue linhas = object.value(QStringLiteral("linhas"));
        if (!linhas.isArray())
            return std::nullopt;
        for (const QJsonValue& value : linhas.toArray()) {
            const QJsonObject entry = value.toObject();
            if (!entry.value(QStringLiteral("nome")).isString()
                || !entry.value(QStringLiteral("texto")).isString()
                || !entry.value(QStringLiteral("ok")).isBool())
                return std::nullopt;
            reply.lines.append({ entry.value(QStringLiteral("nome")).toString(),
                entry.value(QStringLiteral("texto")).toString(),
                entry.value(QStringLiteral("ok")).toBool() });
        }
        return reply;
    }
    const QString erro = object.value(QStringLiteral("erro")).toString();
    bool known = false;
    for (const auto& entry : kErrors) {
        if (erro == QLatin1String(entry.word)) {
            reply.kind = entry.kind;
            known = true;
        }
    }
    if (!known)
        return std::nullopt;
    for (const QJsonValue& name : object.value(QStringLiteral("nomes")).toArray())
        reply.names.append(name.toString());
    reply.text = object.value(QStringLiteral("texto")).toString();
    return reply;
}
