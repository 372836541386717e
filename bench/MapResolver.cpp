// SPDX-License-Identifier: GPL-3.0-or-later
#include "MapResolver.h"

#include <QTimer>

#include <utility>

void MapResolver::lookup(
    const QHostAddress& address, QObject* context, std::function<void(const QString& name)> done)
{
    ++m_lookups;
    if (m_passThrough) {
        m_passThrough->lookup(address, context, std::move(done));
        return;
    }
    const QString name = m_names.value(address.toString());
    QTimer::singleShot(0, context, [name, done = std::move(done)] { done(name); });
}

void MapResolver::cancel(QObject* context)
{
    if (m_passThrough)
        m_passThrough->cancel(context);
}
