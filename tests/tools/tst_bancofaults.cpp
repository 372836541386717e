// SPDX-License-Identifier: GPL-3.0-or-later
// kelvarin-banco when things go wrong under it: a full disk, a server killed mid-import, a database folder
// another user could change.

#include "core/CoreError.h"
#include "data/Database.h"
#include "data/PostgresEngine.h"
#include "support/PostgresServer.h"
#include "support/SideConnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Outcome
{
    int exitCode = -1;
    QString out;
    QString err;
};

const QString kTool = QStringLiteral(KELVARIN_BIN_DIR "/kelvarin-banco");
const QByteArray kHeader = "NOME,HOST,IP,MACADRESS\n";
// The user nobody: an owner that is neither the test's user nor root.
constexpr uid_t kOtherUid = 65534;

Outcome finish(QProcess& process, int timeoutMs = 60000)
{
    Outcome outcome;
    if (!process.waitForStarted(timeoutMs) || !process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        outcome.err = QStringLiteral("the process did not finish");
        return outcome;
    }
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

Outcome run(const QStringList& arguments)
{
    QProcess process;
    process.start(kTool, arguments);
    return finish(process);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TstBancoFaults : public QObject
{
    Q_OBJECT

private slots:
    void exportOntoAFullDiskKeepsTheOldFile();
    void serverKilledDuringAnImportIsToldWithItsReason();
    void serverKilledDuringASettingIsToldWithItsReason_data();
    void serverKilledDuringASettingIsToldWithItsReason();
    void initOnServerTellsWhoMayWriteCommands();
    void folderOfAnotherUserOrWritableByOthersIsRefused_data();
    void folderOfAnotherUserOrWritableByOthersIsRefused();
    void folderOfItsOwnUserIsUsed();
};

void TstBancoFaults::exportOntoAFullDiskKeepsTheOldFile()
{
    // A tmpfs of the test's own, filled up, in a mount namespace only the shell below sees.
    if (geteuid() != 0)
        QSKIP("mounting a tmpfs in a mount namespace of the test's own needs root");
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        QSKIP("unshare (util-linux) is not installed");
    QTemporaryDir dir;
    const QString folder = dir.filePath("Banco");
    QCOMPARE(run({ "--banco", folder, "init" }).exitCode, 0);
    const QString csv = dir.filePath("estacoes.csv");
    QVERIFY(writeFile(
        csv, kHeader + "SALA01,pc-sala01,10.0.0.1,00AA00000001\nSALA02,pc-sala02,10.0.0.2,00AA00000002\n"));
    QCOMPARE(run({ "--banco", folder, "import", csv }).exitCode, 0);
    const QString disk = dir.filePath("disco");
    QVERIFY(QDir().mkdir(disk));
    const QByteArray old = QByteArray("NOME,HOST,IP,MACADRESS\r\nANTIGA,pc-antiga,10.0.0.9,00AA00000009\r\n");

    // The old copy goes in first, then a filler takes every page left; what the tool says and leaves is
    // printed after it, from inside the namespace.
    const QString script = QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 97\n"
                                          "printf '%s' \"$2\" > \"$1/copia.csv\" || exit 98\n"
                                          "dd if=/dev/zero of=\"$1/enche\" bs=4k 2>/dev/null\n"
                                          "\"$3\" --banco \"$4\" export \"$1/copia.csv\"\n"
                                          "echo \"saida=$?\"\n"
                                          "cat \"$1/copia.csv\"\n");
    QProcess process;
    process.start(unshare,
        { "-m", "--propagation", "private", "/bin/sh", "-c", script, "sh", disk, QString::fromUtf8(old),
            kTool, folder });
    const Outcome outcome = finish(process);
    if (outcome.exitCode == 97)
        QSKIP("no tmpfs could be mounted here");
    QCOMPARE(outcome.exitCode, 0);
    QVERIFY2(outcome.out.contains("saida=1\n"), qPrintable(outcome.out + outcome.err));
    QVERIFY2(outcome.err.contains(QStringLiteral("não foi possível gravar %1/copia.csv").arg(disk)),
        qPrintable(outcome.err));
    QVERIFY2(!outcome.out.contains("estações ativas gravadas"), qPrintable(outcome.out));
    QVERIFY2(outcome.out.endsWith(QString::fromUtf8(old)), qPrintable(outcome.out));
}

void TstBancoFaults::serverKilledDuringAnImportIsToldWithItsReason()
{
    const QString reason = PostgresServer::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    // A server of this test's own: it is killed under the tool.
    PostgresServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    const QString connInfo = server.createDatabase();
    QVERIFY2(!connInfo.isEmpty(), qPrintable(server.error()));
    QTemporaryDir dir;
    const QString folder = dir.filePath("Banco");
    QCOMPARE(run({ "--banco", folder, "init", "--postgresql", connInfo }).exitCode, 0);
    const QString csv = dir.filePath("novas.csv");
    QVERIFY(writeFile(csv, kHeader + "NOVA01,pc-nova01,10.0.1.1,00AA00000001\n"));

    // The tool waits for the table a side connection holds; the server dies as a crash would meanwhile.
    Outcome outcome;
    {
        SideConnection holder(PostgresEngine::connectionFilePath(folder));
        QVERIFY(holder.isOpen());
        QCOMPARE(holder.exec("BEGIN"), QString());
        QCOMPARE(holder.exec("LOCK TABLE estacoes IN SHARE ROW EXCLUSIVE MODE"), QString());
        QProcess tool;
        tool.start(kTool, { "--banco", folder, "import", csv });
        QVERIFY(tool.waitForStarted(10000));
        QTest::qWait(400);
        QVERIFY2(server.stop(true), qPrintable(server.error()));
        outcome = finish(tool);
    }
    QCOMPARE(outcome.exitCode, 1);
    const QString prefix = QStringLiteral("kelvarin-banco: %1: ").arg(csv);
    QVERIFY2(outcome.err.contains(prefix), qPrintable(outcome.err));
    const QString told = outcome.err.mid(outcome.err.indexOf(prefix) + prefix.size());
    QVERIFY2(!told.startsWith(QStringLiteral(". ")), qPrintable(outcome.err));
    QVERIFY2(told.contains(QStringLiteral("Nada foi importado.")), qPrintable(outcome.err));
    // One message, the tool's own: no raw lines of the driver around it.
    QVERIFY2(outcome.err.count(QLatin1Char('\n')) == 1, qPrintable(outcome.err));
}

void TstBancoFaults::serverKilledDuringASettingIsToldWithItsReason_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::newRow("wake repeats") << QStringList { "repeticoes-wol", "3" };
    QTest::newRow("TLS port") << QStringList { "porta-tls", "2201" };
}

