// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/CertificateFingerprint.h"

#include "agent/common/PinnedFingerprint.h"

#include <QCryptographicHash>

// The text forms are the agents' own, so the console prints exactly what an agent's config accepts.

QByteArray CertificateFingerprint::ofDer(const QByteArray& der)
{
    return QCryptographicHash::hash(der, QCryptographicHash::Sha256);
}

QString CertificateFingerprint::toText(const QByteArray& digest)
{
    return QString::fromStdString(PinnedFingerprint::toText(digest.toStdString()));
}

QByteArray CertificateFingerprint::parse(const QString& text)
{
    return QByteArray::fromStdString(PinnedFingerprint::parse(text.toStdString()));
}
