// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs a program in a private network namespace of its own: loopback only, up, with the limited broadcast
// routed to it.

#include <QByteArray>
#include <QString>
#include <QStringList>

class NetNamespace
{
public:
    struct Result
    {
        bool ran = false; // false: no namespace could be made here, skipReason says why
        QString skipReason;
        int exitCode = -1; // the program's exit code when it ran to its end
        bool timedOut = false;
        QByteArray output; // the program's standard output
        QByteArray errors; // the program's standard error
    };

    // Tells a test binary started by runSelf which child mode it is in.
    static constexpr const char* kChildModeVariable = "KELVARIN_NETNS_CHILD";

    // Empty when this process can make namespaces; otherwise the reason it cannot.
    static QString unavailableReason();

    // Runs program with arguments in a fresh namespace and waits for it to end.
    static Result run(const QString& program, const QStringList& arguments, int timeoutMs = 60000);

    // Runs this test binary again in a fresh namespace, with childMode in kChildModeVariable.
    // The child sees the mode through childMode() (check it in initTestCase) and exits with its verdict.
    static Result runSelf(const QString& childMode, const QStringList& arguments = {}, int timeoutMs = 60000);

    // The mode runSelf started this process in; empty in an ordinary run.
    static QString childMode();

    // Whether this process is in a namespace of its own whose only interfaces are loopback.
    // A child checks this before it sends anything that must never reach a real network.
    static bool insidePrivateNamespace();

    // Ends a child run at once with its verdict, without running the rest of the test.
    [[noreturn]] static void exitChild(int exitCode);
};
