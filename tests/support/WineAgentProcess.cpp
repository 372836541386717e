// SPDX-License-Identifier: GPL-3.0-or-later
#include "WineAgentProcess.h"

#include "WinePrefix.h"

#include <QTest>

WineAgentProcess::WineAgentProcess(WinePrefix& prefix, const QStringList& arguments, QObject* parent)
    : QObject(parent)
    , m_prefix(prefix)
    , m_arguments(arguments)
{
    connect(&m_process, &QProcess::readyReadStandardError, this,
        [this] { m_stderr += m_process.readAllStandardError(); });
    connect(&m_process, &QProcess::readyReadStandardOutput, this,
        [this] { m_stderr += m_process.readAllStandardOutput(); });
}

WineAgentProcess::~WineAgentProcess()
{
    if (QTest::currentTestFailed())
        qInfo("log of the Windows agent %s:\n%s", qPrintable(m_arguments.join(QLatin1Char(' '))),
            qPrintable(log().right(6000)));
    stop();
}

bool WineAgentProcess::start()
{
    m_process.setProcessEnvironment(m_prefix.environment());
    m_process.start(QStringLiteral("wine"), QStringList { WinePrefix::agentExe() } + m_arguments);
    return m_process.waitForStarted(10000);
}

void WineAgentProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The wine loader in front goes; the Windows process behind it goes with the wineserver,
    // which each test's end takes down.
    m_process.kill();
    m_process.waitForFinished(10000);
}

int WineAgentProcess::waitForExit(int timeoutMs)
{
    if (!QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs))
        return -1;
    m_stderr += m_process.readAllStandardError() + m_process.readAllStandardOutput();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

int WineAgentProcess::count(const QString& text) const
{
    return int(log().count(text));
}

bool WineAgentProcess::waitForCount(const QString& text, int times, int timeoutMs)
{
    return QTest::qWaitFor([&] { return count(text) >= times; }, timeoutMs);
}
