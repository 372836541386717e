// SPDX-License-Identifier: GPL-3.0-or-later
#include "EventWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <exception>

bool EventWait::until(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Wakes the blocking wait now and then, so the time limit is seen with nothing arriving.
    QTimer wake;
    wake.start(10);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void EventWait::inHandler(const std::function<void()>& action)
{
    bool ran = false;
    std::exception_ptr error;
    QTimer::singleShot(0, QCoreApplication::instance(), [&] {
        try {
            action();
        } catch (...) {
            error = std::current_exception();
        }
        ran = true;
    });
    while (!ran)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (error)
        std::rethrow_exception(error);
}

void EventWait::serve(int ms)
{
    until([] { return false; }, ms);
}
