// SPDX-License-Identifier: GPL-3.0-or-later
// The helper that starts the real console for the tests: folders of its own for every process, and the
// program's output shown when it does not come up.

#include "support/ConsoleProcess.h"

#include <QFileInfo>
#include <QtTest>

namespace {

// A stand-in program that tells the three folders it was given on its standard output, says something
// on its standard error and then waits for its standard input to end (or ends at once with 3).
const QString kShell = QStringLiteral("/bin/sh");
const QString kTellFolders = QStringLiteral(
    "echo \"run=$XDG_RUNTIME_DIR tmp=$TMPDIR cache=$XDG_CACHE_HOME\"; echo 'a word on stderr' >&2; "
    "[ \"$1\" = wait ] && cat >/dev/null; exit 3");

QStringList told(ConsoleProcess& process)
{
    const QString line = process.readLine(10000);
    return line.split(QLatin1Char(' '));
}

} // namespace

class TstConsoleProcess : public QObject
{
    Q_OBJECT
private slots:
    void everyProcessGetsFoldersOfItsOwn();
    void outputIsShownWhenItDoesNotComeUp();
};

void TstConsoleProcess::everyProcessGetsFoldersOfItsOwn()
{
    ConsoleProcess first(kShell);
    ConsoleProcess second(kShell);
    QVERIFY(first.isValid() && second.isValid());
    QVERIFY(
        first.start({ QStringLiteral("-c"), kTellFolders, QStringLiteral("sh"), QStringLiteral("wait") }));
    QVERIFY(
        second.start({ QStringLiteral("-c"), kTellFolders, QStringLiteral("sh"), QStringLiteral("wait") }));
    const QStringList a = told(first);
    const QStringList b = told(second);
    QCOMPARE(a,
        (QStringList {
            "run=" + first.runtimeFolder(), "tmp=" + first.tempFolder(), "cache=" + first.cacheFolder() }));
    QCOMPARE(b.size(), 3);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(a[i] != b[i], qPrintable(a[i]));
    // None is the test's own, each is there, and the runtime folder is the user's alone.
    for (const QString& folder : { first.runtimeFolder(), first.tempFolder(), first.cacheFolder() }) {
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(folder != qEnvironmentVariable("XDG_RUNTIME_DIR"));
        QVERIFY(folder != qEnvironmentVariable("TMPDIR"));
    }
    QCOMPARE(QFileInfo(first.runtimeFolder()).permissions() & 0x0077, QFileDevice::Permissions());

    // A second copy of the same user shares them when asked to.
    ConsoleProcess later(kShell);
    later.shareFoldersWith(first);
    QVERIFY(later.start({ QStringLiteral("-c"), kTellFolders }));
    QCOMPARE(told(later), a);
    QVERIFY(later.waitForEnd(10000));
    QCOMPARE(later.process().exitCode(), 3);
    QVERIFY(!later.succeeded());
}

void TstConsoleProcess::outputIsShownWhenItDoesNotComeUp()
{
    ConsoleProcess process(kShell);
    QVERIFY(process.start({ QStringLiteral("-c"), kTellFolders }));
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(
            QStringLiteral("^/bin/sh never listening \\(it ended\\)\\n--- standard output "
                           "---\\nrun=[^\\n]*\\n+--- standard error ---\\na word on stderr\\n")));
    QVERIFY(!process.waitUntil([] { return false; }, 10000, QStringLiteral("never listening")));
    QCOMPARE(process.standardError(), QByteArray("a word on stderr\n"));
}

QTEST_GUILESS_MAIN(TstConsoleProcess)
#include "tst_consoleprocess.moc"
