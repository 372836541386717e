// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The HTTPS listener of the API and its panel, on Qt's HTTP server: only TLS, with the certificate and key of
// the trusted agent link. It turns each request into the handler's and writes the handler's answer back,
// with the headers every answer carries (no caching, no sniffing, no framing, scripts only from here).

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

class ApiHandler;

class ApiServer : public QAbstractHttpServer
{
    Q_OBJECT
public:
    explicit ApiServer(ApiHandler* handler, QObject* parent = nullptr);

    // Listens on address:port (0: any free port) with TLS 1.2 or later; false and why not (in
    // Portuguese, for the log) when the identity is missing or the port cannot be had.
    bool start(const QHostAddress& address, quint16 port, const QSslCertificate& certificate,
        const QSslKey& key, QString* error);
    quint16 port() const { return m_port; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    ApiHandler* m_handler;
    quint16 m_port = 0;
};
