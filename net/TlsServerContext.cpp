// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/TlsServerContext.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

QString lastOpenSslError()
{
    char text[256] = {};
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("erro desconhecido do OpenSSL");
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

} // namespace

TlsServerContext::TlsServerContext(SSL_CTX* context)
    : m_context(context)
{
}

TlsServerContext::~TlsServerContext()
{
    SSL_CTX_free(m_context);
}

std::shared_ptr<TlsServerContext> TlsServerContext::make(
    const QSslCertificate& certificate, const QSslKey& key, QString* error)
{
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return std::shared_ptr<TlsServerContext>();
    };
    const QByteArray certificatePem = certificate.toPem();
    const QByteArray keyPem = key.toPem();
    BIO* certificateBio = BIO_new_mem_buf(certificatePem.constData(), int(certificatePem.size()));
    X509* x509 = certificateBio ? PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(certificateBio);
    BIO* keyBio = BIO_new_mem_buf(keyPem.constData(), int(keyPem.size()));
    EVP_PKEY* privateKey = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(keyBio);

    SSL_CTX* context = (x509 && privateKey) ? SSL_CTX_new(TLS_server_method()) : nullptr;
    const bool ok = context && SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1
        && SSL_CTX_use_certificate(context, x509) == 1 && SSL_CTX_use_PrivateKey(context, privateKey) == 1
        && SSL_CTX_check_private_key(context) == 1;
    const QString reason = ok ? QString() : lastOpenSslError();
    X509_free(x509);
    EVP_PKEY_free(privateKey);
    if (!ok) {
        SSL_CTX_free(context);
        return fail(reason);
    }

    // Agents prove themselves by the token in their hello, not by certificates of their own.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    // Agents never resume a session: neither a cache nor tickets are worth their work.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(context, 0);
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // A command the kernel cannot take at once is kept and offered again from where it is then.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return std::shared_ptr<TlsServerContext>(new TlsServerContext(context));
}

SSL* TlsServerContext::newSession(int fd) const
{
    SSL* ssl = SSL_new(m_context);
    if (!ssl)
        return nullptr;
    if (SSL_set_fd(ssl, fd) != 1) {
        SSL_free(ssl);
        return nullptr;
    }
    SSL_set_accept_state(ssl);
    return ssl;
}
