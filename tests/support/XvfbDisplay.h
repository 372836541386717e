// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private X server (Xvfb, no window manager) for tests that need real window stacking, which the offscreen
// platform does not keep.

#include <QString>

class XvfbDisplay
{
public:
    // Starts Xvfb on a free display number and waits until it takes connections.
    XvfbDisplay();
    // Ends the server.
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool isRunning() const { return m_pid > 0; }
    // ":N" while it runs.
    QString display() const { return m_display; }
    // Why it does not run, when it does not.
    QString failure() const { return m_failure; }

private:
    long m_pid = -1;
    QString m_display;
    QString m_failure;
};
