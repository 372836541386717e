// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/Database.h"
#include "data/PostgresEngine.h"
#include "support/PictureSamples.h"
#include "support/PostgresServer.h"
#include "support/SideConnection.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

struct Outcome
{
    int exitCode = -1;
    QString out;
    QString err;
};

const QByteArray kHeader = "NOME,HOST,IP,MACADRESS\n";

int modeOf(const QString& path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Values as texts with NULL kept apart: a SQLite file and a server answer the same value in types of their
// own.
QList<QStringList> asTexts(const QList<QVariantList>& rows)
{
    QList<QStringList> texts;
    for (const QVariantList& row : rows) {
        QStringList line;
        for (const QVariant& value : row)
            line.append(value.isNull() ? QStringLiteral("<NULL>")
                    : value.typeId() == QMetaType::QByteArray
                    ? QString::fromLatin1(value.toByteArray().toHex())
                    : value.toString());
        texts.append(line);
    }
    return texts;
}

const QString kAllStations
    = QStringLiteral("select COD, NOME, HOST, IP, MACADRESS, DEL from estacoes order by COD");
const QString kAllConfig
    = QStringLiteral("select CODIGO, TIPOCONEX, FOTOINI, TIPOIMAGE, SENHAWOL from config order by rowid");

} // namespace

// Runs the real kelvarin-banco on a register on the test's own PostgreSQL server.
class TstBancoToolPostgresql : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void initOnServerWritesOnlyTheConnectionFile();
    void initOnServerRefusesAPasswordAndAnExistingRegister();
    void postgresqlOptionIsOnlyForInit();
    void importListExportOnServer();
    void importWaitsForALockThenStoresNothing();
    void wolPasswordAndPictureOnServer();
    void uniqueIndexesOnServer();
    void migrarCopiesAWholeRegister();
    void migrarRefusesAndCopiesNothing();
    void migrarCarriesTheRooms();

private:
    Outcome run(const QStringList& arguments, int timeoutMs = 30000);
    Outcome runOn(const QString& folder, const QStringList& arguments)
    {
        return run(QStringList { "--banco", folder } + arguments);
    }
    QString writeFile(const QString& name, const QByteArray& bytes);
    // A fresh server database with the tables, and the folder's connection file to it.
    void makeServerRegister(const QString& folder);

    PostgresServer* m_server = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    QString m_connInfo;
};

Outcome TstBancoToolPostgresql::run(const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    process.start(QStringLiteral(KELVARIN_BIN_DIR "/kelvarin-banco"), arguments);
    Outcome outcome;
    if (!process.waitForStarted(timeoutMs) || !process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        outcome.err = QStringLiteral("kelvarin-banco did not finish");
        return outcome;
    }
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

QString TstBancoToolPostgresql::writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

void TstBancoToolPostgresql::makeServerRegister(const QString& folder)
{
    m_connInfo = m_server->createDatabase();
    QVERIFY2(!m_connInfo.isEmpty(), qPrintable(m_server->error()));
    const Outcome outcome = runOn(folder, { "init", "--postgresql", m_connInfo });
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.err));
}

void TstBancoToolPostgresql::initTestCase()
{
    const QString reason = PostgresServer::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    m_server = &PostgresServer::shared();
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->error()));
}

void TstBancoToolPostgresql::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder = m_dir->filePath(QStringLiteral("Banco"));
}

void TstBancoToolPostgresql::cleanup()
{
    m_dir.reset();
}

void TstBancoToolPostgresql::initOnServerWritesOnlyTheConnectionFile()
{
    m_connInfo = m_server->createDatabase();
    const mode_t before = ::umask(0);
    const Outcome outcome = runOn(m_folder, { "init", "--postgresql", m_connInfo });
    ::umask(before);
    QCOMPARE(outcome.exitCode, 0);
    const QString file = PostgresEngine::connectionFilePath(m_folder);
    QVERIFY2(outcome.out.contains(QDir::toNativeSeparators(file)), qPrintable(outcome.out));
    QCOMPARE(modeOf(m_folder), 0700);
    QCOMPARE(modeOf(file), 0600);
    QCOMPARE(QDir(m_folder).entryList(QDir::Files), QStringList { PostgresEngine::kConnectionFileName });

    SideConnection side(file);
    QVERIFY(side.isPostgres());
    QCOMPARE(
        asTexts(side.rows(kAllConfig)), (QList<QStringList> { { "1", "IP", "<NULL>", "<NULL>", "<NULL>" } }));
    const Outcome list = runOn(m_folder, { "list" });
    QCOMPARE(list.exitCode, 0);
    QVERIFY2(list.out.contains(QStringLiteral("PostgreSQL, ") + m_connInfo), qPrintable(list.out));
    QVERIFY2(list.out.contains(QStringLiteral("Estações ativas: 0")), qPrintable(list.out));
}

