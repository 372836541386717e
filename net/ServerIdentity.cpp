// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/ServerIdentity.h"

#include "core/CertificateFingerprint.h"

#include <QDir>
#include <QFile>

namespace {

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

bool readAll(const QString& path, QByteArray& bytes, QString& error)
{
    QFile file(path);
    if (!file.exists()) {
        error = QStringLiteral("%1 não existe").arg(native(path));
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("não foi possível ler %1: %2").arg(native(path), file.errorString());
        return false;
    }
    bytes = file.readAll();
    return true;
}

} // namespace

QString ServerIdentity::certificatePath(const QString& folder)
{
    return QDir(folder).filePath(QString::fromLatin1(kCertificateFile));
}

QString ServerIdentity::keyPath(const QString& folder)
{
    return QDir(folder).filePath(QString::fromLatin1(kKeyFile));
}

bool ServerIdentity::readCertificate(const QString& folder)
{
    const QString path = certificatePath(folder);
    QByteArray pem;
    if (!readAll(path, pem, m_error))
        return false;
    m_certificate = QSslCertificate(pem, QSsl::Pem);
    if (m_certificate.isNull()) {
        m_error = QStringLiteral("%1 não é um certificado PEM").arg(native(path));
        return false;
    }
    return true;
}

ServerIdentity ServerIdentity::loadCertificate(const QString& folder)
{
    ServerIdentity identity;
    identity.readCertificate(folder);
    return identity;
}

ServerIdentity ServerIdentity::load(const QString& folder)
{
    ServerIdentity identity;
    if (!identity.readCertificate(folder))
        return identity;
    const QString path = keyPath(folder);
    QByteArray pem;
    if (!readAll(path, pem, identity.m_error)) {
        identity.m_certificate.clear();
        return identity;
    }
    // The tool makes an EC key; an RSA key put there by hand is taken as well.
    for (const QSsl::KeyAlgorithm algorithm : { QSsl::Ec, QSsl::Rsa }) {
        QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull()) {
            identity.m_key = key;
            break;
        }
    }
    pem.fill('\0');
    if (identity.m_key.isNull()) {
        identity.m_certificate.clear();
        identity.m_error = QStringLiteral("%1 não é uma chave privada PEM sem senha").arg(native(path));
    }
    return identity;
}

QString ServerIdentity::fingerprint() const
{
    if (m_certificate.isNull())
        return {};
    return CertificateFingerprint::toText(CertificateFingerprint::ofDer(m_certificate.toDer()));
}
