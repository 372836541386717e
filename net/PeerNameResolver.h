#pragma once
// Reverse look-up of an agent's address, asynchronous so the console never waits for it.

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>

class PeerNameResolver
{
public:
    virtual ~PeerNameResolver() = default;
    // Calls done once with the host name exactly as the resolver gives it, or the empty
    // text when the address has no name. done is not called once context is destroyed.
    virtual void lookup(
        const QHostAddress& address, QObject* context, std::function<void(const QString& name)> done)
        = 0;
};

// The system's resolver (QHostInfo).
class SystemPeerNameResolver : public PeerNameResolver
{
public:
    void lookup(const QHostAddress& address, QObject* context,
        std::function<void(const QString& name)> done) override;
};
