// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/Database.h"
#include "picture/SplashPicture.h"
#include "support/PictureSamples.h"
#include "support/SideConnection.h"
#include "support/TempDatabase.h"

#include <QDir>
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

} // namespace

// Runs the real kelvarin-banco on a temporary database folder.
class TstBancoTool : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void initCreatesOnceAndThenRefuses();
    void everyCommandNeedsAnExistingDatabase_data();
    void everyCommandNeedsAnExistingDatabase();
    void folderWithoutTablesReportsTheEngine();
    void badArgumentsAreRefused_data();
    void badArgumentsAreRefused();
    void helpListsTheCommands();
    void fotoStoresJpegAndBmpAndRefusesOthers_data();
    void fotoStoresJpegAndBmpAndRefusesOthers();
    void fotoScalesACameraPhotoDown_data();
    void fotoScalesACameraPhotoDown();
    void listShowsActiveAndDeletedStations();
    void roomsGoThroughImportListAndExport();
    void initMakesTheFolderAndTheFileOwnerOnly();
    void listWarnsWhenOthersCanRead_data();
    void listWarnsWhenOthersCanRead();
    void exportThenImportCarriesTheActiveStations();
    void exportNeutralisesFormulas();
    void oneStationIsSingular();
    void importRefusesABadFileAndStoresNothing_data();
    void importRefusesABadFileAndStoresNothing();
    void importWaitsForALockThenStoresNothing();
    void importTakesASpreadsheetsCsv();
    void importStoresEveryRowInFileOrder_data();
    void importStoresEveryRowInFileOrder();
    void importFindsHeldValuesWhicheverSideIsLarger_data();
    void importFindsHeldValuesWhicheverSideIsLarger();
    void initCreatesTheUniqueIndexes();
    void indicesReportsRepeatsThenAddsTheIndexes();
    void wolPasswordShowSetAndRefuse_data();
    void wolPasswordShowSetAndRefuse();
    void wolPasswordOnAnOlderDatabase();

private:
    Outcome run(const QStringList& arguments, int timeoutMs = 30000);
    Outcome runOnDb(const QStringList& arguments)
    {
        return run(QStringList { "--banco", m_folder } + arguments);
    }
    QString writeFile(const QString& name, const QByteArray& bytes);
    void makeDatabase();
    QList<QVariantList> stations();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
};

Outcome TstBancoTool::run(const QStringList& arguments, int timeoutMs)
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

QString TstBancoTool::writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

void TstBancoTool::makeDatabase()
{
    const Outcome outcome = runOnDb({ "init" });
    QCOMPARE(outcome.exitCode, 0);
    QVERIFY(QFileInfo(Database::filePath(m_folder)).isFile());
}

QList<QVariantList> TstBancoTool::stations()
{
    SideConnection side(Database::filePath(m_folder));
    return side.rows(QStringLiteral("select COD, NOME, HOST, IP, MACADRESS, DEL from estacoes order by COD"));
}

void TstBancoTool::oneStationIsSingular()
{
    makeDatabase();
    const QString csv = writeFile("um.csv", "NOME,HOST,IP,MACADRESS\nUm,pc-um,10.0.0.1,001122334455\n");
    Outcome outcome = runOnDb({ "import", csv });
    QCOMPARE(outcome.exitCode, 0);
    QVERIFY2(outcome.out.startsWith(QStringLiteral("1 estação importada de ")), qPrintable(outcome.out));
    outcome = runOnDb({ "export", m_dir->filePath("saida.csv") });
    QCOMPARE(outcome.exitCode, 0);
    QVERIFY2(outcome.out.startsWith(QStringLiteral("1 estação ativa gravada em ")), qPrintable(outcome.out));
}

void TstBancoTool::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder = m_dir->filePath(QStringLiteral("Banco"));
}

void TstBancoTool::cleanup()
{
    m_dir.reset();
}

void TstBancoTool::initCreatesOnceAndThenRefuses()
{
    makeDatabase();
    {
        SideConnection side(Database::filePath(m_folder));
        QCOMPARE(
            side.scalar(QStringLiteral("select TIPOCONEX from config")).toString(), QStringLiteral("IP"));
        QCOMPARE(side.scalar(QStringLiteral("select count(*) from config")).toInt(), 1);
        QCOMPARE(side.exec(QStringLiteral("insert into estacoes (NOME) values ('SALA01')")), QString());
    }
    const Outcome again = runOnDb({ "init" });
    QVERIFY(again.exitCode != 0);
    QVERIFY2(again.err.contains(QStringLiteral("já existe")), qPrintable(again.err));
    QCOMPARE(stations().size(), 1);
}

void TstBancoTool::everyCommandNeedsAnExistingDatabase_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("list") << QStringList { "list" };
    QTest::newRow("export") << QStringList { "export", "out.csv" };
    QTest::newRow("import") << QStringList { "import", "in.csv" };
    QTest::newRow("foto") << QStringList { "foto", "p.jpg" };
    QTest::newRow("senha-wol") << QStringList { "senha-wol" };
    QTest::newRow("senha-wol set") << QStringList { "senha-wol", "A1B2C3D4E5F6" };
}

void TstBancoTool::everyCommandNeedsAnExistingDatabase()
{
    QFETCH(QStringList, arguments);
    writeFile("in.csv", kHeader + "A,a,10.0.0.1,001122334455\n");
    writeFile("p.jpg", PictureSamples::encoded(PictureSamples::halves(32, 16), "JPG"));
    for (QString& argument : arguments) {
        if (argument.contains(QLatin1Char('.')))
            argument = m_dir->filePath(argument);
    }
    const Outcome outcome = runOnDb(arguments);
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.contains(QStringLiteral("unable to open database file")), qPrintable(outcome.err));
    QVERIFY2(outcome.err.contains(QDir::toNativeSeparators(m_folder)), qPrintable(outcome.err));
    QVERIFY(!QFileInfo::exists(m_folder));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("out.csv")));
}

