// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/CommandSocketRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

namespace {

const struct
{
    CommandSocketRequest::Action action;
    const char* word;
} kActions[] = {
    { CommandSocketRequest::Action::Reiniciar, "reiniciar" },
    { CommandSocketRequest::Action::Desligar, "desligar" },
    { CommandSocketRequest::Action::CapturarMac, "capturar-mac" },
    { CommandSocketRequest::Action::Estado, "estado" },
    { CommandSocketRequest::Action::Ligar, "ligar" },
};

const QSet<QString>& knownKeys()
{
    static const QSet<QString> keys { QStringLiteral("v"), QStringLiteral("banco"), QStringLiteral("acao"),
        QStringLiteral("estacoes"), QStringLiteral("sala"), QStringLiteral("todas"),
        QStringLiteral("verificar") };
    return keys;
}

std::optional<CommandSocketRequest> refuse(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return std::nullopt;
}

// Text that is a name or a room: not empty, bounded, no control character (a line of its own on
// the tool's terminal), no invisible one (a byte-order mark, a zero-width joiner: no register name
// holds one) and no half of a surrogate pair, so it reads back exactly as written.
bool isName(const QString& text)
{
    if (text.trimmed().isEmpty() || text.size() > CommandSocketRequest::kMaxNameChars)
        return false;
    for (QChar c : text) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format
            || category == QChar::Other_Surrogate)
            return false;
    }
    return true;
}

} // namespace

QString CommandSocketRequest::wordOf(Action action)
{
    for (const auto& entry : kActions) {
        if (entry.action == action)
            return QString::fromLatin1(entry.word);
    }
    return QString();
}

std::optional<CommandSocketRequest::Action> CommandSocketRequest::actionNamed(const QString& word)
{
    for (const auto& entry : kActions) {
        if (word == QLatin1String(entry.word))
            return entry.action;
    }
    return std::nullopt;
}

QByteArray CommandSocketRequest::toLine() const
{
    QJsonObject object;
    object.insert(QStringLiteral("v"), kVersion);
    object.insert(QStringLiteral("banco"), banco);
    object.insert(QStringLiteral("acao"), wordOf(action));
    switch (target) {
    case Target::Names:
        object.insert(QStringLiteral("estacoes"), QJsonArray::fromStringList(names));
        break;
    case Target::Room:
        object.insert(QStringLiteral("sala"), sala);
        break;
    case Target::All:
        object.insert(QStringLiteral("todas"), true);
        break;
    }
    if (verificar)
        object.insert(QStringLiteral("verificar"), true);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<CommandSocketRequest> CommandSocketRequest::parse(const QByteArray& line, QString* error)
{
    QByteArray text = line;
    if (text.endsWith('\n'))
        text.chop(1);
    if (text.size() > kMaxLineBytes)
        return refuse(error, QStringLiteral("pedido longo demais"));
    if (text.contains('\n') || text.contains('\0'))
        return refuse(error, QStringLiteral("o pedido é uma única linha"));
    QJsonParseError parsed {};
    const QJsonDocument document = QJsonDocument::fromJson(text, &parsed);
    if (parsed.error != QJsonParseError::NoError || !document.isObject())
        return refuse(error, QStringLiteral("o pedido não é um objeto JSON"));
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!knownKeys().contains(it.key()))
            return refuse(error, QStringLiteral("campo desconhecido no pedido"));
    }
    // A later tool speaking another version is told so instead of being half understood.
    const QJsonValue version = object.value(QStringLiteral("v"));
    if (!version.isDouble() || version.toDouble() != kVersion)
        return refuse(error, QStringLiteral("versão do pedido não suportada"));

    CommandSocketRequest request;
    const QJsonValue banco = object.value(QStringLiteral("banco"));
    if (!banco.isString() || banco.toString().isEmpty() || banco.toString().size() > kMaxFolderChars)
        return refuse(error, QStringLiteral("o pedido não diz a pasta do banco"));
    request.banco = banco.toString();
    const QJsonValue acao = object.value(QStringLiteral("acao"));
    const std::optional<Action> action = acao.isString() ? actionNamed(acao.toString()) : std::nullopt;
    if (!action)
        return refuse(error, QStringLiteral("ação desconhecida"));
    request.action = *action;

    const bool hasNames = object.contains(QStringLiteral("estacoes"));
    const bool hasRoom = object.contains(QStringLiteral("sala"));
    const bool hasAll = object.contains(QStringLiteral("todas"));
    if (int(hasNames) + int(hasRoom) + int(hasAll) != 1)
        return refuse(error, QStringLiteral("o pedido diz estações, uma sala ou todas, uma só dessas"));
    if (hasNames) {
        const QJsonValue value = object.value(QStringLiteral("estacoes"));
        if (!value.isArray())
            return refuse(error, QStringLiteral("estações inválidas"));
        const QJsonArray array = value.toArray();
        if (array.isEmpty() || array.size() > kMaxStations)
            return refuse(error, QStringLiteral("número de estações inválido"));
        for (const QJsonValue& name : array) {
            if (!name.isString() || !isName(name.toString()))
                return refuse(error, QStringLiteral("nome de estação inválido"));
            request.names.append(name.toString());
        }
        request.target = Target::Names;
    } else if (hasRoom) {
        const QJsonValue value = object.value(QStringLiteral("sala"));
        if (!value.isString() || !isName(value.toString()))
            return refuse(error, QStringLiteral("sala inválida"));
        request.sala = value.toString();
        request.target = Target::Room;
    } else {
        if (object.value(QStringLiteral("todas")) != QJsonValue(true))
            return refuse(error, QStringLiteral("\"todas\" só pode ser true"));
        request.target = Target::All;
    }
    if (object.contains(QStringLiteral("verificar"))) {
        const QJsonValue value = object.value(QStringLiteral("verificar"));
        if (!value.isBool())
            return refuse(error, QStringLiteral("\"verificar\" inválido"));
        request.verificar = value.toBool();
    }
    if (request.verificar != (request.action == Action::Ligar))
        return refuse(error, QStringLiteral("só ligar é pedido ao console, e sempre com verificação"));
    return request;
}

bool CommandSocketRequest::operator==(const CommandSocketRequest& other) const
{
    return banco == other.banco && action == other.action && target == other.target && names == other.names
        && sala == other.sala && verificar == other.verificar;
}