void TstBancoToolPostgresql::initOnServerRefusesAPasswordAndAnExistingRegister()
{
    m_connInfo = m_server->createDatabase();
    Outcome outcome = runOn(m_folder, { "init", "--postgresql", m_connInfo + " password=segredo" });
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.contains(QStringLiteral(".pgpass")), qPrintable(outcome.err));
    QVERIFY(!QFileInfo::exists(PostgresEngine::connectionFilePath(m_folder)));

    makeServerRegister(m_folder);
    const QString file = PostgresEngine::connectionFilePath(m_folder);
    const QByteArray text = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    for (const QStringList& again :
        { QStringList { "init", "--postgresql", m_server->createDatabase() }, QStringList { "init" } }) {
        outcome = runOn(m_folder, again);
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains(QStringLiteral("já existe")), qPrintable(outcome.err));
    }
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), text);
    QVERIFY(!QFileInfo::exists(Database::filePath(m_folder)));

    // The same server database for a second folder: its tables are there already.
    const QString other = m_dir->filePath("Outro");
    outcome = runOn(other, { "init", "--postgresql", m_connInfo });
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.contains(QStringLiteral("já existe no servidor")), qPrintable(outcome.err));
    QVERIFY(!QFileInfo::exists(PostgresEngine::connectionFilePath(other)));
}

void TstBancoToolPostgresql::postgresqlOptionIsOnlyForInit()
{
    for (const QStringList& arguments : { QStringList { "list", "--postgresql", "host=/tmp" },
             QStringList { "init", "--postgresql", "  " } }) {
        const Outcome outcome = runOn(m_folder, arguments);
        QCOMPARE(outcome.exitCode, 2);
        QVERIFY2(outcome.err.contains(QStringLiteral("--postgresql")), qPrintable(outcome.err));
    }
    QVERIFY(!QFileInfo::exists(m_folder));
}

void TstBancoToolPostgresql::importListExportOnServer()
{
    makeServerRegister(m_folder);
    const QByteArray csv = kHeader
        + "Recepção,pc-recepcao,10.0.0.1,001122334455\n"
          "D'Ávila,pc-davila,10.0.0.2,001122334466\n";
    Outcome outcome = runOn(m_folder, { "import", writeFile("in.csv", csv) });
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.err));

    SideConnection side(PostgresEngine::connectionFilePath(m_folder));
    QCOMPARE(side.exec("update estacoes set DEL = 'S' where NOME = 'D''Ávila'"), QString());
    outcome = runOn(m_folder, { "list" });
    QCOMPARE(outcome.exitCode, 0);
    const qsizetype split = outcome.out.indexOf(QStringLiteral("Estações excluídas"));
    QVERIFY2(split > 0, qPrintable(outcome.out));
    QVERIFY(outcome.out.left(split).contains(QStringLiteral("Recepção")));
    QVERIFY(outcome.out.mid(split).contains(QStringLiteral("D'Ávila")));

    // A station the server holds, deleted or not, in any letter case: refused, and nothing stored.
    const QList<QVariantList> before = side.rows(kAllStations);
    outcome = runOn(m_folder,
        { "import",
            writeFile("dup.csv",
                kHeader + "NOVA,pc-nova,10.0.0.3,001122334477\nd'ávila,x,10.0.0.4,001122334488\n") });
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.contains(QStringLiteral("na estação excluída D'Ávila")), qPrintable(outcome.err));
    QCOMPARE(side.rows(kAllStations), before);

    const QString exported = m_dir->filePath("out.csv");
    outcome = runOn(m_folder, { "export", exported });
    QCOMPARE(outcome.exitCode, 0);
    QFile file(exported);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("Recepção,pc-recepcao,10.0.0.1,001122334455"), text.constData());
    QVERIFY(!text.contains("vila"));
}