void TstBancoTool::folderWithoutTablesReportsTheEngine()
{
    QVERIFY(QDir().mkpath(m_folder));
    QFile file(Database::filePath(m_folder));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    const Outcome outcome = runOnDb({ "list" });
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.contains(QStringLiteral("no such table: config")), qPrintable(outcome.err));
    QCOMPARE(QFileInfo(Database::filePath(m_folder)).size(), 0);
}

void TstBancoTool::badArgumentsAreRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no command") << QStringList {} << "falta o comando";
    QTest::newRow("unknown command") << QStringList { "apagar" } << "comando desconhecido: apagar";
    QTest::newRow("unknown option") << QStringList { "--force", "list" } << "force";
    QTest::newRow("--banco without folder") << QStringList { "list", "--banco" } << "banco";
    QTest::newRow("unknown encoding") << QStringList { "--codificacao", "latin9", "import", "x.csv" }
                                      << "--codificacao aceita utf-8 ou windows-1252, não \"latin9\"";
    QTest::newRow("encoding without import") << QStringList { "--codificacao", "windows-1252", "list" }
                                             << "--codificacao só vale com o comando import";
    QTest::newRow("init with argument") << QStringList { "init", "x" } << "init";
    QTest::newRow("list with argument") << QStringList { "list", "x" } << "list";
    QTest::newRow("foto without file") << QStringList { "foto" } << "foto";
    QTest::newRow("import without file") << QStringList { "import" } << "import";
    QTest::newRow("export with two files") << QStringList { "export", "a.csv", "b.csv" } << "export";
    QTest::newRow("senha-wol with two values")
        << QStringList { "senha-wol", "A1B2C3D4E5F6", "x" } << "senha-wol";
}

void TstBancoTool::badArgumentsAreRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    makeDatabase();
    const QList<QVariantList> before = stations();
    const Outcome outcome = runOnDb(arguments);
    QCOMPARE(outcome.exitCode, 2);
    QVERIFY2(outcome.err.contains(message), qPrintable(outcome.err));
    QCOMPARE(stations(), before);
}

void TstBancoTool::helpListsTheCommands()
{
    const Outcome outcome = run({ "--help" });
    QCOMPARE(outcome.exitCode, 0);
    for (const char* command : { "init", "foto", "list", "import", "export", "senha-wol", "--banco" })
        QVERIFY2(outcome.out.contains(QLatin1String(command)), command);
    QVERIFY(outcome.out.contains(QStringLiteral("NOME,HOST,IP,MACADRESS")));
}

void TstBancoTool::fotoStoresJpegAndBmpAndRefusesOthers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("kind"); // empty: refused
    QTest::addColumn<QString>("errorHas");

    const QImage picture = PictureSamples::halves(640, 360);
    QTest::newRow("jpeg") << PictureSamples::encoded(picture, "JPG") << "jpg"
                          << "";
    QTest::newRow("progressive jpeg") << PictureSamples::encoded(picture, "JPG", true) << "jpg"
                                      << "";
    QTest::newRow("bmp") << PictureSamples::encoded(picture, "BMP") << "bmp"
                         << "";
    // Exactly the limit, and a file the console shows although its data ends early (stored scaled down).
    QTest::newRow("50 megapixels") << PictureSamples::jpegClaiming(10000, 5000) << "jpg"
                                   << "";

    const QString notAPicture = QStringLiteral("não é uma imagem JPEG nem BMP");
    QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) << "" << notAPicture;
    QTest::newRow("gif") << QByteArray("GIF89a") << "" << notAPicture;
    QTest::newRow("two bytes of a jpeg") << QByteArray("\xFF\xD8") << "" << notAPicture;
    QTest::newRow("text") << QByteArray("Bom dia") << "" << notAPicture;
    QTest::newRow("empty file") << QByteArray() << "" << notAPicture;

    // What the console would refuse at every start, with its reader's words.
    QByteArray marker("\xFF\xD8\xFF\x67", 4);
    marker.append(QByteArray(22, 'x'));
    QTest::newRow("26 bytes starting FF D8 FF")
        << marker << ""
        << "a tela de abertura não mostraria esta imagem: Unsupported "
           "marker type 0x67";
    QByteArray junk("BM");
    junk.append(QByteArray(60, '\x11'));
    QTest::newRow("BM and junk") << junk << ""
                                 << "a tela de abertura não mostraria esta imagem: Bitmap image is not valid";
    QByteArray jfifAndJunk("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
    jfifAndJunk.append(QByteArray(5000, '\x7F'));
    jfifAndJunk.append("\xFF\xD9");
    QTest::newRow("JFIF marker and junk") << jfifAndJunk << ""
                                          << "a tela de abertura não mostraria esta imagem: ";
    // Too large to store, with the limit named.
    const QString limit
        = QStringLiteral("o máximo para a tela de abertura é 50 megapixels (50.000.000 pixels)");
    QTest::newRow("claims 30000 x 30000") << PictureSamples::jpegClaiming(
        30000, 30000) << "" << QStringLiteral("a imagem tem 30000 × 30000 = 900.000.000 pixels; ") + limit;
    QTest::newRow("one row above the limit") << PictureSamples::jpegClaiming(10000, 5001) << "" << limit;
}

