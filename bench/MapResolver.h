#pragma once
// A peer name resolver from a table, answering from the event loop as a fast name service would.

#include "net/PeerNameResolver.h"

#include <QHash>
#include <QString>

class MapResolver : public PeerNameResolver
{
public:
    void setName(const QString& address, const QString& name) { m_names.insert(address, name); }
    qint64 lookups() const { return m_lookups; }

    // Answered by a zero timer: never before lookup() returns, never after context is gone.
    void lookup(const QHostAddress& address, QObject* context,
        std::function<void(const QString& name)> done) override;

private:
    QHash<QString, QString> m_names;
    qint64 m_lookups = 0;
};
