// SPDX-License-Identifier: GPL-3.0-or-later
#include "api/ApiBody.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

ApiBody::Names ApiBody::stationNames(const QByteArray& body)
{
    Names parsed;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        parsed.error = QStringLiteral("o corpo deve ser um objeto JSON: {\"estacoes\": [\"NOME\", ...]}");
        return parsed;
    }
    const QJsonValue value = document.object().value(QStringLiteral("estacoes"));
    if (!value.isArray() || value.toArray().isEmpty()) {
        parsed.error = QStringLiteral("\"estacoes\" deve ser uma lista não vazia de nomes");
        return parsed;
    }
    const QJsonArray names = value.toArray();
    if (names.size() > kMaxNames) {
        parsed.error = QStringLiteral("no máximo %1 estações por comando").arg(kMaxNames);
        return parsed;
    }
    QSet<QString> seen;
    for (const QJsonValue& name : names) {
        const QString text = name.toString().trimmed();
        if (!name.isString() || text.isEmpty()) {
            parsed.error = QStringLiteral("cada item de \"estacoes\" deve ser um nome não vazio");
            parsed.names.clear();
            return parsed;
        }
        if (seen.contains(text.toCaseFolded()))
            continue;
        seen.insert(text.toCaseFolded());
        parsed.names << text;
    }
    return parsed;
}
