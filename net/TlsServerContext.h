// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The trusted agents' TLS context (OpenSSL): the certificate, the key and the protocol settings, made
// once when the listener starts and shared by every connection, so a handshake costs only its own work.

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <memory>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

class TlsServerContext
{
public:
    // Returns nullptr and sets error when OpenSSL refuses the certificate or the key.
    static std::shared_ptr<TlsServerContext> make(
        const QSslCertificate& certificate, const QSslKey& key, QString* error);
    ~TlsServerContext();
    TlsServerContext(const TlsServerContext&) = delete;
    TlsServerContext& operator=(const TlsServerContext&) = delete;

    // A server session on the accepted descriptor (which stays the caller's), or nullptr.
    SSL* newSession(int fd) const;

private:
    explicit TlsServerContext(SSL_CTX* context);

    SSL_CTX* m_context;
};
