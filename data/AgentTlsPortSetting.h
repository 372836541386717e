// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The trusted agents' TLS port in the config row (PORTATLS), read by the console when no switch names one.

#include "core/Protocol.h"

#include <QSqlDatabase>

class AgentTlsPortSetting
{
public:
    static constexpr int kMinPort = 1;
    static constexpr int kMaxPort = 65535;
    static constexpr int kDefaultPort = Protocol::kAgentTlsPort;
    // A database made before the column has none until the first write adds it.
    static constexpr const char* kColumn = "PORTATLS";

    explicit AgentTlsPortSetting(const QSqlDatabase& db);
    AgentTlsPortSetting(); // the program's named connection

    // The first config row's value. A missing column, an empty table, an empty value or one out of
    // range reads as the default.
    quint16 port() const;
    // Adds the column when missing, then stores the value into the first config row (inserting one
    // when the table is empty). A value out of range is refused (CoreError) and nothing is written.
    void setPort(int port) const;
    // Refuses (CoreError) a value out of range; writes nothing.
    static void check(int port);

private:
    mutable QSqlDatabase m_db;
};
