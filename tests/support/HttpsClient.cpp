// SPDX-License-Identifier: GPL-3.0-or-later
#include "HttpsClient.h"

#include <QBuffer>
#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>

QByteArray HttpsClient::Answer::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

HttpsClient::HttpsClient(quint16 port, const QSslCertificate& pinned, const QString& host)
    : m_port(port)
    , m_pinned(pinned)
    , m_host(host)
{
}

HttpsClient::Answer HttpsClient::get(const QString& path, const QByteArray& token)
{
    return send("GET", path, token, {}, {});
}

HttpsClient::Answer HttpsClient::post(
    const QString& path, const QByteArray& token, const QByteArray& body, const QByteArray& contentType)
{
    return send("POST", path, token, body, contentType);
}

HttpsClient::Answer HttpsClient::send(const QByteArray& method, const QString& path, const QByteArray& token,
    const QByteArray& body, const QByteArray& contentType)
{
    QUrl url(QStringLiteral("https://%1:%2").arg(m_host).arg(m_port) + path, QUrl::StrictMode);
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // No system authority is trusted: the pinned certificate alone.
    tls.setCaCertificates({});
    request.setSslConfiguration(tls);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    if (!contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    QNetworkReply* reply = method == "GET" ? m_manager.get(request)
        : method == "POST"                 ? m_manager.post(request, body)
                                           : m_manager.sendCustomRequest(request, method, body);
    const QList<QSslError> expected { QSslError(QSslError::SelfSignedCertificate, m_pinned),
        QSslError(QSslError::HostNameMismatch, m_pinned) };
    reply->ignoreSslErrors(expected);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    Answer answer;
    if (!reply->isFinished()) {
        reply->abort();
        answer.error = QStringLiteral("no answer within 30 s");
    }
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.json = QJsonDocument::fromJson(answer.body);
    for (const auto& pair : reply->rawHeaderPairs())
        answer.headers.append(pair);
    if (reply->error() != QNetworkReply::NoError && answer.error.isEmpty() && answer.status == 0)
        answer.error = reply->errorString();
    reply->deleteLater();
    return answer;
}
