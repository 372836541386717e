#include "net/PeerNameResolver.h"

#include <QHostInfo>

void SystemPeerNameResolver::lookup(
    const QHostAddress& address, QObject* context, std::function<void(const QString& name)> done)
{
    const QString text = address.toString();
    // A literal address makes QHostInfo look the name up in reverse; with no name it hands
    // the address text back, which is no name at all.
    QHostInfo::lookupHost(text, context, [text, done = std::move(done)](const QHostInfo& info) {
        if (info.error() != QHostInfo::NoError || info.hostName() == text)
            done(QString());
        else
            done(info.hostName());
    });
}
