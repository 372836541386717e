// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ConsoleProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

// Each folder under the root and the variable that names it.
const struct
{
    const char* variable;
    const char* folder;
} kFolders[] = { { "XDG_RUNTIME_DIR", "run" }, { "TMPDIR", "tmp" }, { "XDG_CACHE_HOME", "cache" } };

QString folderOf(const QProcessEnvironment& environment, const char* variable)
{
    return environment.value(QString::fromLatin1(variable));
}

} // namespace

ConsoleProcess::ConsoleProcess(const QString& program)
    : m_folders(std::make_shared<QTemporaryDir>())
    , m_program(program)
    , m_environment(QProcessEnvironment::systemEnvironment())
{
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A picture of the test's own run is asked for by the test that wants one.
    m_environment.remove(QStringLiteral("KELVARIN_SCREENSHOT"));
    if (m_folders->isValid() && !makePrivate(m_environment, m_folders->path()))
        m_folders->remove();
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] { collect(); });
    QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process, [this] { collect(); });
}

ConsoleProcess::~ConsoleProcess()
{
    // What it said is what explains a failed test that ran it.
    if (QTest::currentTestFailed() && (!m_out.isEmpty() || !m_err.isEmpty() || isRunning()))
        printOutput(QStringLiteral("at the end of a failed test"));
    stop();
    for (const auto& [variable, value] : m_ownValues) {
        if (value.isNull())
            qunsetenv(variable.constData());
        else
            qputenv(variable.constData(), value);
    }
}

void ConsoleProcess::useFoldersInThisProcess()
{
    for (const auto& entry : kFolders) {
        if (m_ownValues.size() < int(std::size(kFolders)))
            m_ownValues.append({ QByteArray(entry.variable), qgetenv(entry.variable) });
        qputenv(entry.variable, QFile::encodeName(folderOf(m_environment, entry.variable)));
    }
}

QString ConsoleProcess::consoleProgram()
{
    return QStringLiteral(KELVARIN_BIN_DIR "/kelvarin");
}

QString ConsoleProcess::bancoProgram()
{
    return QStringLiteral(KELVARIN_BIN_DIR "/kelvarin-banco");
}

QString ConsoleProcess::runtimeFolder() const
{
    return folderOf(m_environment, "XDG_RUNTIME_DIR");
}

QString ConsoleProcess::tempFolder() const
{
    return folderOf(m_environment, "TMPDIR");
}

QString ConsoleProcess::cacheFolder() const
{
    return folderOf(m_environment, "XDG_CACHE_HOME");
}

void ConsoleProcess::shareFoldersWith(const ConsoleProcess& other)
{
    m_folders = other.m_folders;
    for (const auto& entry : kFolders)
        m_environment.insert(
            QString::fromLatin1(entry.variable), folderOf(other.m_environment, entry.variable));
}

bool ConsoleProcess::makePrivate(QProcessEnvironment& environment, const QString& root)
{
    for (const auto& entry : kFolders) {
        const QString path = QDir(root).filePath(QString::fromLatin1(entry.folder));
        // The runtime folder must be the user's alone, or programs refuse it.
        if (!QDir().mkpath(path)
            || !QFile::setPermissions(
                path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            return false;
        environment.insert(QString::fromLatin1(entry.variable), path);
    }
    return true;
}

bool ConsoleProcess::start(const QStringList& arguments)
{
    if (!isValid()) {
        qWarning("%s: no private folders could be made", qPrintable(m_program));
        return false;
    }
    m_out.clear();
    m_err.clear();
    m_lineAt = 0;
    m_process.setProcessEnvironment(m_environment);
    // Every closed port of a loopback address answers a probe with a reset: a console of a test that
    // did not ask for probing keeps its rows as they were.
    QStringList given = arguments;
    if (QFileInfo(m_program).fileName() == QFileInfo(consoleProgram()).fileName())
        given.prepend(QStringLiteral("--sem-sondagem"));
    m_process.start(m_program, given);
    if (m_process.waitForStarted(10000))
        return true;
    printOutput(QStringLiteral("did not start: ") + m_process.errorString());
    return false;
}

void ConsoleProcess::collect()
{
    m_out += m_process.readAllStandardOutput();
    m_err += m_process.readAllStandardError();
}

bool ConsoleProcess::waitUntil(const std::function<bool()>& up, int timeoutMs, const QString& what)
{
    const bool held = QTest::qWaitFor(
        [&] {
            collect();
            return up() || m_process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    collect();
    if (held && up())
        return true;
    printOutput((what.isEmpty() ? QStringLiteral("did not come up") : what)
        + (m_process.state() == QProcess::NotRunning ? QStringLiteral(" (it ended)")
                                                     : QStringLiteral(" within %1 ms").arg(timeoutMs)));
    return false;
}

bool ConsoleProcess::waitForOutput(const QByteArray& text, int timeoutMs)
{
    return waitUntil([&] { return m_out.contains(text) || m_err.contains(text); }, timeoutMs,
        QStringLiteral("wrote no \"%1\"").arg(QString::fromUtf8(text)));
}

bool ConsoleProcess::waitForEnd(int timeoutMs)
{
    if (QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs)) {
        collect();
        return true;
    }
    printOutput(QStringLiteral("still running after %1 ms").arg(timeoutMs));
    return false;
}

bool ConsoleProcess::succeeded() const
{
    return m_process.state() == QProcess::NotRunning && m_process.exitStatus() == QProcess::NormalExit
        && m_process.exitCode() == 0;
}

QByteArray ConsoleProcess::standardOutput()
{
    collect();
    return m_out;
}

QByteArray ConsoleProcess::standardError()
{
    collect();
    return m_err;
}

QByteArray ConsoleProcess::output()
{
    collect();
    return m_out + m_err;
}

QString ConsoleProcess::readLine(int timeoutMs)
{
    qsizetype end = -1;
    const bool got = QTest::qWaitFor(
        [&] {
            collect();
            end = m_out.indexOf('\n', m_lineAt);
            return end >= 0 || m_process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    if (!got || end < 0) {
        printOutput(QStringLiteral("gave no line"));
        return QString();
    }
    const QString line = QString::fromUtf8(m_out.mid(m_lineAt, end - m_lineAt)).trimmed();
    m_lineAt = end + 1;
    return line;
}

void ConsoleProcess::printOutput(const QString& why)
{
    collect();
    qWarning().noquote() << QStringLiteral(
        "%1 %2\n--- standard output ---\n%3\n--- standard error ---\n%4\n---")
                                .arg(m_program, why, QString::fromLocal8Bit(m_out),
                                    QString::fromLocal8Bit(m_err));
}

void ConsoleProcess::writeLine(const QByteArray& line)
{
    m_process.write(line + '\n');
    m_process.waitForBytesWritten(5000);
}

void ConsoleProcess::stop(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(timeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(timeoutMs);
    }
    collect();
}
