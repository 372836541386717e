// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The "only trusted agents" setting in the register: when on, the console opens only the TLS listener.

#include <QSqlDatabase>

class TrustedAgentsSetting
{
public:
    // The table, made by the first write; a register without it has the setting off.
    static constexpr const char* kTable = "agentesconfiaveis";

    explicit TrustedAgentsSetting(const QSqlDatabase& db);
    TrustedAgentsSetting(); // the program's named connection

    bool isOn() const;
    // CoreError with the engine's text on failure.
    void setOn(bool on) const;

private:
    bool hasTable() const;

    QSqlDatabase m_db;
};
