// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One call to the HTTP API as the handler takes it: taken out of the HTTP server's own request type so the
// handler, its tests and the fuzz target need no socket.

#include <QByteArray>
#include <QString>
#include <QUrlQuery>

struct ApiRequest
{
    QByteArray method; // "GET", "POST"...
    // The path as it came, still percent-encoded ("/api/v1/estacoes/SALA%2001").
    QByteArray path;
    QUrlQuery query;
    QByteArray authorization; // the Authorization header's value
    QByteArray contentType;
    // The Content-Length the client announced (-1: none); checked against the limit before the body.
    qint64 contentLength = -1;
    QByteArray body;
    QString peer; // the caller's address, for the audit log
};
