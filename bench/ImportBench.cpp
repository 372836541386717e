// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImportBench.h"

#include "BenchClock.h"
#include "ResultTable.h"
#include "data/Database.h"

#include <QByteArray>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

struct Run
{
    bool ok = false;
    double ms = 0;
    long peakKb = 0;
};

// One run of a program, timed, with its own peak resident size from wait4.
Run runProgram(const QString& program, const QStringList& arguments)
{
    std::vector<QByteArray> texts { QFile::encodeName(program) };
    for (const QString& argument : arguments)
        texts.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Run run;
    const std::int64_t start = BenchClock::nowNs();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.ms = BenchClock::msBetween(start, BenchClock::nowNs());
    run.peakKb = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

QString ipOf(int first, int index)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(first)
        .arg(index >> 16 & 255)
        .arg(index >> 8 & 255)
        .arg(index & 255);
}

QString macOf(int prefix, int index)
{
    return QStringLiteral("%1%2")
        .arg(prefix, 2, 16, QLatin1Char('0'))
        .arg(index, 10, 16, QLatin1Char('0'))
        .toUpper();
}

// A register of count stations, written straight into the file in one transaction.
bool makeRegister(const QString& bancoProgram, const QString& folder, int count)
{
    if (!runProgram(bancoProgram, { QStringLiteral("--banco"), folder, QStringLiteral("init") }).ok)
        return false;
    bool ok = true;
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("import-bench"));
        db.setDatabaseName(Database::filePath(folder));
        ok = db.open() && db.transaction();
        QSqlQuery insert(db);
        ok = ok
            && insert.prepare(QStringLiteral(
                "insert into estacoes (NOME, HOST, IP, MACADRESS, DEL) values (?, ?, ?, ?, ?)"));
        for (int i = 0; ok && i < count; ++i) {
            insert.bindValue(0, QStringLiteral("REG%1").arg(i));
            insert.bindValue(1, QStringLiteral("reg-%1").arg(i));
            insert.bindValue(2, ipOf(10, i));
            insert.bindValue(3, macOf(2, i));
            // One in ten deleted: they count for the uniqueness all the same.
            insert.bindValue(4, i % 10 == 9 ? QStringLiteral("S") : QStringLiteral("N"));
            ok = insert.exec();
        }
        ok = ok && db.commit();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("import-bench"));
    return ok;
}

bool makeCsv(const QString& path, int rows)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk = "NOME,HOST,IP,MACADRESS\r\n";
    for (int i = 0; i < rows; ++i) {
        chunk += QStringLiteral("NOVA%1,nova-%1,%2,%3\r\n").arg(i).arg(ipOf(11, i), macOf(4, i)).toUtf8();
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
    return file.error() == QFileDevice::NoError;
}

// The baseline of the big register: one read of every station's four texts, in this process.
double readRegisterOnceMs(const QString& folder)
{
    double ms = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("import-read"));
        db.setDatabaseName(Database::filePath(folder));
        if (db.open()) {
            const std::int64_t start = BenchClock::nowNs();
            QSqlQuery query(db);
            query.setForwardOnly(true);
            qsizetype characters = 0;
            if (query.exec(QStringLiteral("select NOME, HOST, IP, MACADRESS from estacoes"))) {
                while (query.next()) {
                    for (int c = 0; c < 4; ++c)
                        characters += query.value(c).toString().size();
                }
            }
            ms = BenchClock::msBetween(start, BenchClock::nowNs());
            if (characters == 0)
                ms = 0;
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("import-read"));
    return ms;
}

// The baseline of the big file: the sqlite3 shell's own .import of the same CSV, into the
// same table of a register made the same way (its indexes and all), in one transaction.
Run shellImport(const QString& folder, const QString& csv)
{
    QTemporaryDir scratch;
    const QString script = scratch.filePath(QStringLiteral("import.sql"));
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly))
        return Run();
    // .import cannot leave COD to the table or set DEL, so the rows land in a scratch table
    // first and are moved in with the register's own indexes.
    file.write(QStringLiteral("begin;\n"
                              "create temp table novas (NOME, HOST, IP, MACADRESS);\n"
                              ".import --csv --skip 1 '%1' novas\n"
                              "insert into estacoes (NOME, HOST, IP, MACADRESS, DEL)"
                              " select NOME, HOST, IP, MACADRESS, 'N' from novas;\n"
                              "commit;\n")
                   .arg(csv)
                   .toUtf8());
    file.close();
    return runProgram(QStringLiteral("/usr/bin/sqlite3"),
        { QStringLiteral("-batch"), QStringLiteral("-bail"), Database::filePath(folder),
            QStringLiteral(".read %1").arg(script) });
}

} // namespace

