// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/PlanClock.h"

#include <QTimer>
#include <chrono>
#include <limits>

namespace {

class SystemClock final : public PlanClock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    void after(qint64 ms, QObject* context, std::function<void()> fn) override
    {
        const qint64 bounded = qBound(qint64(0), ms, qint64(std::numeric_limits<int>::max()));
        QTimer::singleShot(std::chrono::milliseconds(bounded), context, std::move(fn));
    }
};

} // namespace

PlanClock& PlanClock::system()
{
    static SystemClock clock;
    return clock;
}
