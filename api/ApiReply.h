// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One answer of the HTTP API: status, body and its type, and the few headers an answer may add.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

struct ApiReply
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json; charset=utf-8";
    QList<QPair<QByteArray, QByteArray>> headers;

    static ApiReply json(int status, const QJsonDocument& document)
    {
        ApiReply reply;
        reply.status = status;
        reply.body = document.toJson(QJsonDocument::Compact);
        return reply;
    }
    static ApiReply json(int status, const QJsonObject& object)
    {
        return json(status, QJsonDocument(object));
    }
    // An error: {"erro": message, "status": status}. The message says what was wrong with the call in
    // Portuguese and never carries a path, a stack or the engine's text.
    static ApiReply error(int status, const QString& message)
    {
        return json(status,
            QJsonObject { { QStringLiteral("erro"), message }, { QStringLiteral("status"), status } });
    }
};
