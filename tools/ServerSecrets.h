// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Makes the console's secrets with OpenSSL: the TLS key with its self-signed certificate, and the site token.

#include <QByteArray>
#include <QString>

class ServerSecrets
{
public:
    // Random bytes in a site token (written as twice as many hex digits).
    static constexpr int kTokenBytes = 32;
    static constexpr int kCertificateDays = 30 * 365;

    // Makes a P-256 key and a certificate for it, signed by itself, and writes both into the
    // database folder (ServerIdentity's file names, mode 0600, never over an existing file).
    // Returns the certificate's fingerprint text. CoreError says what failed; on failure no
    // file of the pair is left behind.
    static QString makeIdentity(const QString& folder, const QString& commonName);
    // A new site token: kTokenBytes from OpenSSL's generator, as lower-case hex.
    static QByteArray makeToken();
};
