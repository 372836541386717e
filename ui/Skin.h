// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application's one look: a calm light palette and a small style sheet, applied once at start-up.

#include <QFont>

class QApplication;
class QPalette;
class QSize;
class QString;
class QWidget;

class Skin
{
public:
    static void apply(QApplication& app);

    static QPalette palette();
    static QString styleSheet();

    // The windows' sans face (DejaVu Sans, or another sans face where it is missing).
    // Condensed is the narrower face of the register and settings windows, whose texts must
    // keep to the places their layout gives them.
    static QFont font(int pointSize = 8, bool bold = false, bool condensed = false);
    // A top-level window of fixed size with title, system menu, minimise and close boxes
    // (no maximise box), even when it has a parent.
    static void makeFixedWindow(QWidget* window, const QString& title, const QSize& size);
    // Shows the window if hidden, restores it if minimised, raises it and makes it active.
    static void bringForward(QWidget* window);
};