void TstBancoTool::fotoStoresJpegAndBmpAndRefusesOthers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, kind);
    QFETCH(QString, errorHas);
    makeDatabase();
    const QString file = writeFile("foto.bin", bytes);

    const Outcome outcome = runOnDb({ "foto", file });
    SideConnection side(Database::filePath(m_folder));
    const QList<QVariantList> config = side.rows(QStringLiteral("select FOTOINI, TIPOIMAGE from config"));
    QCOMPARE(config.size(), 1);
    if (kind.isEmpty()) {
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(
            outcome.err.startsWith(QStringLiteral("kelvarin-banco: %1").arg(QDir::toNativeSeparators(file))),
            qPrintable(outcome.err));
        QVERIFY2(outcome.err.contains(errorHas), qPrintable(outcome.err));
        QVERIFY(config.at(0).at(0).isNull());
        QVERIFY(config.at(0).at(1).isNull());
    } else {
        QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.err));
        const QByteArray stored = config.at(0).at(0).toByteArray();
        const SplashPicture::Kind type = SplashPicture::kindOf(kind);
        const QSize own = SplashPicture::sizeOf(bytes, type);
        const QSize most = SplashPicture::storedSize();
        if (own.width() <= most.width() && own.height() <= most.height())
            QCOMPARE(stored, bytes);
        else
            QCOMPARE(SplashPicture::sizeOf(stored, type), own.scaled(most, Qt::KeepAspectRatio));
        QCOMPARE(config.at(0).at(1).toString(), kind);
    }
}

void TstBancoTool::fotoScalesACameraPhotoDown_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("expected");
    // A phone's 24-megapixel photo, and a bitmap wider than it is tall.
    QTest::newRow("jpeg 6000 x 4000") << "JPG"
                                      << "jpg" << QSize(6000, 4000) << QSize(873, 582);
    QTest::newRow("bmp 3000 x 1000") << "BMP"
                                     << "bmp" << QSize(3000, 1000) << QSize(1024, 341);
}

void TstBancoTool::fotoScalesACameraPhotoDown()
{
    QFETCH(QString, format);
    QFETCH(QString, kind);
    QFETCH(QSize, size);
    QFETCH(QSize, expected);
    makeDatabase();
    const QByteArray bytes
        = PictureSamples::encoded(PictureSamples::halves(size.width(), size.height()), qPrintable(format));
    QVERIFY(!bytes.isEmpty());
    const QString file = writeFile("foto.bin", bytes);
    const Outcome outcome = runOnDb({ "foto", file });
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.err));
    QVERIFY2(outcome.out.contains(QStringLiteral("(reduzida de %1 × %2 para %3 × %4)")
                                      .arg(size.width())
                                      .arg(size.height())
                                      .arg(expected.width())
                                      .arg(expected.height())),
        qPrintable(outcome.out));
    SideConnection side(Database::filePath(m_folder));
    const QList<QVariantList> config = side.rows(QStringLiteral("select FOTOINI, TIPOIMAGE from config"));
    QCOMPARE(config.size(), 1);
    QCOMPARE(config.at(0).at(1).toString(), kind);
    const QByteArray stored = config.at(0).at(0).toByteArray();
    QVERIFY(stored.size() < bytes.size());
    // The picture itself, not mirrored nor with its colours swapped.
    const QImage shown = SplashPicture::decode(stored, kind);
    QCOMPARE(shown.size(), expected);
    QVERIFY(PictureSamples::near(shown.pixel(10, expected.height() / 2), PictureSamples::kLeft));
    QVERIFY(PictureSamples::near(
        shown.pixel(expected.width() - 10, expected.height() / 2), PictureSamples::kRight));
}

void TstBancoTool::listShowsActiveAndDeletedStations()
{
    makeDatabase();
    {
        SideConnection side(Database::filePath(m_folder));
        QCOMPARE(side.exec(QStringLiteral("insert into estacoes (NOME, HOST, IP, MACADRESS, DEL) values "
                                          "('Recepção', 'pc-recepcao', '10.0.0.1', '001122334455', 'N'), "
                                          "('Arquivo', 'pc-arquivo', '10.0.0.9', '0011223344FF', 'S')")),
            QString());
        QCOMPARE(side.exec(QStringLiteral("update config set TIPOCONEX = 'HOST'")), QString());
    }
    const Outcome outcome = runOnDb({ "list" });
    QCOMPARE(outcome.exitCode, 0);
    const qsizetype split = outcome.out.indexOf(QStringLiteral("Estações excluídas"));
    QVERIFY2(split > 0, qPrintable(outcome.out));
    const QString active = outcome.out.left(split);
    const QString deleted = outcome.out.mid(split);
    QVERIFY(active.contains(QStringLiteral("Tipo de conexão: HOST")));
    for (const char* text : { "Recepção", "pc-recepcao", "10.0.0.1", "001122334455" }) {
        QVERIFY2(active.contains(QString::fromUtf8(text)), text);
        QVERIFY2(!deleted.contains(QString::fromUtf8(text)), text);
    }
    for (const char* text : { "Arquivo", "pc-arquivo", "10.0.0.9", "0011223344FF" }) {
        QVERIFY2(deleted.contains(QString::fromUtf8(text)), text);
        QVERIFY2(!active.contains(QString::fromUtf8(text)), text);
    }
}

