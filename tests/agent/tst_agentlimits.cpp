// SPDX-License-Identifier: GPL-3.0-or-later
// The real kelvarin-agent's own limits: a flood of restarts starts the program once, a configuration file
// somebody else could have changed is refused before anything in it is used, a giant command is refused.

#include "agent/AgentSettings.h"
#include "agent/common/AgentConfig.h"
#include "support/AgentProcess.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 20000;

QStringList fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TstAgentLimits : public QObject
{
    Q_OBJECT

private:
    QString writeConfig(const QByteArray& text, mode_t mode, uid_t owner = 0)
    {
        const QString path = m_dir.filePath(QStringLiteral("agent-%1.conf").arg(++m_files));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        file.write(text);
        file.close();
        ::chmod(QFile::encodeName(path).constData(), mode);
        if (owner != 0 && ::chown(QFile::encodeName(path).constData(), owner, gid_t(-1)) != 0)
            qFatal("cannot chown %s", qPrintable(path));
        return path;
    }

    QTemporaryDir m_dir;
    int m_files = 0;

private slots:
    void initTestCase();
    void restartFloodRunsTheProgramOnce();
    void configOfOthersIsRefused_data();
    void configOfOthersIsRefused();
    void openConfigStopsTheAgent();
    void giantCommandIsRefusedUnlogged();
};

void TstAgentLimits::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Searched by other users' processes only through the second uid's cases; the folder
    // itself must let them reach nothing of ours.
    QVERIFY(QFile::setPermissions(m_dir.path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ExeOther));
}

void TstAgentLimits::restartFloodRunsTheProgramOnce()
{
    QTcpServer console;
    QVERIFY(console.listen(QHostAddress::LocalHost, 0));
    const QString ran = m_dir.filePath(QStringLiteral("ran"));
    // A real program that leaves a line for every time it is started.
    AgentProcess agent(QStringLiteral("127.0.51.1"), console.serverPort(),
        { QStringLiteral("--reboot-command"), QStringLiteral("/bin/sh -c \"echo x >> %1\"").arg(ran),
            QStringLiteral("--poweroff-command"), QStringLiteral("/bin/sh -c \"echo y >> %1\"").arg(ran) },
        false);
    QVERIFY(agent.start());
    QVERIFY(console.waitForNewConnection(kWaitMs));
    QTcpSocket* link = console.nextPendingConnection();
    QByteArray flood;
    for (int i = 0; i < 2000; ++i)
        flood += i % 3 ? "REINICIAR" : "DESLIGAR";
    // The MAC request last: its reply says every command before it was seen.
    link->write(flood + "CAPMAC");
    QVERIFY(QTest::qWaitFor(
        [link] { return link->bytesAvailable() > 0 || link->waitForReadyRead(10); }, kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(fileLines(ran).size(), 1, kWaitMs);
    QVERIFY(agent.waitForLog(QStringLiteral("ignored, a restart or shut-down is already under way")));
    QCOMPARE(agent.count(QStringLiteral("running: /bin/sh")), 1);
    // The first one ignored says so; the other 1,998 add nothing to the log.
    QCOMPARE(agent.count(QStringLiteral("ignored, a restart or shut-down is already under way")), 1);
    QVERIFY2(agent.log().size() < 8192, qPrintable(agent.log()));
    QTest::qWait(300);
    QCOMPARE(fileLines(ran), QStringList { QStringLiteral("y") });
}

void TstAgentLimits::configOfOthersIsRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<QString>("refusal"); // empty: accepted
    const QByteArray command = "server=127.0.0.1\nreboot_command=/usr/local/bin/limpa\n";
    const QByteArray token = "server=127.0.0.1\ntoken=abcdefghijklmnopqrstuvwxyz012345\n";
    QTest::newRow("0644 of root") << command << 0644 << false << QString();
    QTest::newRow("0600 of root with a token") << token << 0600 << false << QString();
    QTest::newRow("0666 setting a command") << command << 0666 << false << "can be changed by other users";
    QTest::newRow("0664") << command << 0664 << false << "can be changed by other users";
    QTest::newRow("0646") << command << 0646 << false << "can be changed by other users";
    QTest::newRow("of another user, 0644") << command << 0644 << true << "belongs to user";
    QTest::newRow("of another user, 0600, with a token") << token << 0600 << true << "belongs to user";
    QTest::newRow("of another user, 0400, no keys at all")
        << QByteArray("server=127.0.0.1\n") << 0400 << true << "belongs to user";
}

void TstAgentLimits::configOfOthersIsRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(QString, refusal);
    uid_t other = 0;
    if (otherOwner) {
        if (::geteuid() != 0)
            QSKIP("giving a file to another user needs root; this test runs as another user");
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody)
            QSKIP("no user 'nobody' to own the file");
        other = nobody->pw_uid;
    }
    const QString path = writeConfig(text, mode_t(mode), other);
    AgentSettings settings;
    const AgentSettings::Outcome outcome = settings.parse({ "kelvarin-agent", "--config", path });
    if (refusal.isEmpty()) {
        QCOMPARE(outcome, AgentSettings::Outcome::Run);
        return;
    }
    QCOMPARE(outcome, AgentSettings::Outcome::Error);
    QVERIFY2(settings.message().contains(refusal), qPrintable(settings.message()));
    QVERIFY(settings.message().contains(path));
    QVERIFY(settings.token().isEmpty());
    QCOMPARE(settings.rebootCommand(), AgentSettings::defaultRebootCommand());
}

void TstAgentLimits::openConfigStopsTheAgent()
{
    const QString path = writeConfig("server=127.0.0.1\nreboot_command=/bin/touch /tmp/x\n", 0666);
    QProcess process;
    process.start(AgentProcess::program(), { QStringLiteral("--config"), path, QStringLiteral("--dry-run") });
    QVERIFY(process.waitForFinished(kWaitMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardError().contains("can be changed by other users"));
}

void TstAgentLimits::giantCommandIsRefusedUnlogged()
{
    const QByteArray huge = "/bin/echo " + QByteArray(64 * 1024, 'a');
    const QString path = writeConfig("server=127.0.0.1\nreboot_command=" + huge + "\n", 0600);
    QProcess process;
    process.start(AgentProcess::program(), { QStringLiteral("--config"), path, QStringLiteral("--dry-run") });
    QVERIFY(process.waitForFinished(kWaitMs));
    QCOMPARE(process.exitCode(), 2);
    const QByteArray said = process.readAllStandardError();
    QVERIFY2(said.contains("more than the 4096"), said.left(300).constData());
    QVERIFY(said.size() < 2048);
    // A file far bigger than any configuration is not read at all.
    const QString giant
        = writeConfig("server=127.0.0.1\nreboot_command=" + QByteArray(10 * 1024 * 1024, 'a') + "\n", 0600);
    process.start(AgentProcess::program(), { QStringLiteral("--config"), giant });
    QVERIFY(process.waitForFinished(kWaitMs));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardError().size() < 2048);
    // At the limit it is taken.
    AgentConfig::PlatformDefaults defaults;
    AgentConfig atLimit(defaults);
    const std::string command(AgentConfig::kMaxCommandBytes, 'a');
    QCOMPARE(atLimit.parse({ "a", "--server", "h", "--reboot-command", command }), AgentConfig::Outcome::Run);
}

QTEST_GUILESS_MAIN(TstAgentLimits)
#include "tst_agentlimits.moc"
