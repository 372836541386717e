// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The site token of the trusted agents in the register: only its digest is stored, in a table of its own.

#include <QByteArray>
#include <QSqlDatabase>

class SiteToken
{
public:
    // The table, made by the first store(); a register without it has no token.
    static constexpr const char* kTable = "tokenagentes";

    explicit SiteToken(const QSqlDatabase& db);
    SiteToken(); // the program's named connection

    // Replaces any stored digest with token's (CoreError with the engine's text on failure).
    void store(const QByteArray& token) const;
    // The stored digest (TokenDigest::kSize bytes); empty when none is stored.
    QByteArray digest() const;
    bool isSet() const { return !digest().isEmpty(); }

private:
    bool hasTable() const;

    QSqlDatabase m_db;
};