void TstBancoTool::roomsGoThroughImportListAndExport()
{
    makeDatabase();
    // A register made without rooms takes a file with them: the column comes with the import.
    const QString csv = writeFile(QStringLiteral("salas.csv"),
        "NOME,HOST,IP,MACADRESS,SALA\n"
        "LAB01,lab01,10.0.0.1,001122334455,Laboratório 1\n"
        "LAB02,lab02,10.0.0.2,001122334466,laboratório 1\n"
        "SEC01,sec01,10.0.0.3,001122334477,Secretaria\n"
        "AVULSA,avulsa,10.0.0.4,001122334488,\n");
    Outcome outcome = runOnDb({ "import", csv });
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.err));

    outcome = runOnDb({ "list", "--sala", "  LABORATÓRIO 1 " });
    QCOMPARE(outcome.exitCode, 0);
    QVERIFY2(outcome.out.contains(QStringLiteral("Estações ativas na sala LABORATÓRIO 1: 2")),
        qPrintable(outcome.out));
    QVERIFY(outcome.out.contains(QStringLiteral("SALA")));
    QVERIFY(outcome.out.contains(QStringLiteral("LAB01")));
    QVERIFY(outcome.out.contains(QStringLiteral("LAB02")));
    QVERIFY(!outcome.out.contains(QStringLiteral("SEC01")));
    QVERIFY(!outcome.out.contains(QStringLiteral("AVULSA")));
    outcome = runOnDb({ "list" });
    QVERIFY(outcome.out.contains(QStringLiteral("Estações ativas: 4")));
    QVERIFY(outcome.out.contains(QStringLiteral("Secretaria")));

    const QString out = m_dir->filePath("export.csv");
    outcome = runOnDb({ "export", out });
    QCOMPARE(outcome.exitCode, 0);
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(),
        QByteArray("NOME,HOST,IP,MACADRESS,SALA\r\n"
                   "LAB01,lab01,10.0.0.1,001122334455,Laboratório 1\r\n"
                   "LAB02,lab02,10.0.0.2,001122334466,laboratório 1\r\n"
                   "SEC01,sec01,10.0.0.3,001122334477,Secretaria\r\n"
                   "AVULSA,avulsa,10.0.0.4,001122334488,\r\n"));

    for (const QStringList& bad :
        { QStringList { "list", "--sala", " " }, QStringList { "export", out, "--sala", "X" } }) {
        outcome = runOnDb(bad);
        QCOMPARE(outcome.exitCode, 2);
        QVERIFY2(outcome.err.contains(QStringLiteral("--sala")), qPrintable(outcome.err));
    }
}

void TstBancoTool::initMakesTheFolderAndTheFileOwnerOnly()
{
    // With no umask at all, the modes are the program's own choice.
    const mode_t before = ::umask(0);
    const Outcome outcome = runOnDb({ "init" });
    ::umask(before);
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(modeOf(m_folder), 0700);
    QCOMPARE(modeOf(Database::filePath(m_folder)), 0600);
    // And they stay so once the register has been written to.
    QCOMPARE(
        runOnDb({ "import", writeFile("one.csv", kHeader + "A,a,10.0.0.1,001122334455\n") }).exitCode, 0);
    QCOMPARE(modeOf(Database::filePath(m_folder)), 0600);
}

void TstBancoTool::listWarnsWhenOthersCanRead_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("warned");
    QTest::newRow("owner only") << 0600 << false;
    QTest::newRow("owner read only") << 0400 << false;
    QTest::newRow("everyone") << 0644 << true;
    QTest::newRow("group") << 0640 << true;
    QTest::newRow("others") << 0604 << true;
}

void TstBancoTool::listWarnsWhenOthersCanRead()
{
    QFETCH(int, mode);
    QFETCH(bool, warned);
    makeDatabase();
    const QByteArray file = QFile::encodeName(Database::filePath(m_folder));
    QCOMPARE(::chmod(file.constData(), mode_t(mode)), 0);
    const Outcome outcome = runOnDb({ "list" });
    QCOMPARE(outcome.exitCode, 0);
    QVERIFY2(outcome.out.contains(QStringLiteral("Estações ativas")), qPrintable(outcome.out));
    if (warned) {
        QVERIFY2(outcome.err.contains(
                     QStringLiteral("pode ser lido por outros usuários (permissões 0%1)").arg(mode, 0, 8)),
            qPrintable(outcome.err));
        QVERIFY2(outcome.err.contains(QStringLiteral("chmod 600 ") + Database::filePath(m_folder)),
            qPrintable(outcome.err));
    } else {
        QCOMPARE(outcome.err, QString());
    }
}

void TstBancoTool::importTakesASpreadsheetsCsv()
{
    // What Excel in Portuguese saves as "CSV (separado por vírgulas)": semicolons, Windows-1252.
    makeDatabase();
    const QString file = writeFile("planilha.csv",
        "NOME;HOST;IP;MACADRESS\r\n"
        "Recep\xE7\xE3o, t\xE9rreo;pc-recepcao;10.0.0.11;00:1A:2B:3C:4D:5E\r\n"
        "Ger\xEAncia;pc-gerencia;10.0.0.12;001A2B3C4D5F\r\n");

    const Outcome refused = runOnDb({ "import", file });
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(
        refused.err.contains(QStringLiteral("linha 2: o campo NOME não é texto UTF-8 válido: salve como CSV "
                                            "UTF-8 ou use --codificacao windows-1252. Nada foi importado.")),
        qPrintable(refused.err));
    QVERIFY(stations().isEmpty());

    const Outcome imported = runOnDb({ "--codificacao", "windows-1252", "import", file });
    QVERIFY2(imported.exitCode == 0, qPrintable(imported.err));
    const QList<QVariantList> rows = stations();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).at(1).toString(), QStringLiteral("Recepção, térreo"));
    QCOMPARE(rows.at(0).at(4).toString(), QStringLiteral("001A2B3C4D5E"));
    QCOMPARE(rows.at(1).at(1).toString(), QStringLiteral("Gerência"));

    // Saved as "CSV UTF-8" instead, with its byte order mark: no option needed.
    const QString utf8 = writeFile("utf8.csv",
        "\xEF\xBB\xBFNOME;HOST;IP;MACADRESS\r\nDiretoria;pc-diretoria;10.0.0.13;001A2B3C4D60\r\n");
    const Outcome plain = runOnDb({ "import", utf8 });
    QVERIFY2(plain.exitCode == 0, qPrintable(plain.err));
    QCOMPARE(stations().size(), 3);
}

