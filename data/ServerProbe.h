// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Asks, away from the caller's thread, whether the server a database folder names answers: a console whose
// server is away (or whose network path to it stalls) tries again without its window waiting on it.

#include <QObject>
#include <QString>
#include <functional>

class ServerProbe
{
public:
    // Connects on a thread of its own with a connection of its own, runs one statement and lets it go;
    // done(answered) then runs on context's thread, unless context is gone by then.
    static void ask(const QString& folder, QObject* context, std::function<void(bool answered)> done);
};