void TstBancoFaults::serverKilledDuringASettingIsToldWithItsReason()
{
    QFETCH(QStringList, command);
    const QString reason = PostgresServer::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    PostgresServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    const QString connInfo = server.createDatabase();
    QVERIFY2(!connInfo.isEmpty(), qPrintable(server.error()));
    QTemporaryDir dir;
    const QString folder = dir.filePath("Banco");
    QCOMPARE(run({ "--banco", folder, "init", "--postgresql", connInfo }).exitCode, 0);

    // The settings row is held by a side connection; the server dies as a crash would while the tool
    // waits for it.
    Outcome outcome;
    {
        SideConnection holder(PostgresEngine::connectionFilePath(folder));
        QVERIFY(holder.isOpen());
        QCOMPARE(holder.exec("BEGIN"), QString());
        QCOMPARE(holder.exec("LOCK TABLE config IN ACCESS EXCLUSIVE MODE"), QString());
        QProcess tool;
        tool.start(kTool, QStringList { "--banco", folder } + command);
        QVERIFY(tool.waitForStarted(10000));
        QTest::qWait(400);
        QVERIFY2(server.stop(true), qPrintable(server.error()));
        outcome = finish(tool);
    }
    QVERIFY2(outcome.exitCode == 1, qPrintable(outcome.err));
    // One line, the tool's own, with a reason after its name: no raw lines of the driver, never empty.
    QVERIFY2(outcome.err.startsWith(QStringLiteral("kelvarin-banco: ")), qPrintable(outcome.err));
    QVERIFY2(outcome.err.count(QLatin1Char('\n')) == 1, qPrintable(outcome.err));
    QVERIFY2(outcome.err.trimmed().size() > QStringLiteral("kelvarin-banco:").size() + 10,
        qPrintable(outcome.err));
}

void TstBancoFaults::initOnServerTellsWhoMayWriteCommands()
{
    const QString reason = PostgresServer::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    PostgresServer& server = PostgresServer::shared();
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QTemporaryDir dir;
    const QString folder = dir.filePath("Banco");
    const Outcome outcome = run({ "--banco", folder, "init", "--postgresql", server.createDatabase() });
    QCOMPARE(outcome.exitCode, 0);
    QVERIFY2(outcome.out.contains(QStringLiteral("membros do papel %1").arg(PostgresEngine::kConsolesRole)),
        qPrintable(outcome.out));
    QVERIFY2(outcome.out.contains(QStringLiteral("nenhum outro usuário tem direito sobre a tabela comandos")),
        qPrintable(outcome.out));
    QVERIFY2(outcome.out.contains(QStringLiteral("grant %1 to USUÁRIO;").arg(PostgresEngine::kConsolesRole)),
        qPrintable(outcome.out));
    // The role was made here (the test's user may make roles), so no statements for an administrator.
    QVERIFY2(!outcome.out.contains(QStringLiteral("create role")), qPrintable(outcome.out));
    SideConnection side(PostgresEngine::connectionFilePath(folder));
    QCOMPARE(side.scalar("select has_table_privilege('public', 'comandos', 'INSERT')").toBool(), false);
    QCOMPARE(side.scalar(QStringLiteral("select has_table_privilege('%1', 'comandos', 'INSERT')")
                             .arg(PostgresEngine::kConsolesRole))
                 .toBool(),
        true);
}

