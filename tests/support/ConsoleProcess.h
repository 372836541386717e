// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real console (or kelvarin-banco reaching one) as a process of the test's own. It gets runtime,
// temporary and cache folders made for it alone, so no other console of the same user on the machine
// (whose single-instance guard lives in the user's runtime folder) can capture it, and no copy of it is
// handed to one. Its standard output and error are collected, and printed when it does not come up.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

class ConsoleProcess
{
public:
    static constexpr int kComeUpMs = 60000;

    // program: what start() runs; the console built beside the tests unless given.
    explicit ConsoleProcess(const QString& program = consoleProgram());
    // Ends the process (terminated, then killed) when it still runs; prints its output when the
    // running test has failed.
    ~ConsoleProcess();
    ConsoleProcess(const ConsoleProcess&) = delete;
    ConsoleProcess& operator=(const ConsoleProcess&) = delete;

    static QString consoleProgram();
    static QString bancoProgram();

    // The folders could be made.
    bool isValid() const { return m_folders->isValid(); }
    QString runtimeFolder() const;
    QString tempFolder() const;
    QString cacheFolder() const;
    // Gives this process the other one's folders: a second copy started by the same user, as the
    // single-instance tests need.
    void shareFoldersWith(const ConsoleProcess& other);
    // Points the test process itself at the folders until this object goes, for a test that plays
    // a copy of the console in-process (a guard of its own) or looks where the copy keeps its files.
    void useFoldersInThisProcess();

    // The environment start() gives: the test's own, without a display, with the three folders.
    // Change it before start().
    QProcessEnvironment& environment() { return m_environment; }
    // Makes the three folders under root and points environment at them, for a console started some
    // other way (through unshare, say). False when one could not be made.
    static bool makePrivate(QProcessEnvironment& environment, const QString& root);

    void setProgram(const QString& program) { m_program = program; }
    QString program() const { return m_program; }
    // Starts the program with arguments; false, with its output printed, when it does not start.
    bool start(const QStringList& arguments);
    // Runs the event loop until up() holds. False, with the program's standard output and error
    // printed, when it ended first or timeoutMs passed.
    bool waitUntil(const std::function<bool()>& up, int timeoutMs = kComeUpMs, const QString& what = {});
    // Until text is in its standard output or error.
    bool waitForOutput(const QByteArray& text, int timeoutMs = kComeUpMs);
    // Until it ends by itself; false (output printed) when it is still running after timeoutMs.
    bool waitForEnd(int timeoutMs = kComeUpMs);
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // It ended by itself with status 0.
    bool succeeded() const;

    // Everything it wrote so far.
    QByteArray standardOutput();
    QByteArray standardError();
    // Both, standard output first.
    QByteArray output();
    // The next whole line of its standard output (without its end), waiting up to timeoutMs; an
    // empty QString, with the output printed, when none came.
    QString readLine(int timeoutMs);
    // Prints both channels as they are now, saying why.
    void printOutput(const QString& why);

    // Writes a line to its standard input.
    void writeLine(const QByteArray& line);
    // Terminates it (killed if it does not end in timeoutMs) and waits.
    void stop(int timeoutMs = 5000);
    QProcess& process() { return m_process; }
    qint64 pid() const { return m_process.processId(); }

private:
    void collect();

    std::shared_ptr<QTemporaryDir> m_folders;
    QString m_program;
    QProcessEnvironment m_environment;
    QByteArray m_out;
    QByteArray m_err;
    qsizetype m_lineAt = 0;
    // The test process's own values, given back at the end; a null value was unset.
    QList<QPair<QByteArray, QByteArray>> m_ownValues;
    // Last, so it goes first: nothing it still reports can reach the buffers after they are gone.
    QProcess m_process;
};
