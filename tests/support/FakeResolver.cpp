// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/FakeResolver.h"

#include <QTimer>

#include <utility>

void FakeResolver::lookup(
    const QHostAddress& address, QObject* context, std::function<void(const QString& name)> done)
{
    const QString text = address.toString();
    m_requests.append(text);
    if (m_mode == Mode::Holding) {
        m_held.append(Held { text, context, std::move(done) });
        return;
    }
    const QString name = m_names.value(text);
    // As a real resolver: never before lookup() has returned, never after context is gone.
    QTimer::singleShot(0, context, [name, done = std::move(done)] { done(name); });
}

int FakeResolver::release()
{
    const QList<Held> held = std::exchange(m_held, {});
    int answered = 0;
    for (const Held& request : held) {
        if (!request.context)
            continue;
        request.done(m_names.value(request.address));
        ++answered;
    }
    return answered;
}

void FakeResolver::cancel(QObject* context)
{
    const qsizetype before = m_held.size();
    m_held.removeIf([context](const Held& request) { return request.context == context; });
    if (m_held.size() < before)
        ++m_cancelled;
}
