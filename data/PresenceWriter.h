// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// This console's agent changes for a shared register, written together: every change of one turn of the
// event loop goes in one statement at its end, instead of one synchronous write per agent.

#include "data/ConsolePresence.h"

#include <QHash>
#include <QObject>
#include <functional>

class QTimer;

class PresenceWriter : public QObject
{
    Q_OBJECT
public:
    // presence: the entry to write to, asked at each write (the connection may have been
    // opened anew meanwhile).
    explicit PresenceWriter(std::function<ConsolePresence()> presence, QObject* parent = nullptr);

    // Queued; the last change of a station in the turn is the one written.
    void setAgent(int cod, bool connected);
    // Forgets what is queued (a full publication replaces it, or the console leaves).
    void discard() { m_changes.clear(); }
    int queuedCount() const { return int(m_changes.size()); }
    // Writes what is queued now.
    void flush();

signals:
    // A write failed: what it held is lost, and the caller publishes in full once the server is back.
    void failed();

private:
    std::function<ConsolePresence()> m_presence;
    QHash<int, bool> m_changes;
    QTimer* m_timer;
};
