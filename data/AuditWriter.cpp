// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/AuditWriter.h"

#include "core/CoreError.h"
#include "data/AuditLog.h"
#include "data/Database.h"

#include <QTimer>
#include <utility>

AuditWriter::AuditWriter(Connection connection, QObject* parent)
    : QObject(parent)
    , m_connection(std::move(connection))
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
    , m_timer(new QTimer(this))
    , m_trimTimer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { flush(); });
    m_trimTimer->setInterval(kTrimIntervalMs);
    connect(m_trimTimer, &QTimer::timeout, this, [this] { trim(); });
    m_trimTimer->start();
}

void AuditWriter::schedule(int delayMs)
{
    // A retry already waiting is not brought forward by each new event: the register refused just now.
    if (m_timer->isActive() && (m_failing || m_timer->remainingTime() <= delayMs))
        return;
    m_timer->start(delayMs);
}

void AuditWriter::add(AuditEvent event)
{
    if (!event.whenUtc.isValid())
        event.whenUtc = m_clock();
    if (m_queue.size() >= kMaxKept) {
        m_queue.removeFirst();
        ++m_dropped;
    }
    m_queue.append(std::move(event));
    // Zero: at the end of the turn, with every event of it.
    schedule(m_failing ? kRetryMs : 0);
}

bool AuditWriter::flush()
{
    m_timer->stop();
    while (!m_queue.isEmpty()) {
        const int count = int(qMin<qsizetype>(m_queue.size(), kBatch));
        try {
            const QSqlDatabase db = m_connection();
            // A register closed (or never opened) is no statement's business: Qt would only complain.
            if (!db.isOpen()) {
                const QString away = Database::unreachableServerText();
                throw CoreError(away.isEmpty() ? QStringLiteral("o banco de dados não está aberto") : away);
            }
            AuditLog(db).append(m_queue.mid(0, count), kLockWaitMs);
        } catch (const CoreError& error) {
            if (!m_failing) {
                m_failing = true;
                m_writtenSinceFailure = 0;
                emit unwritable(error.text());
            }
            m_timer->start(kRetryMs);
            return false;
        }
        m_queue.erase(m_queue.begin(), m_queue.begin() + count);
        if (m_failing)
            m_writtenSinceFailure += count;
        // What remains goes in the next turns: each write stays short.
        if (!m_queue.isEmpty()) {
            m_timer->start(0);
            break;
        }
    }
    if (m_failing && m_queue.isEmpty()) {
        m_failing = false;
        emit writtenAgain(m_writtenSinceFailure, std::exchange(m_dropped, 0));
    }
    return true;
}

int AuditWriter::trim()
{
    try {
        const QSqlDatabase db = m_connection();
        if (!db.isOpen())
            return -1;
        return AuditLog(db).removeBefore(m_clock().addDays(-m_retentionDays));
    } catch (const CoreError&) {
        // The next round tries again; nothing is lost by waiting.
        return -1;
    }
}
