// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The console's HTTP API as start-up brings it up: off unless the register's settings give it a port, then
// HTTPS on that port with the trusted agent link's certificate and key, and one line in the log either way.
// With the API off nothing listens and the log has no line of it.

#include "api/ApiHandler.h"

#include <QHostAddress>
#include <QObject>
#include <memory>
#include <optional>

class ApiServer;
class ConsoleService;

class ConsoleApi : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QHostAddress address = QHostAddress(QHostAddress::Any);
        // Set: this port (0 any free one) whatever the setting says, as long as the API is on.
        std::optional<quint16> port;
        // Set: on or off whatever the setting says (tests).
        std::optional<bool> enabled;
        ApiHandler::Limits limits;
    };

    explicit ConsoleApi(ConsoleService* service, QObject* parent = nullptr);
    ConsoleApi(ConsoleService* service, const Options& options, QObject* parent = nullptr);
    ~ConsoleApi() override;

    // Reads the settings and starts the listener when the API is on; true when it listens. No register open
    // leaves it off and silent; a register whose settings cannot be read leaves it off, said in the log. A
    // register made while the console runs is read at the next start.
    bool start();
    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    ApiHandler* handler() const { return m_handler.get(); }

private:
    ConsoleService* m_service;
    Options m_options;
    std::unique_ptr<ApiHandler> m_handler;
    std::unique_ptr<ApiServer> m_server;
    quint16 m_port = 0;
};
