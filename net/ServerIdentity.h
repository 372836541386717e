// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The console's TLS identity in the database folder: the key and self-signed certificate the agents pin.

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

class ServerIdentity
{
public:
    // Both PEM, both mode 0600, side by side with the register.
    static constexpr const char* kCertificateFile = "servidor.crt";
    static constexpr const char* kKeyFile = "servidor.key";

    static QString certificatePath(const QString& folder);
    static QString keyPath(const QString& folder);

    // Reads both files of folder. On failure isValid() is false and error() says which file
    // and why, in words only: nothing of the key's contents ever goes into a message.
    static ServerIdentity load(const QString& folder);
    // Only the certificate (what the operator needs to read the fingerprint again).
    static ServerIdentity loadCertificate(const QString& folder);

    bool isValid() const { return !m_certificate.isNull() && !m_key.isNull(); }
    bool hasCertificate() const { return !m_certificate.isNull(); }
    QString error() const { return m_error; }
    QSslCertificate certificate() const { return m_certificate; }
    QSslKey key() const { return m_key; }
    // "SHA256:AB:CD:..." of the certificate; empty without one.
    QString fingerprint() const;

private:
    bool readCertificate(const QString& folder);

    QSslCertificate m_certificate;
    QSslKey m_key;
    QString m_error;
};