void TstBancoToolPostgresql::importWaitsForALockThenStoresNothing()
{
    makeServerRegister(m_folder);
    const QString file = writeFile("novas.csv", kHeader + "NOVA01,pc-nova01,10.0.1.1,00AA00000001\n");
    SideConnection holder(PostgresEngine::connectionFilePath(m_folder));
    QCOMPARE(holder.exec("BEGIN"), QString());
    QCOMPARE(holder.exec("LOCK TABLE estacoes IN SHARE ROW EXCLUSIVE MODE"), QString());
    QElapsedTimer timer;
    timer.start();
    const Outcome outcome = runOn(m_folder, { "import", file });
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.contains(QStringLiteral("lock timeout")), qPrintable(outcome.err));
    QVERIFY2(outcome.err.contains(QStringLiteral("Nada foi importado")), qPrintable(outcome.err));
    QVERIFY(timer.elapsed() >= 1000);
    QCOMPARE(holder.exec("ROLLBACK"), QString());
    QCOMPARE(holder.scalar("select count(*) from estacoes").toInt(), 0);

    QCOMPARE(runOn(m_folder, { "import", file }).exitCode, 0);
    QCOMPARE(holder.scalar("select count(*) from estacoes").toInt(), 1);
}

void TstBancoToolPostgresql::wolPasswordAndPictureOnServer()
{
    makeServerRegister(m_folder);
    Outcome outcome = runOn(m_folder, { "senha-wol" });
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(outcome.out.trimmed(), QStringLiteral("000000000000"));
    QCOMPARE(runOn(m_folder, { "senha-wol", "a1b2c3d4e5f6" }).exitCode, 0);
    outcome = runOn(m_folder, { "senha-wol" });
    QCOMPARE(outcome.out.trimmed(), QStringLiteral("A1B2C3D4E5F6"));

    // foto stores only what the console can show: a real picture.
    const QByteArray jpeg = PictureSamples::encoded(PictureSamples::halves(64, 32), "JPG");
    QCOMPARE(runOn(m_folder, { "foto", writeFile("f.jpg", jpeg) }).exitCode, 0);
    SideConnection side(PostgresEngine::connectionFilePath(m_folder));
    const QList<QVariantList> rows = side.rows("select FOTOINI, TIPOIMAGE, SENHAWOL from config");
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).at(0).toByteArray(), jpeg);
    QCOMPARE(rows.at(0).at(1).toString(), QStringLiteral("jpg"));
    QCOMPARE(rows.at(0).at(2).toByteArray(), QByteArray::fromHex("A1B2C3D4E5F6"));
}