void TstBancoTool::exportThenImportCarriesTheActiveStations()
{
    makeDatabase();
    {
        SideConnection side(Database::filePath(m_folder));
        QCOMPARE(side.exec(QStringLiteral("insert into estacoes (NOME, HOST, IP, MACADRESS, DEL) values "
                                          "('Sala 1, \"um\"', 'pc-um', '10.0.0.1', '001122334455', 'N'), "
                                          "('D''Ávila', 'oneil', '10.0.0.2', '00-11-22-33-44-66', 'N'), "
                                          "('Arquivo', 'pc-arquivo', '10.0.0.9', '0011223344FF', 'S')")),
            QString());
    }
    const QString csv = m_dir->filePath("estacoes.csv");
    Outcome outcome = runOnDb({ "export", csv });
    QCOMPARE(outcome.exitCode, 0);
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.startsWith("NOME,HOST,IP,MACADRESS\r\n"));
    QVERIFY(!text.contains("Arquivo"));

    // Into a second, fresh database.
    const QString first = m_folder;
    m_folder = m_dir->filePath("Outro/Banco");
    makeDatabase();
    outcome = runOnDb({ "import", csv });
    QCOMPARE(outcome.exitCode, 0);
    QVERIFY2(outcome.out.contains(QStringLiteral("2 estações importadas")), qPrintable(outcome.out));

    const QList<QVariantList> imported = stations();
    QCOMPARE(imported.size(), 2);
    QCOMPARE(
        imported.at(0).mid(1), (QVariantList { "Sala 1, \"um\"", "pc-um", "10.0.0.1", "001122334455", "N" }));
    // The MAC text arrives in its stored form.
    QCOMPARE(imported.at(1).mid(1), (QVariantList { "D'Ávila", "oneil", "10.0.0.2", "001122334466", "N" }));

    // Importing the same file again finds every station already there.
    outcome = runOnDb({ "import", csv });
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.contains(QStringLiteral("linha 2")), qPrintable(outcome.err));
    QCOMPARE(stations(), imported);
    m_folder = first;
}

void TstBancoTool::exportNeutralisesFormulas()
{
    makeDatabase();
    {
        SideConnection side(Database::filePath(m_folder));
        QCOMPARE(side.exec(QStringLiteral("insert into estacoes (NOME, HOST, IP, MACADRESS, DEL) values "
                                          "('=cmd|'' /C calc''!A0', 'pc1', '10.0.0.1', '001122334455', 'N'), "
                                          "('@SUM(A1)', '-pc2', '10.0.0.2', '001122334466', 'N'), "
                                          "('''=antes', 'pc3', '10.0.0.3', '001122334477', 'N')")),
            QString());
    }
    const QList<QVariantList> before = stations();
    const QString csv = m_dir->filePath("formulas.csv");
    QCOMPARE(runOnDb({ "export", csv }).exitCode, 0);
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("\r\n'=cmd|' /C calc'!A0,pc1,"), text.constData());
    QVERIFY2(text.contains("\r\n'@SUM(A1),'-pc2,"), text.constData());
    QVERIFY2(text.contains("\r\n''=antes,pc3,"), text.constData());

    m_folder = m_dir->filePath("Outro/Banco");
    makeDatabase();
    const Outcome outcome = runOnDb({ "import", csv });
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.err));
    const QList<QVariantList> after = stations();
    QCOMPARE(after.size(), before.size());
    for (int i = 0; i < before.size(); ++i)
        QCOMPARE(after.at(i).mid(1), before.at(i).mid(1));
}

void TstBancoTool::importStoresEveryRowInFileOrder_data()
{
    // The rows go in blocks: one alone, just under, at and over a block, and several blocks.
    QTest::addColumn<int>("rows");
    for (const int rows : { 1, 63, 64, 65, 129, 300 })
        QTest::newRow(qPrintable(QString::number(rows))) << rows;
}

void TstBancoTool::importStoresEveryRowInFileOrder()
{
    QFETCH(int, rows);
    makeDatabase();
    QByteArray csv = kHeader;
    QList<QVariantList> expected;
    for (int i = 0; i < rows; ++i) {
        const QString mac = QStringLiteral("0011223%1").arg(i, 5, 16, QLatin1Char('0')).toUpper();
        csv += QStringLiteral("Sala %1,pc-%1,10.1.%2.%3,%4\n")
                   .arg(i)
                   .arg(i / 200)
                   .arg(i % 200)
                   .arg(mac)
                   .toUtf8();
        expected.append({ QStringLiteral("Sala %1").arg(i), QStringLiteral("pc-%1").arg(i),
            QStringLiteral("10.1.%1.%2").arg(i / 200).arg(i % 200), mac, QStringLiteral("N") });
    }
    const Outcome outcome = runOnDb({ "import", writeFile("rows.csv", csv) });
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.err));
    QVERIFY2(outcome.out.contains(rows == 1 ? QStringLiteral("1 estação importada")
                                            : QStringLiteral("%1 estações importadas").arg(rows)),
        qPrintable(outcome.out));
    QList<QVariantList> stored = stations();
    for (QVariantList& row : stored)
        row.removeFirst();
    QCOMPARE(stored, expected);
}

