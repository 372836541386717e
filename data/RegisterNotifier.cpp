// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/RegisterNotifier.h"

#include "data/PostgresEngine.h"

#include <QSqlError>
#include <QTimer>
#include <QVariant>
#include <utility>

RegisterNotifier::RegisterNotifier(QObject* parent)
    : QObject(parent)
    , m_presenceTimer(new QTimer(this))
{
    // Zero: at the end of the turn that brought the notifications, after all of them.
    m_presenceTimer->setSingleShot(true);
    m_presenceTimer->setInterval(0);
    connect(m_presenceTimer, &QTimer::timeout, this, &RegisterNotifier::emitPresence);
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
    if (name == QLatin1String(PostgresEngine::kRegisterChannel)) {
        const QString table = text.section(QLatin1Char(':'), 0, 0);
        const bool self = source == QSqlDriver::SelfSource;
        if (table == QLatin1String("presencas") && !self) {
            const qsizetype colon = text.indexOf(QLatin1Char(':'));
            if (colon < 0) {
                m_presenceAll = true;
            } else {
                for (const QStringView cod : QStringView(text).mid(colon + 1).split(QLatin1Char(','))) {
                    bool ok = false;
                    const int value = cod.toInt(&ok);
                    if (ok)
                        m_presenceCods.insert(value);
                    else
                        m_presenceAll = true;
                }
            }
            if (!m_presenceTimer->isActive())
                m_presenceTimer->start();
        }
        emit registerChanged(table, self);
    } else if (name == QLatin1String(PostgresEngine::kCommandChannel))
        emit commandPosted(text);
    else if (name == QLatin1String(PostgresEngine::kAnswerChannel))
        emit commandAnswered(text);
}

void RegisterNotifier::emitPresence()
{
    const QSet<int> cods = std::exchange(m_presenceCods, {});
    const bool all = std::exchange(m_presenceAll, false);
    emit presenceChanged(cods, all);
}
