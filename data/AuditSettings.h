// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The audit log's settings in the config row: how many days events are kept (DIASAUDITORIA) and whether
// agents' connects and disconnects are recorded (AUDITAAGENTES). A register made before them has neither
// column until the first write adds it.

#include <QSqlDatabase>

class AuditSettings
{
public:
    static constexpr int kMinDays = 1;
    static constexpr int kMaxDays = 36500;
    static constexpr int kDefaultDays = 180;
    static constexpr const char* kDaysColumn = "DIASAUDITORIA";
    static constexpr const char* kAgentsColumn = "AUDITAAGENTES";

    struct Values
    {
        int retentionDays = kDefaultDays;
        bool agentConnections = true;
    };

    explicit AuditSettings(const QSqlDatabase& db);
    AuditSettings(); // the program's named connection

    // A missing column, an empty table or a value out of range reads as the default.
    Values read() const;
    // Refuses (CoreError) days out of range, writing nothing.
    void setRetentionDays(int days) const;
    void setAgentConnections(bool on) const;
    void store(const Values& values) const;

private:
    mutable QSqlDatabase m_db;
};