void TstBancoToolPostgresql::uniqueIndexesOnServer()
{
    makeServerRegister(m_folder);
    SideConnection side(PostgresEngine::connectionFilePath(m_folder));
    QCOMPARE(side.exec(QStringLiteral("insert into estacoes (NOME, HOST, IP, MACADRESS) values "
                                      "('ALFA', 'pc-alfa', '10.0.0.1', '00AA00000001')")),
        QString());
    // The server refuses a repeat as the program compares it: case, blanks and separators aside.
    QVERIFY(!side.exec(QStringLiteral("insert into estacoes (NOME, HOST, IP, MACADRESS) values "
                                      "('B', 'pc-b', '10.0.0.2', '00:aa:00:00:00:01')"))
                 .isEmpty());
    QVERIFY(!side.exec(QStringLiteral("insert into estacoes (NOME, HOST, IP, MACADRESS) values "
                                      "('alfa ', 'pc-b', '10.0.0.2', '00AA00000002')"))
                 .isEmpty());
    Outcome outcome = runOn(m_folder, { "indices" });
    QCOMPARE(outcome.exitCode, 0);
    QVERIFY2(outcome.out.contains(QStringLiteral("já existem")), qPrintable(outcome.out));

    // A register from before the indexes, with a repeat: reported, nothing changed, until mended.
    for (const char* index :
        { "estacoes_nome_unico", "estacoes_host_unico", "estacoes_ip_unico", "estacoes_macadress_unico" })
        QCOMPARE(side.exec(QStringLiteral("drop index %1").arg(QString::fromLatin1(index))), QString());
    QCOMPARE(side.exec(QStringLiteral("insert into estacoes (NOME, HOST, IP, MACADRESS, DEL) values "
                                      "('Alfa', 'pc-outra', '10.0.0.3', '00AA00000003', 'S')")),
        QString());
    outcome = runOn(m_folder, { "indices" });
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.contains(QStringLiteral("  NOME \"ALFA\": estações 1 \"ALFA\", ")),
        qPrintable(outcome.err));
    QVERIFY2(outcome.err.contains(QStringLiteral("\"Alfa\" (excluída)\n")), qPrintable(outcome.err));
    QCOMPARE(
        side.scalar(QStringLiteral("select count(*) from pg_indexes where indexname like 'estacoes_%_unico'"))
            .toInt(),
        0);
    QCOMPARE(
        side.exec(QStringLiteral("update estacoes set NOME = 'ALFA-VELHA' where NOME = 'Alfa'")), QString());
    outcome = runOn(m_folder, { "indices" });
    QCOMPARE(outcome.exitCode, 0);
    QVERIFY2(outcome.out.contains(QStringLiteral("criados")), qPrintable(outcome.out));
    QCOMPARE(
        side.scalar(QStringLiteral("select count(*) from pg_indexes where indexname like 'estacoes_%_unico'"))
            .toInt(),
        4);
}

void TstBancoToolPostgresql::migrarCopiesAWholeRegister()
{
    // A SQLite register with gaps in COD, a deleted row, texts the store would cut, two config rows,
    // a picture with zero bytes in it and a magic-packet password.
    const QString source = m_dir->filePath("Antigo");
    QCOMPARE(runOn(source, { "init" }).exitCode, 0);
    // A real picture (foto refuses any other) carrying a comment segment of 65,533 zero bytes.
    QByteArray picture = PictureSamples::encoded(PictureSamples::halves(64, 32), "JPG");
    picture.insert(2, QByteArray("\xFF\xFE\xFF\xFF", 4) + QByteArray(65533, '\0'));
    QCOMPARE(runOn(source, { "foto", writeFile("f.jpg", picture) }).exitCode, 0);
    QCOMPARE(runOn(source, { "senha-wol", "0102030405FF" }).exitCode, 0);
    {
        SideConnection lite(Database::filePath(source));
        QCOMPARE(lite.exec("insert into estacoes (COD, NOME, HOST, IP, MACADRESS, DEL) values "
                           "(3, 'Recepção', 'pc-recepcao', '10.0.0.1', '001122334455', 'N'), "
                           "(7, 'D''Ávila', 'pc-davila', '10.0.0.2', "
                           "'00-11-22-33-44-66-capturado-pelo-agente-alem-da-largura', 'S'), "
                           "(12, 'SALA12', NULL, '10.0.0.12', '', 'N')"),
            QString());
        QCOMPARE(lite.exec("update config set TIPOCONEX = 'HOST'"), QString());
        QCOMPARE(lite.exec("insert into config (CODIGO, TIPOCONEX) values (2, 'IP')"), QString());
    }
    makeServerRegister(m_folder);

    const Outcome outcome = runOn(m_folder, { "migrar", source });
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.err));
    QVERIFY2(outcome.out.contains(QStringLiteral("3 estações e 2 linhas de configuração")),
        qPrintable(outcome.out));

    SideConnection lite(Database::filePath(source));
    SideConnection pg(PostgresEngine::connectionFilePath(m_folder));
    QCOMPARE(asTexts(pg.rows(kAllStations)), asTexts(lite.rows(kAllStations)));
    QCOMPARE(asTexts(pg.rows(kAllConfig)), asTexts(lite.rows(kAllConfig)));
    QCOMPARE(pg.rows("select FOTOINI from config order by rowid").at(0).at(0).toByteArray(), picture);

    // The console's next station gets a COD after the copied ones; the tool reads the copy as the original.
    QCOMPARE(
        runOn(m_folder, { "import", writeFile("n.csv", kHeader + "NOVA,pc-nova,10.0.0.20,00AA00000020\n") })
            .exitCode,
        0);
    QCOMPARE(pg.scalar("select COD from estacoes where NOME = 'NOVA'").toInt(), 13);
    QCOMPARE(runOn(m_folder, { "senha-wol" }).out.trimmed(), QStringLiteral("0102030405FF"));
}

