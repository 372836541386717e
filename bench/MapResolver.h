// SPDX-License-Identifier: GPL-3.0-or-later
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
    // Every look-up goes to that resolver instead (the system's, for runs that must not be
    // spared a real look-up); nullptr: the table again.
    void setPassThrough(PeerNameResolver* other) { m_passThrough = other; }

    // Answered by a zero timer: never before lookup() returns, never after context is gone.
    void lookup(const QHostAddress& address, QObject* context,
        std::function<void(const QString& name)> done) override;
    void cancel(QObject* context) override;

private:
    QHash<QString, QString> m_names;
    qint64 m_lookups = 0;
    PeerNameResolver* m_passThrough = nullptr;
};
