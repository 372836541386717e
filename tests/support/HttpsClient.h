// SPDX-License-Identifier: GPL-3.0-or-later
// A real HTTPS client for the API's tests: Qt's network access manager, trusting one certificate only (the
// pinned server certificate; its self-signature and its host name are the only errors let pass, and only
// for that certificate). Each call waits in the event loop for its answer.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QSslCertificate>
#include <QString>

class HttpsClient
{
public:
    struct Answer
    {
        int status = 0; // 0: no HTTP answer at all (see error)
        QByteArray body;
        QJsonDocument json;
        QList<QPair<QByteArray, QByteArray>> headers;
        QString error; // the network error, when any
        QByteArray header(const QByteArray& name) const;
    };

    HttpsClient(
        quint16 port, const QSslCertificate& pinned, const QString& host = QStringLiteral("127.0.0.1"));

    Answer get(const QString& path, const QByteArray& token = {});
    Answer post(const QString& path, const QByteArray& token = {}, const QByteArray& body = {},
        const QByteArray& contentType = "application/json");
    Answer send(const QByteArray& method, const QString& path, const QByteArray& token,
        const QByteArray& body, const QByteArray& contentType);

private:
    QNetworkAccessManager m_manager;
    quint16 m_port;
    QSslCertificate m_pinned;
    QString m_host;
};
