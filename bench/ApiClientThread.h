// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An HTTPS client on a thread of its own, so the server it measures keeps its event loop to itself: it makes
// a number of GET calls one after the other on one kept-alive connection, trusting one pinned certificate,
// and reports how long they took and how many came back with 200.

#include <QByteArray>
#include <QObject>
#include <QSslCertificate>
#include <QString>

class QNetworkAccessManager;

class ApiClientThread : public QObject
{
    Q_OBJECT
public:
    struct Run
    {
        double ms = 0;
        int ok = 0;
        QByteArray body; // the last answer's
    };

    // Runs calls GET requests of url from its thread and waits for the last, the caller's event loop (the
    // server's) running meanwhile.
    static Run run(const QString& url, const QByteArray& token, const QSslCertificate& pinned, int calls);
};
