// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A peer name resolver for tests: names from a table, answered from the event loop, or held back for ever.

#include "net/PeerNameResolver.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>

class FakeResolver : public PeerNameResolver
{
public:
    // Answering: every look-up is answered from the event loop with the table's name for the
    // address (empty when it has none). Holding: look-ups are kept and answered only by release().
    enum class Mode { Answering, Holding };

    explicit FakeResolver(Mode mode = Mode::Answering)
        : m_mode(mode)
    {
    }

    void setMode(Mode mode) { m_mode = mode; }
    void setName(const QString& address, const QString& name) { m_names.insert(address, name); }

    // Every address asked for, in order, once per look-up.
    QStringList requests() const { return m_requests; }
    int requestCount(const QString& address) const { return m_requests.count(address); }
    int heldCount() const { return int(m_held.size()); }
    // How many cancel() calls found a look-up to forget.
    int cancelledCount() const { return m_cancelled; }

    // Answers the held look-ups whose context still exists, at once; returns how many.
    int release();

    void lookup(const QHostAddress& address, QObject* context,
        std::function<void(const QString& name)> done) override;
    // Held look-ups for context are dropped; answers already on their way are not stopped.
    void cancel(QObject* context) override;

private:
    struct Held
    {
        QString address;
        QPointer<QObject> context;
        std::function<void(const QString& name)> done;
    };

    Mode m_mode;
    QHash<QString, QString> m_names;
    QStringList m_requests;
    QList<Held> m_held;
    int m_cancelled = 0;
};
