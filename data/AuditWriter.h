// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writes the audit log's events to the register without holding the window: they are queued and written
// together at the end of the event loop's turn, a lock held elsewhere is waited for only briefly, and while
// the register cannot be written they stay in memory (the newest kMaxKept) and go in when it can again.
// It also trims the events older than the retention, in the background, by the clock it is given.

#include "service/AuditEvent.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <functional>

class QTimer;

class AuditWriter : public QObject
{
    Q_OBJECT
public:
    // Kept in memory at most while the register cannot be written; the oldest go first.
    static constexpr int kMaxKept = 10000;
    // Written per statement batch, so one write stays short however many wait.
    static constexpr int kBatch = 500;
    // How long a lock held by another program is waited for before trying again later.
    static constexpr int kLockWaitMs = 100;
    static constexpr int kRetryMs = 5000;
    static constexpr int kTrimIntervalMs = 60 * 60 * 1000;

    using Connection = std::function<QSqlDatabase()>;
    using Clock = std::function<QDateTime()>;

    // connection: asked at each write (the register may have been opened anew meanwhile).
    explicit AuditWriter(Connection connection, QObject* parent = nullptr);

    // The time trimming counts from; the system's UTC clock unless set.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setRetentionDays(int days) { m_retentionDays = days; }
    int retentionDays() const { return m_retentionDays; }

    // Queues one event; the time is the clock's when it has none.
    void add(AuditEvent event);
    // Writes what is queued now (batch after batch); false when the register refused and the
    // events are still queued.
    bool flush();
    // Removes the events older than the retention by the clock; answers how many went (-1 when the
    // register could not be written).
    int trim();
    int queuedCount() const { return int(m_queue.size()); }
    // Events dropped from memory, unwritten, since the register last took them.
    qint64 droppedCount() const { return m_dropped; }

signals:
    // Once when a write fails after the last one that went well: why.
    void unwritable(const QString& why);
    // Once when the queue is written again after failing: how many went and how many had to be dropped.
    void writtenAgain(int written, qint64 dropped);

private:
    void schedule(int delayMs);

    Connection m_connection;
    Clock m_clock;
    int m_retentionDays = 180;
    QList<AuditEvent> m_queue;
    qint64 m_dropped = 0;
    bool m_failing = false;
    // Written since the register began refusing, for the line that says it takes them again.
    int m_writtenSinceFailure = 0;
    QTimer* m_timer;
    QTimer* m_trimTimer;
};
