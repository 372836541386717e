// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/PresenceWriter.h"

#include "core/CoreError.h"

#include <QTimer>
#include <utility>

PresenceWriter::PresenceWriter(std::function<ConsolePresence()> presence, QObject* parent)
    : QObject(parent)
    , m_presence(std::move(presence))
    , m_timer(new QTimer(this))
{
    // Zero: at the end of the turn, after every agent that connected or left in it.
    m_timer->setSingleShot(true);
    m_timer->setInterval(0);
    connect(m_timer, &QTimer::timeout, this, &PresenceWriter::flush);
}

void PresenceWriter::setAgent(int cod, bool connected)
{
    m_changes.insert(cod, connected);
    if (!m_timer->isActive())
        m_timer->start();
}

void PresenceWriter::flush()
{
    m_timer->stop();
    if (m_changes.isEmpty())
        return;
    const QHash<int, bool> changes = std::exchange(m_changes, {});
    try {
        m_presence().applyAgents(changes);
    } catch (const CoreError&) {
        emit failed();
    }
}
