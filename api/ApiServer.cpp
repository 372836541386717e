// SPDX-License-Identifier: GPL-3.0-or-later
#include "api/ApiServer.h"

#include "api/ApiHandler.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMetaEnum>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <memory>

namespace {

QByteArray methodText(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        return "OTHER";
    }
}

ApiRequest requestOf(const QHttpServerRequest& request)
{
    ApiRequest call;
    call.method = methodText(request.method());
    call.path = request.url().path(QUrl::FullyEncoded).toUtf8();
    call.query = request.query();
    for (const auto& [name, value] : request.headers()) {
        const QByteArray lower = name.toLower();
        if (lower == "authorization")
            call.authorization = value;
        else if (lower == "content-type")
            call.contentType = value;
        else if (lower == "content-length") {
            bool ok = false;
            const qint64 length = value.trimmed().toLongLong(&ok);
            call.contentLength = ok ? length : -1;
        }
    }
    call.body = request.body();
    call.peer = request.remoteAddress().toString();
    return call;
}

void write(QHttpServerResponder& responder, const ApiReply& reply)
{
    responder.writeStatusLine(QHttpServerResponder::StatusCode(reply.status));
    responder.writeHeader("Content-Type", reply.contentType);
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeHeader("Cache-Control", "no-store");
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    responder.writeHeader("X-Frame-Options", "DENY");
    responder.writeHeader("Referrer-Policy", "no-referrer");
    responder.writeHeader("Content-Security-Policy",
        "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; form-action "
        "'self'");
    responder.writeHeader("Strict-Transport-Security", "max-age=31536000");
    for (const auto& [name, value] : reply.headers)
        responder.writeHeader(name, value);
    responder.writeBody(reply.body);
}

} // namespace

ApiServer::ApiServer(ApiHandler* handler, QObject* parent)
    : QAbstractHttpServer(parent)
    , m_handler(handler)
{
}

bool ApiServer::start(const QHostAddress& address, quint16 port, const QSslCertificate& certificate,
    const QSslKey& key, QString* error)
{
    if (certificate.isNull() || key.isNull()) {
        *error
            = QStringLiteral("sem a chave e o certificado do servidor (crie com kelvarin-banco certificado)");
        return false;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    sslSetup(configuration);
    m_port = listen(address, port);
    if (m_port == 0) {
        *error = QStringLiteral("a porta %1 não pôde ser aberta").arg(port);
        return false;
    }
    return true;
}

bool ApiServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    const QPointer<QTcpSocket> alive(socket);
    m_handler->handle(requestOf(request), [responder, alive](const ApiReply& reply) {
        // A caller gone before a command ended hears nothing.
        if (alive)
            write(*responder, reply);
    });
    return true;
}

void ApiServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    write(responder, ApiReply::error(404, QStringLiteral("caminho desconhecido")));
}
