// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A server identity for TLS tests, made by the real kelvarin-banco certificado in a temporary folder.

#include "net/ServerIdentity.h"

#include <QString>
#include <QTemporaryDir>

class TlsIdentity
{
public:
    // Runs kelvarin-banco --banco <temporary folder> certificado and loads what it wrote.
    TlsIdentity();

    bool isValid() const { return m_identity.isValid(); }
    // What went wrong, for the failing check.
    QString error() const { return m_error; }
    QString folder() const { return m_dir.path(); }
    const ServerIdentity& identity() const { return m_identity; }
    QSslCertificate certificate() const { return m_identity.certificate(); }
    QSslKey key() const { return m_identity.key(); }
    // "SHA256:..." as the tool printed it.
    QString fingerprint() const { return m_printed; }

private:
    QTemporaryDir m_dir;
    ServerIdentity m_identity;
    QString m_printed;
    QString m_error;
};
