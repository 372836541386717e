// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reverse look-up of an agent's address, asynchronous so the console never waits for it.

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class PeerNameResolver
{
public:
    virtual ~PeerNameResolver() = default;
    // Calls done once with the host name exactly as the resolver gives it, or the empty
    // text when the address has no name. done is not called once context is destroyed.
    virtual void lookup(
        const QHostAddress& address, QObject* context, std::function<void(const QString& name)> done)
        = 0;
    // Forgets every unanswered look-up made for context: done is never called for them, and
    // one that has not started yet is not made at all.
    virtual void cancel(QObject* context) { Q_UNUSED(context) }
};

// The system's resolver (getnameinfo), on a few threads of its own: at most kMaxInFlight
// look-ups run at once and the rest wait their turn. Nothing ever waits for those threads, not
// even the end of the program, so a name server that never answers holds up nothing; they are
// started once, never one per look-up.
class SystemPeerNameResolver : public PeerNameResolver
{
public:
    static constexpr int kMaxInFlight = 8;

    SystemPeerNameResolver();
    ~SystemPeerNameResolver() override;
    SystemPeerNameResolver(const SystemPeerNameResolver&) = delete;
    SystemPeerNameResolver& operator=(const SystemPeerNameResolver&) = delete;

    void lookup(const QHostAddress& address, QObject* context,
        std::function<void(const QString& name)> done) override;
    void cancel(QObject* context) override;

    // Look-ups asked for and not yet answered or cancelled.
    int pendingCount() const { return int(m_pending.size()); }

    struct Shared;

private:
    struct Pending
    {
        QObject* key;
        QPointer<QObject> context;
        std::function<void(const QString& name)> done;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };

    void deliver(quint64 id, const QString& name);

    std::shared_ptr<Shared> m_shared;
    QObject* m_receiver;
    quint64 m_nextId = 1;
    QHash<quint64, Pending> m_pending;
    QMultiHash<QObject*, quint64> m_byContext;
};
