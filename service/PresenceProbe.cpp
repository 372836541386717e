// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/PresenceProbe.h"

#include <QTimer>

PresenceProbe::PresenceProbe(Targets targets, QObject* parent)
    : QObject(parent)
    , m_targets(std::move(targets))
    , m_probe(new TcpProbe(this))
    , m_timer(new QTimer(this))
{
    m_clock.start();
    m_timer->setInterval(m_intervalMs);
    connect(m_timer, &QTimer::timeout, this, &PresenceProbe::runRound);
    connect(m_probe, &TcpProbe::answered, this, &PresenceProbe::onAnswered);
    connect(m_probe, &TcpProbe::finished, this, &PresenceProbe::onFinished);
}

void PresenceProbe::setIntervalMs(int intervalMs)
{
    m_intervalMs = qMax(0, intervalMs);
    if (m_intervalMs > 0)
        m_timer->setInterval(m_intervalMs);
    if (!m_started)
        return;
    if (m_intervalMs == 0) {
        m_timer->stop();
        m_probe->cancel();
    } else if (!m_timer->isActive()) {
        m_timer->start();
    }
}

void PresenceProbe::start()
{
    m_started = true;
    if (m_intervalMs > 0 && !m_timer->isActive())
        m_timer->start();
}

void PresenceProbe::stop()
{
    m_started = false;
    m_due = false;
    m_timer->stop();
    m_probe->cancel();
}

void PresenceProbe::runRound()
{
    if (m_probe->isRunning()) {
        m_due = true;
        return;
    }
    m_due = false;
    // A fresh table for every round: what the kernel learnt since the last one counts.
    m_neighbours.invalidate();
    m_probe->start(m_targets ? m_targets() : QVector<TcpProbe::Target>());
}

void PresenceProbe::onAnswered(int cod, quint32 ipv4, TcpProbe::Answer answer)
{
    if (answer != TcpProbe::Answer::Silent) {
        emit probed(cod, true);
        return;
    }
    const NeighbourTable::Entry* entry = m_neighbours.find(ipv4, m_clock.nsecsElapsed() / 1000);
    if (!entry) {
        emit probed(cod, false);
        return;
    }
    if (entry->state == NeighbourTable::Entry::State::Confirmed)
        emit probed(cod, true);
    // Unconfirmed: nothing is said until the kernel has asked the station again.
}

void PresenceProbe::onFinished()
{
    emit roundFinished();
    if (m_due && m_started)
        QMetaObject::invokeMethod(this, &PresenceProbe::runRound, Qt::QueuedConnection);
}