void TstBancoFaults::folderOfAnotherUserOrWritableByOthersIsRefused_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<QString>("problem");
    QTest::newRow("another user's, open to all") << 0777 << true << "pertence a outro usuário";
    QTest::newRow("another user's, private") << 0700 << true << "pertence a outro usuário";
    QTest::newRow("own, writable by all") << 0777 << false << "pode ser alterada por outros usuários";
    QTest::newRow("own, writable by the group") << 0770 << false << "pode ser alterada por outros usuários";
    QTest::newRow("own, sticky and writable by all")
        << 01777 << false << "pode ser alterada por outros usuários";
}

void TstBancoFaults::folderOfAnotherUserOrWritableByOthersIsRefused()
{
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(QString, problem);
    if (otherOwner && geteuid() != 0)
        QSKIP("giving a folder to another user needs root");
    QTemporaryDir dir;
    const QString folder = dir.filePath("Banco");
    QCOMPARE(run({ "--banco", folder, "init" }).exitCode, 0);
    const QByteArray path = QFile::encodeName(folder);
    QCOMPARE(::chmod(path.constData(), mode_t(mode)), 0);
    if (otherOwner)
        QCOMPARE(::chown(path.constData(), kOtherUid, kOtherUid), 0);

    // Every command that opens it refuses, the console's open as well, each saying how to mend it.
    for (const QStringList& command : { QStringList { "list" },
             QStringList { "export", dir.filePath("x.csv") }, QStringList { "senha-wol" } }) {
        const Outcome outcome = run(QStringList { "--banco", folder } + command);
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains(problem), qPrintable(outcome.err));
        QVERIFY2(outcome.err.contains(otherOwner ? QStringLiteral("chown ") : QStringLiteral("chmod go-w ")),
            qPrintable(outcome.err));
        QVERIFY2(outcome.out.isEmpty(), qPrintable(outcome.out));
    }
    QVERIFY(!QFileInfo::exists(dir.filePath("x.csv")));
    QString refused;
    try {
        Database::open(folder);
    } catch (const CoreError& error) {
        refused = error.text();
    }
    Database::close();
    QVERIFY2(refused.contains(problem), qPrintable(refused));
    // init on such a folder refuses too, rather than lay a register into it.
    QVERIFY(QFile::remove(Database::filePath(folder)));
    const Outcome init = run({ "--banco", folder, "init" });
    QCOMPARE(init.exitCode, 1);
    QVERIFY2(init.err.contains(problem), qPrintable(init.err));
    QVERIFY(!QFileInfo::exists(Database::filePath(folder)));
}

void TstBancoFaults::folderOfItsOwnUserIsUsed()
{
    // The second user runs the tool on its own folder: what it owns is trusted, as the test's own is.
    if (geteuid() != 0)
        QSKIP("running the tool as a second user needs root");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        QSKIP("setpriv (util-linux) is not installed");
    QTemporaryDir dir;
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString folder = dir.filePath("Banco");
    QVERIFY(QDir().mkdir(folder));
    QCOMPARE(::chown(QFile::encodeName(folder).constData(), kOtherUid, kOtherUid), 0);
    auto asOther = [&](const QStringList& arguments) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", folder);
        process.setProcessEnvironment(environment);
        process.start(setpriv,
            QStringList { QStringLiteral("--reuid=%1").arg(kOtherUid),
                QStringLiteral("--regid=%1").arg(kOtherUid), "--clear-groups", kTool, "--banco", folder }
                + arguments);
        return finish(process);
    };
    Outcome outcome = asOther({ "init" });
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.err));
    outcome = asOther({ "list" });
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.err));
    QVERIFY2(outcome.out.contains("Estações ativas: 0"), qPrintable(outcome.out));
    // And root, who owns every file anyway, trusts no one else's folder.
    outcome = run({ "--banco", folder, "list" });
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.contains("pertence a outro usuário"), qPrintable(outcome.err));
}

QTEST_GUILESS_MAIN(TstBancoFaults)
#include "tst_bancofaults.moc"