void TstBancoTool::importRefusesABadFileAndStoresNothing_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("reason");

    const QByteArray good = "NOVA01,pc-nova01,10.0.1.1,00AA00000001\n";
    QTest::newRow("bad IP on line 3")
        << QByteArray(kHeader + good + "NOVA02,pc-nova02,10.0.1.256,00AA00000002\n") << 3
        << "IP inválido: \"10.0.1.256\"";
    QTest::newRow("right-to-left override in NOME")
        << QByteArray(kHeader + good + "NOVA\u202E02,pc-nova02,10.0.1.2,00AA00000002\n") << 3
        << "o campo NOME contém caracteres que mudam a direção do texto (U+202E na posição 5)";
    QTest::newRow("duplicate within the file")
        << QByteArray(kHeader + good + "NOVA02,PC-NOVA01,10.0.1.2,00AA00000002\n") << 3
        << "HOST \"PC-NOVA01\" repetido no arquivo (já está na linha 2)";
    QTest::newRow("name of an existing deleted row, other case")
        << QByteArray(kHeader + good + "arquivo,pc-x,10.0.1.3,00AA00000003\n") << 3
        << "NOME \"arquivo\" já existe no banco de dados (na estação excluída Arquivo";
    QTest::newRow("IP only a deleted row holds")
        << QByteArray(kHeader + good + "NOVA03,pc-nova03,10.0.0.9,00AA00000003\n") << 3
        << "IP \"10.0.0.9\" já existe no banco de dados";
    QTest::newRow("MAC of an active row in other notation")
        << QByteArray(kHeader + "NOVA04,pc-nova04,10.0.1.4,00:11:22:33:44:55\n") << 2
        << "MACADRESS \"001122334455\" já existe no banco de dados (na estação Recepção)";
    QTest::newRow("MAC stored with separators by the capture")
        << QByteArray(kHeader + good + "NOVA05,pc-nova05,10.0.1.5,0011223344ee\n") << 3
        << "MACADRESS \"0011223344EE\" já existe";
    QTest::newRow("name too long") << QByteArray(
        kHeader + good + "ABCDEFGHIJKLMNOPQRSTUVWXY,pc,10.0.1.6,00AA00000006\n")
                                   << 3 << "NOME é longo demais: 25 caracteres, o máximo é 20";
    QTest::newRow("wrong header") << QByteArray("NOME,HOST,MAC,IP\n" + good) << 1 << "cabeçalho";
    // Compared as stored: a quoted blank at the end is gone once stored.
    QTest::newRow("quoted name with a blank after, held")
        << QByteArray(kHeader + good + "\"recepção \",pc-r2,10.0.1.7,00AA00000007\n") << 3
        << "já existe no banco de dados (na estação Recepção)";
    QTest::newRow("quoted name with a blank after, twice in the file")
        << QByteArray(kHeader + good + "\" NOVA01\",pc-nova08,10.0.1.8,00AA00000008\n") << 3
        << "NOME \" NOVA01\" repetido no arquivo (já está na linha 2)";
}

void TstBancoTool::importRefusesABadFileAndStoresNothing()
{
    QFETCH(QByteArray, csv);
    QFETCH(int, line);
    QFETCH(QString, reason);
    makeDatabase();
    {
        SideConnection side(Database::filePath(m_folder));
        QCOMPARE(side.exec(QStringLiteral("insert into estacoes (NOME, HOST, IP, MACADRESS, DEL) values "
                                          "('Recepção', 'pc-recepcao', '10.0.0.1', '001122334455', 'N'), "
                                          "('Captura', 'pc-captura', '10.0.0.5', '00:11:22:33:44:EE', 'N'), "
                                          "('Arquivo', 'pc-arquivo', '10.0.0.9', '0011223344FF', 'S')")),
            QString());
    }
    const QList<QVariantList> before = stations();
    const QString file = writeFile("ruim.csv", csv);

    const Outcome outcome = runOnDb({ "import", file });
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.contains(QStringLiteral("linha %1: ").arg(line)), qPrintable(outcome.err));
    QVERIFY2(outcome.err.contains(reason), qPrintable(outcome.err));
    QVERIFY2(outcome.err.contains(QStringLiteral("Nada foi importado")), qPrintable(outcome.err));
    QCOMPARE(stations(), before);
}

namespace {

QString sqlite3(const QString& file, const QString& statements)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), { file, statements });
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return QStringLiteral("sqlite3 failed: ") + QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

const QString kIndexNames = QStringLiteral(
    "select group_concat(name, ' ') from (select name from sqlite_master where type = 'index' "
    "and name like 'estacoes_%_unico' order by name);");

} // namespace

