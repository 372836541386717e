// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application object with the top-level error handler: an escaped error ends its handler and is shown,
// and the program goes on.

#include <QApplication>
#include <exception>
#include <functional>

class KelvarinApplication : public QApplication
{
    Q_OBJECT
public:
    KelvarinApplication(int& argc, char** argv);

    // The executable's file name up to its first dot, every letter after the first in lower case.
    static QString title();
    // The same rule applied to a given file name.
    static QString titleFor(const QString& fileName);

    // Shows the error's own text in a modal error box captioned with the title.
    static void reportError(const std::exception& error);
    static void reportError(const QString& text);
    // Runs a handler; an exception leaving it is reported and goes no further.
    static void guarded(const std::function<void()>& handler);

    bool notify(QObject* receiver, QEvent* event) override;
};
