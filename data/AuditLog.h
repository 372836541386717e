// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The audit log's table in the register (eventos): every operation and how it ended, kept across restarts
// and shared by every console of a shared register. A register made before it gets the table at its first
// write, on either engine.

#include "service/AuditEvent.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>

class AuditLog
{
public:
    static constexpr const char* kTable = "eventos";

    // What a reading picks: each empty or invalid part picks everything.
    struct Filter
    {
        QDateTime fromUtc; // at or after
        QDateTime untilUtc; // before
        int stationCod = 0;
        QString stationName; // letter case aside
        QString action; // letter case aside
        // The newest this many (still shown oldest first); 0 for all.
        int newest = 0;
    };

    explicit AuditLog(const QSqlDatabase& db);
    AuditLog(); // the program's named connection

    // Adds the table (and on a server the consoles' rights on it) unless it is there.
    void ensureTable() const;
    // Writes the events in one transaction, the table added first when missing: all or none
    // (CoreError). lockWaitMs > 0 shortens how long a lock held elsewhere is waited for, so a caller
    // in the window's thread keeps its events and tries again instead of waiting.
    void append(const QList<AuditEvent>& events, int lockWaitMs = 0) const;
    // The events the filter picks, oldest first; none when the table is not there yet.
    QList<AuditEvent> read(const Filter& filter) const;
    QList<AuditEvent> read() const { return read(Filter()); }
    // Removes the events older than cutoffUtc; answers how many.
    int removeBefore(const QDateTime& cutoffUtc) const;

    bool hasTable() const;

    // The stored forms of an origin and back ("console", "linha de comando", "API", "plano").
    static QString originText(CommandOrigin::Kind kind);
    static CommandOrigin::Kind originOf(const QString& text);
    // The time as stored: UTC, "yyyy-MM-dd HH:mm:ss.zzz", which sorts as the time does.
    static QString storedTime(const QDateTime& when);
    // Who records: the login name of this process's user, and the name a console has in the log (its
    // host's, which is also how a shared register names it).
    static QString osUser();
    static QString hostName();

private:
    mutable QSqlDatabase m_db;
};
