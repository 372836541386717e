// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A libpq connection string (keyword=value pairs or a postgresql:// address), read into its settings.

#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <utility>

class ConnInfo
{
public:
    // Reads text; a CoreError names what is malformed.
    static ConnInfo parse(const QString& text);

    // The settings in the order given; an address is spelt out as keywords (user, host, port, dbname, ...).
    const QList<QPair<QString, QString>>& settings() const { return m_settings; }
    // The last value given for keyword, empty when none.
    QString value(const QString& keyword) const;
    bool contains(const QString& keyword) const;
    // Whether a password is in the text (as a keyword or inside an address).
    bool hasPassword() const { return contains(QStringLiteral("password")); }

    // Points a QPSQL connection at these settings. Without a connect_timeout of its own an unreachable
    // server is given up after kDefaultConnectTimeoutSeconds instead of libpq's endless wait.
    void applyTo(QSqlDatabase& db) const;
    static constexpr int kDefaultConnectTimeoutSeconds = 5;
    // libpq's keep-alive and TCP user timeout, each unless the text sets it.
    static constexpr std::pair<const char*, const char*> kNetworkDefaults[]
        = { { "keepalives", "1" }, { "keepalives_idle", "5" }, { "keepalives_interval", "2" },
              { "keepalives_count", "3" }, { "tcp_user_timeout", "5000" } };

private:
    static ConnInfo parseKeywords(const QString& text);
    static ConnInfo parseAddress(const QString& text);
    void add(const QString& keyword, const QString& value);

    QList<QPair<QString, QString>> m_settings;
};
