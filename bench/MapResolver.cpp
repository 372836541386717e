#include "MapResolver.h"

#include <QTimer>

#include <utility>

void MapResolver::lookup(
    const QHostAddress& address, QObject* context, std::function<void(const QString& name)> done)
{
    ++m_lookups;
    const QString name = m_names.value(address.toString());
    QTimer::singleShot(0, context, [name, done = std::move(done)] { done(name); });
}
