// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The HTTP API's calls answered on the console service: the caller's token looked up among the operators,
// the call limits (body size, calls per token), the rights per room, the stations, rooms and commands, the
// audit log and the panel's files. Every call is recorded in the audit log with its operator. No socket:
// the server hands each request in and writes the answer it is given back, now or once a command has ended.

#include "api/ApiReply.h"
#include "api/ApiRequest.h"
#include "api/ApiRoute.h"
#include "api/RateLimiter.h"
#include "core/Operator.h"
#include "core/Station.h"
#include "service/AuditEvent.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

class ConsoleService;

class ApiHandler : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        // Bodies larger than this are refused (413) before anything else is looked at.
        qint64 maxBody = 64 * 1024;
        // Calls per token: a burst, then perSecond (429 beyond, with Retry-After).
        int burst = 60;
        double perSecond = 20;
        // Milliseconds, never going back; empty: the monotonic clock.
        RateLimiter::Clock clock;
    };
    using Reply = std::function<void(const ApiReply&)>;

    // How many audit entries the handler keeps for GET /api/v1/eventos.
    static constexpr int kEventsKept = 2000;
    static constexpr int kDefaultEventLimit = 100;

    explicit ApiHandler(ConsoleService* service, QObject* parent = nullptr);
    ApiHandler(ConsoleService* service, const Limits& limits, QObject* parent = nullptr);
    ~ApiHandler() override;

    // Answers request through reply, exactly once: before returning, or later from the event loop.
    void handle(const ApiRequest& request, const Reply& reply);

private:
    struct Call;

    void dispatch(const std::shared_ptr<Call>& call);
    void answer(const std::shared_ptr<Call>& call, const ApiReply& reply);
    ApiReply stationList(const QList<Station>& stations) const;
    ApiReply rooms() const;
    ApiReply events(const ApiRequest& request) const;
    ApiReply panelFile(const QString& name) const;
    void command(const std::shared_ptr<Call>& call, const QList<Station>& stations);
    std::optional<Station> stationNamed(const QString& nome) const;

    ConsoleService* m_service;
    Limits m_limits;
    RateLimiter m_rate;
    // The latest audit entries, oldest first, until the register keeps them.
    QList<AuditEvent> m_events;
    // Command and station of every command of the API still waiting for its outcome: the same again
    // meanwhile is a conflict (409).
    QSet<QPair<int, int>> m_running;
    // Set when the handler goes: answers that come later find it gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
