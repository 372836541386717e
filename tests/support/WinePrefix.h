// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A Wine prefix of the test's own in a temporary folder, headless (WINEDEBUG=-all, no display), for
// running the Windows agent and its installer: the programs it runs get its environment.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class WinePrefix
{
public:
    // The Windows agent and its MSI as the build made them (empty when it made none).
    static QString agentExe();
    static QString agentMsi();
    // Empty when Wine and the agent are there; otherwise why the Windows tests cannot run.
    static QString missing();

    WinePrefix();
    // One that exists already (a child process of the test going on with its parent's prefix).
    explicit WinePrefix(const QString& existingPath);
    // Ends every Wine process of the prefix (wineserver -k).
    ~WinePrefix();
    // Makes the prefix (Wine's first start), within timeoutMs; false with error() otherwise.
    bool boot(int timeoutMs = 180000);
    QString error() const { return m_error; }
    QString path() const { return m_path; }
    QProcessEnvironment environment() const;
    // Runs wine with arguments to its end; its exit code, -1 when it did not end in time.
    int run(const QStringList& arguments, QByteArray* output = nullptr, int timeoutMs = 120000);
    // Ends the prefix's wineserver and everything in it, and waits for it.
    void shutDown();
    // The file at a Windows path of the prefix's drive C: ("ProgramData/Kelvarin/x").
    QString driveC(const QString& relative) const;
    // The Windows name of a file of this machine (Z:\...).
    static QString windowsPath(const QString& unixPath);

private:
    QTemporaryDir m_dir;
    QString m_path;
    QString m_error;
};
