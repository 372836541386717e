// SPDX-License-Identifier: GPL-3.0-or-later
// The restart and shut-down commands: split without a shell, dry run, nothing configured, real start.

#include "agent/CommandRunner.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Command = AgentCommandRecognizer::Command;

struct Started
{
    QString program;
    QStringList arguments;
};

CommandRunner::Starter recorder(QList<Started>* started, bool result = true)
{
    return [started, result](const QString& program, const QStringList& arguments) {
        started->append({ program, arguments });
        return result;
    };
}

} // namespace

class TstCommandRunner : public QObject
{
    Q_OBJECT

private slots:
    void splitting_data();
    void splitting();
    void eachCommandRunsItsOwnProgram();
    void dryRunStartsNothing();
    void emptyCommandIsIgnored();
    void capMacIsNoProgram();
    void failedStartIsReported();
    void oneProgramAMinute();
    void realProgramRunsWithoutShell();
};

void TstCommandRunner::splitting_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("default") << "systemctl reboot"
                             << "systemctl" << QStringList { "reboot" };
    QTest::newRow("windows style") << "shutdown /r /t 0"
                                   << "shutdown" << QStringList { "/r", "/t", "0" };
    QTest::newRow("quoted program and argument") << "\"/opt/my tools/restart\" --now \"a b\""
                                                 << "/opt/my tools/restart" << QStringList { "--now", "a b" };
    QTest::newRow("shell characters are plain text")
        << "touch /tmp/x; reboot $(id) | cat"
        << "touch" << QStringList { "/tmp/x;", "reboot", "$(id)", "|", "cat" };
    QTest::newRow("extra blanks") << "  systemctl   reboot  "
                                  << "systemctl" << QStringList { "reboot" };
}

void TstCommandRunner::splitting()
{
    QFETCH(QString, command);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QList<Started> started;
    CommandRunner runner(command, QString(), false, recorder(&started));
    QVERIFY(runner.run(Command::Reiniciar));
    QCOMPARE(started.size(), 1);
    QCOMPARE(started.first().program, program);
    QCOMPARE(started.first().arguments, arguments);
}

void TstCommandRunner::eachCommandRunsItsOwnProgram()
{
    QList<Started> started;
    qint64 now = 0;
    CommandRunner runner(
        "systemctl reboot", "systemctl poweroff", false, recorder(&started), [&now] { return now; });
    QVERIFY(runner.run(Command::Desligar));
    now += PowerCommandGate::kQuietMs;
    QVERIFY(runner.run(Command::Reiniciar));
    QCOMPARE(started.size(), 2);
    QCOMPARE(started.at(0).arguments, QStringList { "poweroff" });
    QCOMPARE(started.at(1).arguments, QStringList { "reboot" });
}

void TstCommandRunner::dryRunStartsNothing()
{
    QList<Started> started;
    CommandRunner runner("systemctl reboot", "systemctl poweroff", true, recorder(&started));
    QVERIFY(runner.isDryRun());
    QVERIFY(runner.run(Command::Reiniciar));
    QVERIFY(runner.run(Command::Desligar));
    QVERIFY(started.isEmpty());
    QCOMPARE(runner.commandLine(Command::Reiniciar), (QStringList { "systemctl", "reboot" }));
}

void TstCommandRunner::emptyCommandIsIgnored()
{
    QList<Started> started;
    CommandRunner runner(QString(), "   ", false, recorder(&started));
    QVERIFY(!runner.run(Command::Reiniciar));
    QVERIFY(!runner.run(Command::Desligar));
    QVERIFY(started.isEmpty());
}

void TstCommandRunner::capMacIsNoProgram()
{
    QList<Started> started;
    CommandRunner runner("a", "b", false, recorder(&started));
    QVERIFY(!runner.run(Command::CapMac));
    QVERIFY(runner.commandLine(Command::CapMac).isEmpty());
    QVERIFY(started.isEmpty());
}

void TstCommandRunner::failedStartIsReported()
{
    QTemporaryDir dir;
    CommandRunner runner(dir.filePath("no-such-program") + " --x", QString(), false);
    QVERIFY(!runner.run(Command::Reiniciar));
}

void TstCommandRunner::oneProgramAMinute()
{
    QList<Started> started;
    qint64 now = 5000;
    CommandRunner runner(
        "systemctl reboot", "systemctl poweroff", false, recorder(&started), [&now] { return now; });
    QVERIFY(runner.run(Command::Reiniciar));
    for (int i = 0; i < 2000; ++i)
        QVERIFY(!runner.run(i % 2 ? Command::Reiniciar : Command::Desligar));
    now += PowerCommandGate::kQuietMs - 1;
    QVERIFY(!runner.run(Command::Desligar));
    QCOMPARE(started.size(), 1);
    now += 1;
    QVERIFY(runner.run(Command::Desligar));
    QCOMPARE(started.size(), 2);

    // A program that could not be started is nothing under way: the next one is tried.
    QList<Started> failed;
    CommandRunner failing("a", "b", false, recorder(&failed, false), [&now] { return now; });
    QVERIFY(!failing.run(Command::Reiniciar));
    QVERIFY(!failing.run(Command::Reiniciar));
    QCOMPARE(failed.size(), 2);
}

void TstCommandRunner::realProgramRunsWithoutShell()
{
#ifdef Q_OS_WIN
    QSKIP("uses touch");
#else
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Through a shell this would make the files "a" and "b"; run directly, touch gets the
    // argument "<dir>/a;touch" and makes a file of that name.
    const QString a = dir.filePath("a");
    const QString b = dir.filePath("b");
    CommandRunner runner(QStringLiteral("touch %1;touch %2").arg(a, b), QString(), false);
    QVERIFY(runner.run(Command::Reiniciar));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(a + ";touch"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(b), 10000);
    QVERIFY(!QFileInfo::exists(a));
#endif
}

QTEST_GUILESS_MAIN(TstCommandRunner)
#include "tst_commandrunner.moc"
