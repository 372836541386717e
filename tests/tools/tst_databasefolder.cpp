// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/Database.h"
#include "support/ConsoleProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Outcome
{
    int exitCode = -1;
    QString out;
    QString err;
};

Outcome runToEnd(QProcess& process, const QString& program, const QStringList& arguments)
{
    Outcome outcome;
    process.start(program, arguments);
    if (!process.waitForStarted(30000) || !process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        outcome.err = program + QStringLiteral(" did not finish");
        return outcome;
    }
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

// The files a running process holds open, by the targets of its descriptors.
QStringList openFiles(qint64 pid)
{
    QStringList files;
    const QString fdFolder = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fdFolder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        files.append(QFile::symLinkTarget(fdFolder + QLatin1Char('/') + fd));
    return files;
}

QString withSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

// Which folder the real kelvarin-banco and kelvarin use when the command line names none: copies of
// both programs in a folder of their own, with the per-user data folder and the environment set
// per case.
class TstDatabaseFolder : public QObject
{
    Q_OBJECT

private slots:
    void toolAndConsoleUseTheFolderTheRuleNames_data();
    void toolAndConsoleUseTheFolderTheRuleNames();
};

void TstDatabaseFolder::toolAndConsoleUseTheFolderTheRuleNames_data()
{
    // Folders are relative to the case's temporary folder; "" leaves a variable unset.
    QTest::addColumn<bool>("besideExists");
    QTest::addColumn<QString>("xdgDataHome");
    QTest::addColumn<QString>("named");
    QTest::addColumn<QStringList>("toolOptions");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no Banco/ beside: the per-user data folder")
        << false << "data"
        << "" << QStringList() << "data/kelvarin/Banco/";
    QTest::newRow("no XDG_DATA_HOME: under the home folder")
        << false << ""
        << "" << QStringList() << "home/.local/share/kelvarin/Banco/";
    QTest::newRow("Banco/ beside exists: beside") << true << "data"
                                                  << "" << QStringList() << "app/Banco/";
    QTest::newRow("KELVARIN_BANCO before Banco/ beside") << true << "data"
                                                         << "outra/Banco" << QStringList() << "outra/Banco/";
    QTest::newRow("--banco before KELVARIN_BANCO")
        << true << "data"
        << "outra/Banco" << QStringList { "--banco", "linha/Banco" } << "linha/Banco/";
}

void TstDatabaseFolder::toolAndConsoleUseTheFolderTheRuleNames()
{
    QFETCH(bool, besideExists);
    QFETCH(QString, xdgDataHome);
    QFETCH(QString, named);
    QFETCH(QStringList, toolOptions);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path() + QLatin1Char('/');
    QVERIFY(QDir().mkpath(root + QStringLiteral("app")));
    QVERIFY(QDir().mkpath(root + QStringLiteral("home")));
    if (besideExists)
        QVERIFY(QDir().mkpath(root + QStringLiteral("app/Banco")));
    const QString tool = root + QStringLiteral("app/kelvarin-banco");
    const QString console = root + QStringLiteral("app/kelvarin-pasta");
    QVERIFY(QFile::copy(QStringLiteral(KELVARIN_BIN_DIR "/kelvarin-banco"), tool));
    QVERIFY(QFile::copy(QStringLiteral(KELVARIN_BIN_DIR "/kelvarin"), console));

    // The tool and the console alike get runtime, temporary and cache folders of their own.
    ConsoleProcess running(console);
    QVERIFY(running.isValid());
    QProcessEnvironment environment = running.environment();
    environment.insert(QStringLiteral("HOME"), root + QStringLiteral("home"));
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.remove(QString::fromLatin1(Database::kFolderVariable));
    if (!xdgDataHome.isEmpty())
        environment.insert(QStringLiteral("XDG_DATA_HOME"), root + xdgDataHome);
    if (!named.isEmpty())
        environment.insert(QString::fromLatin1(Database::kFolderVariable), root + named);
    QStringList arguments;
    for (const QString& option : toolOptions)
        arguments.append(option.startsWith(QLatin1String("--")) ? option : root + option);
    arguments.append(QStringLiteral("init"));

    QProcess banco;
    banco.setProcessEnvironment(environment);
    const Outcome init = runToEnd(banco, tool, arguments);
    QVERIFY2(init.exitCode == 0, qPrintable(init.err));
    const QString folder = root + expected;
    QVERIFY2(withSlash(init.out.section(QLatin1Char('\n'), 0, 0))
            == QStringLiteral("Pasta do banco de dados: ") + folder,
        qPrintable(init.out));
    const QString file = Database::filePath(folder);
    QVERIFY2(QFileInfo(file).isFile(), qPrintable(init.out));

    // No database anywhere else the rule could have picked.
    for (const QString& other : { QStringLiteral("app/Banco/"), QStringLiteral("data/kelvarin/Banco/"),
             QStringLiteral("home/.local/share/kelvarin/Banco/"), QStringLiteral("outra/Banco/"),
             QStringLiteral("linha/Banco/") }) {
        if (other != expected)
            QVERIFY2(!QFileInfo::exists(Database::filePath(root + other)), qPrintable(other));
    }

    // The console, started with no folder named, holds that very file open.
    if (!toolOptions.isEmpty())
        return; // --banco is the tool's own
    running.environment() = environment;
    QVERIFY(running.start({ QStringLiteral("--agent-port"), QStringLiteral("0") }));
    const QString canonical = QFileInfo(file).canonicalFilePath();
    QVERIFY(running.waitUntil([&] { return openFiles(running.pid()).contains(canonical); }, 15000,
        QStringLiteral("did not open ") + canonical));
}

QTEST_GUILESS_MAIN(TstDatabaseFolder)
#include "tst_databasefolder.moc"
