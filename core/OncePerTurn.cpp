// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/OncePerTurn.h"

OncePerTurn::OncePerTurn(std::function<void()> work, QObject* parent)
    : QObject(parent)
    , m_work(std::move(work))
{
}

void OncePerTurn::request()
{
    if (m_posted)
        return;
    m_posted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared first: the work may ask for another pass, which then comes in the next turn.
            m_posted = false;
            m_work();
        },
        Qt::QueuedConnection);
}
