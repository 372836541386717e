// SPDX-License-Identifier: GPL-3.0-or-later
#include "ApiClientThread.h"

#include "BenchClock.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QThread>

ApiClientThread::Run ApiClientThread::run(
    const QString& url, const QByteArray& token, const QSslCertificate& pinned, int calls)
{
    Run result;
    QThread thread;
    QObject worker;
    worker.moveToThread(&thread);
    thread.start();
    // The caller's loop (the server's) keeps running while the calls go; the worker ends it.
    QEventLoop serving;
    QMetaObject::invokeMethod(
        &worker,
        [&] {
            QNetworkAccessManager manager;
            const QList<QSslError> expected { QSslError(QSslError::SelfSignedCertificate, pinned),
                QSslError(QSslError::HostNameMismatch, pinned) };
            QNetworkRequest request { QUrl(url) };
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setCaCertificates({});
            request.setSslConfiguration(tls);
            request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
            if (!token.isEmpty())
                request.setRawHeader("Authorization", "Bearer " + token);
            const std::int64_t start = BenchClock::nowNs();
            for (int i = 0; i < calls; ++i) {
                QNetworkReply* reply = manager.get(request);
                reply->ignoreSslErrors(expected);
                QEventLoop loop;
                QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
                if (!reply->isFinished())
                    loop.exec();
                const QByteArray body = reply->readAll();
                if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200)
                    ++result.ok;
                result.body = body;
                delete reply;
            }
            result.ms = BenchClock::msBetween(start, BenchClock::nowNs());
            QMetaObject::invokeMethod(&serving, &QEventLoop::quit, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    serving.exec();
    thread.quit();
    thread.wait();
    return result;
}