void ImportBench::run(const Settings& settings, ResultTable& table)
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        table.addFailure(QStringLiteral("import: no temporary folder"));
        return;
    }
    const QString few = dir.filePath(QStringLiteral("few.csv"));
    const QString many = dir.filePath(QStringLiteral("many.csv"));
    const QString empty = dir.filePath(QStringLiteral("empty/Banco"));
    const QString big = dir.filePath(QStringLiteral("big/Banco"));
    const QString emptyForMany = dir.filePath(QStringLiteral("many/Banco"));
    const QString emptyForShell = dir.filePath(QStringLiteral("shell/Banco"));
    if (!makeCsv(few, settings.fewRows) || !makeCsv(many, settings.manyRows)
        || !makeRegister(settings.bancoProgram, empty, 0)
        || !makeRegister(settings.bancoProgram, big, settings.registerSize)
        || !makeRegister(settings.bancoProgram, emptyForMany, 0)
        || !makeRegister(settings.bancoProgram, emptyForShell, 0)) {
        table.addFailure(QStringLiteral("import: could not lay out the registers and the files"));
        return;
    }
    std::fprintf(stderr, "import: registers of 0 and %d stations, files of %d and %d rows ready\n",
        settings.registerSize, settings.fewRows, settings.manyRows);

    const auto import = [&](const QString& folder, const QString& file) {
        return runProgram(
            settings.bancoProgram, { QStringLiteral("--banco"), folder, QStringLiteral("import"), file });
    };
    const Run intoEmpty = import(empty, few);
    const Run intoBig = import(big, few);
    const double readOnce = readRegisterOnceMs(big);
    if (!intoEmpty.ok || !intoBig.ok || readOnce <= 0) {
        table.addFailure(QStringLiteral("import: the import of the small file failed"));
        return;
    }
    table.add(
        QStringLiteral("import of %1 rows into the register, vs. into an empty one").arg(settings.fewRows),
        settings.registerSize, intoBig.ms, intoEmpty.ms, QStringLiteral("ms"),
        QStringLiteral("whole program run; goal: under 2 s at 1,000,000"));
    table.add(QStringLiteral("import of %1 rows into the register, vs. one read of the register")
                  .arg(settings.fewRows),
        settings.registerSize, intoBig.ms, readOnce, QStringLiteral("ms"),
        QStringLiteral("baseline: every station's four texts read once, in the benchmark's process"));
    table.add(QStringLiteral("peak memory of that import, vs. into an empty one"), settings.registerSize,
        double(intoBig.peakKb), double(intoEmpty.peakKb), QStringLiteral("KiB"));

    const Run manyRun = import(emptyForMany, many);
    if (!manyRun.ok) {
        table.addFailure(QStringLiteral("import: the import of the big file failed"));
        return;
    }
    const double fileKb = double(QFile(many).size()) / 1024.0;
    table.add(QStringLiteral("peak memory of an import into an empty register, vs. the file's size"),
        settings.manyRows, double(manyRun.peakKb), fileKb, QStringLiteral("KiB"),
        QStringLiteral("goal: under 400 MB at 1,000,000 rows"));
    table.add(QStringLiteral("time of that import, vs. the small file into an empty register"),
        settings.manyRows, manyRun.ms, intoEmpty.ms, QStringLiteral("ms"));
    const Run shellRun = shellImport(emptyForShell, many);
    if (!shellRun.ok) {
        table.addFailure(QStringLiteral("import: the sqlite3 shell's .import of the big file failed"));
        return;
    }
    table.add(QStringLiteral("time of that import, vs. the sqlite3 shell's .import of the same file"),
        settings.manyRows, manyRun.ms, shellRun.ms, QStringLiteral("ms"),
        QStringLiteral("same table and indexes, one transaction each; goal: within 2x"));
}
