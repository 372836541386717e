// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The console's command line, read before the application object exists: --help, --version and a
// wrong option end the process at once, so none of them opens a display, a window or a socket.

#include "service/ConsoleOptions.h"

#include <QString>
#include <QStringList>

class ConsoleArguments
{
public:
    enum class Outcome { Run, Help, Version, Error };
    // Exit status of a wrong command line, as the other programs use it.
    static constexpr int kBadUsage = 2;

    // arguments[0] is the program. Run: options() holds the values given. Help and Version:
    // message() is the text for standard output. Error: message() says what is wrong.
    Outcome parse(const QStringList& arguments);
    QString message() const { return m_message; }
    // The console's options with the command line's values filled in.
    const ConsoleOptions& options() const { return m_options; }

    // The text of --help, made from the table of options.
    static QString helpText();

    // argv as a list, decoded as the locale decodes it (no application object needed).
    static QStringList fromArgv(int argc, char** argv);

private:
    QString m_message;
    ConsoleOptions m_options;
};
