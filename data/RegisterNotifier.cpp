#include "data/RegisterNotifier.h"

#include "data/PostgresEngine.h"

#include <QSqlError>
#include <QVariant>

RegisterNotifier::RegisterNotifier(QObject* parent)
    : QObject(parent)
{
}

bool RegisterNotifier::attach(const QSqlDatabase& db)
{
    if (m_driver)
        disconnect(m_driver, nullptr, this, nullptr);
    m_driver = nullptr;
    m_error.clear();
    if (!PostgresEngine::isPostgres(db) || !db.isOpen())
        return false;
    QSqlDriver* driver = db.driver();
    for (const char* channel : { PostgresEngine::kRegisterChannel, PostgresEngine::kCommandChannel,
             PostgresEngine::kAnswerChannel }) {
        const QString name = QString::fromLatin1(channel);
        if (!driver->subscribedToNotifications().contains(name) && !driver->subscribeToNotification(name)) {
            m_error = driver->lastError().text();
            return false;
        }
    }
    m_driver = driver;
    connect(driver, &QSqlDriver::notification, this, &RegisterNotifier::onNotification);
    // The driver goes with its connection; a notifier outliving it must not touch it again.
    connect(driver, &QObject::destroyed, this, [this] { m_driver = nullptr; });
    return true;
}

void RegisterNotifier::onNotification(
    const QString& name, QSqlDriver::NotificationSource source, const QVariant& payload)
{
    const QString text = payload.toString();
    if (name == QLatin1String(PostgresEngine::kRegisterChannel))
        emit registerChanged(text, source == QSqlDriver::SelfSource);
    else if (name == QLatin1String(PostgresEngine::kCommandChannel))
        emit commandPosted(text);
    else if (name == QLatin1String(PostgresEngine::kAnswerChannel))
        emit commandAnswered(text);
}
