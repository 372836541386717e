// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A piece of work done at most once per turn of the event loop, however often it is asked for during the
// turn: a storm of notifications then costs one pass, at the end of the turn.

#include <QObject>
#include <functional>

class OncePerTurn : public QObject
{
    Q_OBJECT
public:
    OncePerTurn(std::function<void()> work, QObject* parent);

    // Has the work done once the event loop comes back, unless it is asked for already.
    void request();

private:
    std::function<void()> m_work;
    bool m_posted = false;
};
