// SPDX-License-Identifier: GPL-3.0-or-later
#include "api/ConsoleApi.h"

#include "api/ApiServer.h"
#include "core/CoreError.h"
#include "core/EventLog.h"
#include "data/ApiSettings.h"
#include "data/Database.h"
#include "net/ServerIdentity.h"
#include "service/ConsoleService.h"

ConsoleApi::ConsoleApi(ConsoleService* service, QObject* parent)
    : ConsoleApi(service, Options(), parent)
{
}

ConsoleApi::ConsoleApi(ConsoleService* service, const Options& options, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_options(options)
{
}

ConsoleApi::~ConsoleApi()
{
    // The server first: no request reaches a handler that is gone.
    m_server.reset();
    m_handler.reset();
}

bool ConsoleApi::start()
{
    // Without a register there is no operator to let in; the console says what is wrong with it already.
    if (!Database::isOpen())
        return false;
    quint16 port = 0;
    try {
        port = ApiSettings().port();
    } catch (const CoreError& error) {
        m_service->eventLog()->append(QStringLiteral("API HTTPS desligada - ") + EventLog::stamp()
            + QStringLiteral(" - ") + error.text());
        return false;
    }
    const bool enabled = m_options.enabled.value_or(port != 0);
    if (!enabled)
        return false;
    if (m_options.port)
        port = *m_options.port;
    const ServerIdentity identity = ServerIdentity::load(m_service->databaseFolder());
    m_handler = std::make_unique<ApiHandler>(m_service, m_options.limits);
    m_server = std::make_unique<ApiServer>(m_handler.get());
    QString why;
    if (!identity.isValid()) {
        why = identity.error() + QStringLiteral(" (crie com kelvarin-banco certificado)");
    } else if (m_server->start(m_options.address, port, identity.certificate(), identity.key(), &why)) {
        m_port = m_server->port();
        m_service->eventLog()->append(QStringLiteral("API HTTPS na porta %1 - ").arg(m_port)
            + EventLog::stamp() + QStringLiteral(" - ") + identity.fingerprint());
        return true;
    }
    m_server.reset();
    m_handler.reset();
    m_service->eventLog()->append(
        QStringLiteral("API HTTPS desligada - ") + EventLog::stamp() + QStringLiteral(" - ") + why);
    return false;
}