void TstBancoTool::initCreatesTheUniqueIndexes()
{
    makeDatabase();
    const QString file = Database::filePath(m_folder);
    QCOMPARE(sqlite3(file, kIndexNames),
        QStringLiteral("estacoes_host_unico estacoes_ip_unico estacoes_macadress_unico estacoes_nome_unico"));
    // The database itself refuses a repeat, as it will be compared: case, blanks and separators aside.
    QCOMPARE(sqlite3(file,
                 QStringLiteral("insert into estacoes (NOME, HOST, IP, MACADRESS) values "
                                "('ALFA', 'pc-alfa', '10.0.0.1', '00AA00000001');")),
        QString());
    const QString refusals[] = {
        QStringLiteral("('alfa ', 'pc-b', '10.0.0.2', '00AA00000002')"),
        QStringLiteral("('B', 'PC-ALFA', '10.0.0.2', '00AA00000002')"),
        QStringLiteral("('B', 'pc-b', '10.0.0.1', '00AA00000002')"),
        QStringLiteral("('B', 'pc-b', '10.0.0.2', '00:aa:00:00:00:01')"),
    };
    for (const QString& values : refusals) {
        const QString answer = sqlite3(
            file, QStringLiteral("insert into estacoes (NOME, HOST, IP, MACADRESS) values %1;").arg(values));
        QVERIFY2(
            answer.contains(QStringLiteral("UNIQUE")), qPrintable(values + QStringLiteral(": ") + answer));
    }
    // Rows without a MAC, as older tools left them, are no repeat of each other.
    QCOMPARE(sqlite3(file,
                 QStringLiteral("insert into estacoes (NOME, HOST, IP, MACADRESS) values "
                                "('C', 'pc-c', '10.0.0.3', ''), ('D', 'pc-d', '10.0.0.4', '');")),
        QString());
    const Outcome outcome = runOnDb({ "indices" });
    QCOMPARE(outcome.exitCode, 0);
    QVERIFY2(outcome.out.contains(QStringLiteral("já existem")), qPrintable(outcome.out));
}

void TstBancoTool::indicesReportsRepeatsThenAddsTheIndexes()
{
    // A register as an older version made it: the tables, no indexes, repeats of every kind.
    QVERIFY(QDir().mkpath(m_folder));
    const QString file = Database::filePath(m_folder);
    QCOMPARE(
        sqlite3(file,
            QStringLiteral(
                "create table estacoes (COD INTEGER PRIMARY KEY AUTOINCREMENT, NOME VARCHAR(20), "
                "HOST VARCHAR(50), IP VARCHAR(15), MACADRESS VARCHAR(50), DEL CHAR(1) NOT NULL DEFAULT 'N');"
                "create table config (CODIGO SMALLINT, TIPOCONEX VARCHAR(4), FOTOINI BLOB, TIPOIMAGE "
                "CHAR(3));"
                "insert into config (CODIGO, TIPOCONEX) values (1, 'IP');"
                "insert into estacoes (NOME, HOST, IP, MACADRESS, DEL) values "
                "('ALFA', 'pc-alfa', '10.0.0.1', '00AA00000001', 'N'),"
                "('alfa ', 'pc-outra', '10.0.0.2', '00AA00000002', 'S'),"
                "('BETA', 'PC-ALFA', '10.0.0.3', '00:aa:00:00:00:01', 'N'),"
                "('GAMA', 'pc-gama', '10.0.0.4', '', 'N'),"
                "('DELTA', 'pc-delta', '10.0.0.5', '', 'N');")),
        QString());

    Outcome outcome = runOnDb({ "indices" });
    QCOMPARE(outcome.exitCode, 1);
    const QStringList expected {
        QStringLiteral("  NOME \"ALFA\": estações 1 \"ALFA\", 2 \"alfa \" (excluída)"),
        QStringLiteral("  HOST \"pc-alfa\": estações 1 \"ALFA\", 3 \"BETA\""),
        QStringLiteral("  MACADRESS \"00AA00000001\": estações 1 \"ALFA\", 3 \"BETA\""),
    };
    for (const QString& line : expected)
        QVERIFY2(outcome.err.contains(line + QLatin1Char('\n')), qPrintable(outcome.err));
    QCOMPARE(outcome.err.count(QStringLiteral("\n  ")), 3); // the empty MACs are no repeat
    QVERIFY2(outcome.err.contains(QStringLiteral("nenhum índice foi criado")), qPrintable(outcome.err));
    QCOMPARE(sqlite3(file, kIndexNames), QString());

    // Resolved by hand, the command adds them.
    QCOMPARE(sqlite3(file,
                 QStringLiteral(
                     "update estacoes set NOME = 'ALFA-VELHA' where COD = 2;"
                     "update estacoes set HOST = 'pc-beta', MACADRESS = '00AA00000003' where COD = 3;")),
        QString());
    outcome = runOnDb({ "indices" });
    QCOMPARE(outcome.exitCode, 0);
    QVERIFY2(outcome.out.contains(QStringLiteral("criados")), qPrintable(outcome.out));
    QCOMPARE(sqlite3(file, kIndexNames),
        QStringLiteral("estacoes_host_unico estacoes_ip_unico estacoes_macadress_unico estacoes_nome_unico"));
    QVERIFY(sqlite3(file, QStringLiteral("update estacoes set NOME = 'Alfa' where COD = 3;"))
                .contains(QStringLiteral("UNIQUE")));
}

void TstBancoTool::importFindsHeldValuesWhicheverSideIsLarger_data()
{
    QTest::addColumn<int>("extraRows");
    QTest::newRow("file smaller than the register") << 0;
    QTest::newRow("file larger than the register") << 6;
}