void TstBancoToolPostgresql::migrarCarriesTheRooms()
{
    const QString source = m_dir->filePath("ComSalas");
    QCOMPARE(runOn(source, { "init" }).exitCode, 0);
    const QString csv = writeFile("salas.csv",
        "NOME,HOST,IP,MACADRESS,SALA\nLAB01,lab01,10.0.0.1,001122334455,Laboratório 1\n"
        "AVULSA,avulsa,10.0.0.2,001122334466,\n");
    QCOMPARE(runOn(source, { "import", csv }).exitCode, 0);
    makeServerRegister(m_folder);
    const Outcome outcome = runOn(m_folder, { "migrar", source });
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.err));
    SideConnection pg(PostgresEngine::connectionFilePath(m_folder));
    QCOMPARE(asTexts(pg.rows("select NOME, coalesce(SALA, '') from estacoes order by COD")),
        (QList<QStringList> { { "LAB01", "Laboratório 1" }, { "AVULSA", "" } }));
    const Outcome listed = runOn(m_folder, { "list", "--sala", "laboratório 1" });
    QVERIFY2(listed.out.contains(QStringLiteral("Estações ativas na sala laboratório 1: 1")),
        qPrintable(listed.out));
}

void TstBancoToolPostgresql::migrarRefusesAndCopiesNothing()
{
    const QString source = m_dir->filePath("Antigo");
    QCOMPARE(runOn(source, { "init" }).exitCode, 0);
    QCOMPARE(
        runOn(source, { "import", writeFile("a.csv", kHeader + "A,a,10.0.0.1,001122334455\n") }).exitCode, 0);

    // Into a SQLite folder: there is no server register to copy to.
    Outcome outcome = runOn(source, { "migrar", source });
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.contains(QStringLiteral("init --postgresql")), qPrintable(outcome.err));

    makeServerRegister(m_folder);
    SideConnection pg(PostgresEngine::connectionFilePath(m_folder));
    // From a source that is not there.
    outcome = runOn(m_folder, { "migrar", m_dir->filePath("nada.db") });
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.contains(QStringLiteral("Nada foi copiado")), qPrintable(outcome.err));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("nada.db")));

    // Into a register that already holds stations: refused, and the config row stays as it was.
    QCOMPARE(pg.exec("insert into estacoes (NOME) values ('JA')"), QString());
    const QList<QVariantList> config = pg.rows(kAllConfig);
    outcome = runOn(m_folder, { "migrar", Database::filePath(source) });
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.contains(QStringLiteral("já tem 1 estação;")), qPrintable(outcome.err));
    QCOMPARE(pg.scalar("select count(*) from estacoes").toInt(), 1);
    QCOMPARE(pg.rows(kAllConfig), config);

    // Halfway failure: a source row the server cannot take leaves the register empty.
    QCOMPARE(pg.exec("delete from estacoes"), QString());
    {
        SideConnection lite(Database::filePath(source));
        // SQLite keeps a NUL inside a text; the server takes none.
        QCOMPARE(
            lite.exec("insert into estacoes (NOME, DEL) values (?, 'N')", { QString::fromUtf8("B\0C", 3) }),
            QString());
    }
    outcome = runOn(m_folder, { "migrar", source });
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.contains(QStringLiteral("Nada foi copiado")), qPrintable(outcome.err));
    QCOMPARE(pg.scalar("select count(*) from estacoes").toInt(), 0);
    QCOMPARE(pg.rows(kAllConfig), config);
}

QTEST_GUILESS_MAIN(TstBancoToolPostgresql)
#include "tst_bancotoolpostgresql.moc"
