// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ConsoleArguments.h"
#include "app/StartUp.h"
#include "core/QtTranslation.h"
#include "core/StandardError.h"
#include "core/TerminationSignals.h"
#include "net/OpenFilesLimit.h"
#include "ui/KelvarinApplication.h"
#include "ui/TfrmInicial.h"

#include <QPixmap>
#include <QTimer>
#include <cstdio>

namespace {

// KELVARIN_SCREENSHOT=<file.png>: a while after start, past the splash period, the console
// is saved as a picture and the program ends (for the README's screenshot).
void scheduleScreenshot(TfrmInicial* console)
{
    const QString file = qEnvironmentVariable("KELVARIN_SCREENSHOT");
    if (file.isEmpty() || !console)
        return;
    QTimer::singleShot(6000, console, [console, file] {
        if (!console->grab().save(file))
            StandardError::write(QStringLiteral("kelvarin: could not write %1").arg(file));
        QCoreApplication::quit();
    });
}

} // namespace

int main(int argc, char** argv)
{
    // Read first, before the application object connects to a display: --help, --version and a
    // wrong option answer on the terminal and end, with no window and no socket.
    ConsoleArguments arguments;
    switch (arguments.parse(ConsoleArguments::fromArgv(argc, argv))) {
    case ConsoleArguments::Outcome::Help:
    case ConsoleArguments::Outcome::Version:
        std::fputs(arguments.message().toLocal8Bit().constData(), stdout);
        return 0;
    case ConsoleArguments::Outcome::Error:
        StandardError::write(arguments.message());
        return ConsoleArguments::kBadUsage;
    case ConsoleArguments::Outcome::Run:
        break;
    }
    StandardError::installMessageHandler();

    // Qt's own event dispatcher instead of GLib's: GLib's removes a socket's poll entry by
    // walking its list, so dropping every agent at a list reload grew with the square of the
    // office. Set before the application object exists, which is when Qt chooses.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    KelvarinApplication app(argc, argv);
    // The console's screens are Portuguese; so are the standard buttons of its boxes.
    QtTranslation::installPortuguese();
    StartUpOptions options;
    options.console = arguments.options();

    // Every agent holds a connection open; a large office needs more than the usual soft limit.
    OpenFilesLimit::raiseToHard();

    StartUp startUp(options);
    if (!startUp.run())
        return startUp.exitCode();
    scheduleScreenshot(startUp.console());
    // Asked to end (systemd's stop, kill, Ctrl+C): as when the window is closed, so the console leaves a
    // shared register and lets its agents go before the process ends.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &app, [&startUp] {
        if (startUp.console())
            startUp.console()->close();
        QCoreApplication::quit();
    });
    app.exec();
    return 0;
}