void TstBancoTool::importFindsHeldValuesWhicheverSideIsLarger()
{
    QFETCH(int, extraRows);
    makeDatabase();
    {
        // The host name is held by a deleted station first and by an active one after it, as in
        // a register older than its unique indexes.
        SideConnection side(Database::filePath(m_folder));
        QCOMPARE(side.exec(QStringLiteral("drop index estacoes_host_unico")), QString());
        QCOMPARE(side.exec(QStringLiteral("insert into estacoes (NOME, HOST, IP, MACADRESS, DEL) values "
                                          "('Velha', 'pc-comum', '10.0.0.1', '001122334401', 'S'), "
                                          "('Nova', 'PC-COMUM', '10.0.0.2', '001122334402', 'N'), "
                                          "('Outra', 'pc-outra', '10.0.0.3', '001122334403', 'N')")),
            QString());
    }
    const QList<QVariantList> before = stations();
    QByteArray csv = kHeader;
    for (int i = 0; i < extraRows; ++i)
        csv += QStringLiteral("LIVRE%1,pc-livre%1,10.0.9.%1,0000000009%2\n")
                   .arg(i)
                   .arg(i, 2, 10, QLatin1Char('0'))
                   .toUtf8();
    csv += "NOVA,pc-comum,10.0.1.1,00AA00000001\n";
    Outcome outcome = runOnDb({ "import", writeFile("comum.csv", csv) });
    QCOMPARE(outcome.exitCode, 1);
    // NOME comes first: "NOVA" is the active station's name in other letters.
    QVERIFY2(outcome.err.contains(QStringLiteral("linha %1: NOME \"NOVA\" já existe no banco de dados (na "
                                                 "estação Nova)")
                                      .arg(extraRows + 2)),
        qPrintable(outcome.err));

    csv.replace("NOVA,pc-comum", "DIFERENTE,pc-comum");
    outcome = runOnDb({ "import", writeFile("comum.csv", csv) });
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.contains(
                 QStringLiteral("linha %1: HOST \"pc-comum\" já existe no banco de dados (na estação Nova)")
                     .arg(extraRows + 2)),
        qPrintable(outcome.err));
    QCOMPARE(stations(), before);

    // Nothing held: every row goes in.
    csv.replace("DIFERENTE,pc-comum", "DIFERENTE,pc-diferente");
    outcome = runOnDb({ "import", writeFile("comum.csv", csv) });
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.err));
    QCOMPARE(stations().size(), before.size() + extraRows + 1);
}

void TstBancoTool::importWaitsForALockThenStoresNothing()
{
    makeDatabase();
    const QString file = writeFile("novas.csv", kHeader + "NOVA01,pc-nova01,10.0.1.1,00AA00000001\n");

    // The test process holds the write lock; the tool is another process.
    SideConnection holder(Database::filePath(m_folder));
    QCOMPARE(holder.exec(QStringLiteral("BEGIN IMMEDIATE")), QString());
    QElapsedTimer timer;
    timer.start();
    const Outcome outcome = runOnDb({ "import", file });
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.err.contains(QStringLiteral("database is locked")), qPrintable(outcome.err));
    QVERIFY(timer.elapsed() >= 1000);
    QCOMPARE(holder.exec(QStringLiteral("ROLLBACK")), QString());
    QCOMPARE(stations().size(), 0);

    // Once the lock is gone the same file goes in.
    QCOMPARE(runOnDb({ "import", file }).exitCode, 0);
    QCOMPARE(stations().size(), 1);
}

void TstBancoTool::wolPasswordShowSetAndRefuse_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("stored"); // empty: refused
    QTest::newRow("upper case") << "A1B2C3D4E5F6"
                                << "A1B2C3D4E5F6";
    QTest::newRow("lower case") << "a1b2c3d4e5f6"
                                << "A1B2C3D4E5F6";
    QTest::newRow("zeros") << "000000000000"
                           << "000000000000";
    QTest::newRow("eleven digits") << "A1B2C3D4E5F"
                                   << "";
    QTest::newRow("thirteen digits") << "A1B2C3D4E5F67"
                                     << "";
    QTest::newRow("with separators") << "A1:B2:C3:D4:E5:F6"
                                     << "";
    QTest::newRow("not hexadecimal") << "G1B2C3D4E5F6"
                                     << "";
    QTest::newRow("blank in front") << " A1B2C3D4E5F6"
                                    << "";
    QTest::newRow("line end behind") << "A1B2C3D4E5F6\n"
                                     << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TstBancoTool::wolPasswordShowSetAndRefuse()
{
    QFETCH(QString, value);
    QFETCH(QString, stored);
    makeDatabase();
    Outcome outcome = runOnDb({ "senha-wol" });
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(outcome.out, QStringLiteral("000000000000\n"));
    QCOMPARE(runOnDb({ "senha-wol", "0102030405AB" }).exitCode, 0);

    outcome = runOnDb({ "senha-wol", value });
    if (stored.isEmpty()) {
        QCOMPARE(outcome.exitCode, 2);
        QVERIFY2(outcome.err.contains(QStringLiteral("12 dígitos hexadecimais")), qPrintable(outcome.err));
        stored = QStringLiteral("0102030405AB");
    } else {
        QCOMPARE(outcome.exitCode, 0);
    }
    outcome = runOnDb({ "senha-wol" });
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(outcome.out, stored + QLatin1Char('\n'));
    SideConnection side(Database::filePath(m_folder));
    QCOMPARE(side.scalar(QStringLiteral("select SENHAWOL from config")).toByteArray(),
        QByteArray::fromHex(stored.toLatin1()));
}

void TstBancoTool::wolPasswordOnAnOlderDatabase()
{
    makeDatabase();
    {
        SideConnection side(Database::filePath(m_folder));
        QCOMPARE(side.exec(QStringLiteral("alter table config drop column SENHAWOL")), QString());
    }
    Outcome outcome = runOnDb({ "senha-wol" });
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(outcome.out, QStringLiteral("000000000000\n"));
    QCOMPARE(runOnDb({ "senha-wol", "FFEEDDCCBBAA" }).exitCode, 0);
    QCOMPARE(runOnDb({ "senha-wol" }).out, QStringLiteral("FFEEDDCCBBAA\n"));
    SideConnection side(Database::filePath(m_folder));
    QVERIFY(side.columns(QStringLiteral("config")).contains(QStringLiteral("SENHAWOL")));
}

QTEST_GUILESS_MAIN(TstBancoTool)
#include "tst_bancotool.moc"
