// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The server certificate's SHA-256 fingerprint as the operator reads it and the agent's config pins it.

#include <QByteArray>
#include <QString>

class CertificateFingerprint
{
public:
    static constexpr int kSize = 32;

    // SHA-256 of the certificate's DER bytes.
    static QByteArray ofDer(const QByteArray& der);
    // "SHA256:" and the 32 bytes as upper-case hex pairs joined by ':' (the form openssl
    // x509 -fingerprint -sha256 prints after its own label).
    static QString toText(const QByteArray& digest);
    // Reads toText's form; the prefix in either case, the digits in either case, with the
    // colons between every pair or with none at all, blanks at both ends cut. Empty for
    // anything else.
    static QByteArray parse(const QString& text);
};
