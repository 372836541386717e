// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The site token as the register keeps it: a SHA-256 digest, and the comparison that leaks no timing.

#include <QByteArray>

class TokenDigest
{
public:
    static constexpr int kSize = 32;

    // SHA-256 of the token's bytes. A site token carries 256 random bits, so a plain digest
    // is enough: there is nothing to guess that a slow hash would protect.
    static QByteArray of(const QByteArray& token);
    // Whether token's digest is digest, comparing every byte whatever the first difference.
    // An empty or malformed digest matches nothing.
    static bool matches(const QByteArray& token, const QByteArray& digest);
    // Equal lengths compared in full; different lengths are simply unequal.
    static bool equalInConstantTime(const QByteArray& a, const QByteArray& b);
};
