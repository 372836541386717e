// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Seconds between two probe rounds of the stations without an agent, in the config row (SONDAGEM);
// 0 turns probing off.

#include <QSqlDatabase>

class PresenceIntervalSetting
{
public:
    static constexpr int kMinSeconds = 0;
    static constexpr int kMaxSeconds = 3600;
    static constexpr int kDefaultSeconds = 60;
    // A database made before the column has none until the first write adds it.
    static constexpr const char* kColumn = "SONDAGEM";

    explicit PresenceIntervalSetting(const QSqlDatabase& db);
    PresenceIntervalSetting(); // the program's named connection

    // The first config row's value. A missing column, an empty table, an empty value or one out of
    // range reads as the default.
    int seconds() const;
    // Adds the column when missing, then stores the value into the first config row (inserting one
    // when the table is empty). A value out of range is refused (CoreError) and nothing is written.
    void setSeconds(int seconds) const;
    // Refuses (CoreError) a value out of range; writes nothing.
    static void check(int seconds);

private:
    mutable QSqlDatabase m_db;
};
