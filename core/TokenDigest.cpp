// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/TokenDigest.h"

#include <QCryptographicHash>

QByteArray TokenDigest::of(const QByteArray& token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256);
}

bool TokenDigest::matches(const QByteArray& token, const QByteArray& digest)
{
    if (digest.size() != kSize)
        return false;
    return equalInConstantTime(of(token), digest);
}

bool TokenDigest::equalInConstantTime(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}
