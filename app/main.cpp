#include "app/QtTranslation.h"
#include "app/StartUp.h"
#include "core/TerminationSignals.h"
#include "net/OpenFilesLimit.h"
#include "ui/KelvarinApplication.h"
#include "ui/TfrmInicial.h"

#include <QPixmap>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <functional>

namespace {

// Process-level switches for tests and development only; the operator never needs them.
bool parseArguments(const QStringList& arguments, StartUpOptions& options)
{
    const struct
    {
        QString name;
        std::function<void(quint16)> set;
    } switches[] = { { QStringLiteral("--agent-port"),
                         [&](quint16 port) { options.console.agentPort = port; } },
        { QStringLiteral("--agent-tls-port"), [&](quint16 port) { options.console.agentTlsPort = port; } } };
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        for (const auto& option : switches) {
            QString value;
            if (argument == option.name && i + 1 < arguments.size())
                value = arguments.at(++i);
            else if (argument.startsWith(option.name + QLatin1Char('=')))
                value = argument.mid(option.name.size() + 1);
            else
                continue;
            bool ok = false;
            const uint port = value.toUInt(&ok);
            if (!ok || port > 65535) {
                std::fprintf(
                    stderr, "kelvarin: %s takes a port number from 0 to 65535\n", qPrintable(option.name));
                return false;
            }
            option.set(quint16(port));
            break;
        }
    }
    return true;
}

// KELVARIN_SCREENSHOT=<file.png>: a while after start, past the splash period, the console
// is saved as a picture and the program ends (for the README's screenshot).
void scheduleScreenshot(TfrmInicial* console)
{
    const QString file = qEnvironmentVariable("KELVARIN_SCREENSHOT");
    if (file.isEmpty() || !console)
        return;
    QTimer::singleShot(6000, console, [console, file] {
        if (!console->grab().save(file))
            std::fprintf(stderr, "kelvarin: could not write %s\n", qPrintable(file));
        QCoreApplication::quit();
    });
}

} // namespace

int main(int argc, char** argv)
{
    // Qt's own event dispatcher instead of GLib's: GLib's removes a socket's poll entry by
    // walking its list, so dropping every agent at a list reload grew with the square of the
    // office. Set before the application object exists, which is when Qt chooses.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    KelvarinApplication app(argc, argv);
    // The console's screens are Portuguese; so are the standard buttons of its boxes.
    QtTranslation::installPortuguese();
    StartUpOptions options;
    if (!parseArguments(QCoreApplication::arguments(), options))
        return 2;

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
