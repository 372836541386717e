// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/CoreError.h"
#include "data/Database.h"
#include "data/StationStore.h"
#include "support/ExternalLock.h"
#include "support/SideConnection.h"
#include "support/TempDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const CoreError& error) {
        return error.text();
    }
    return QString();
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

class TstDatabase : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void folderIsBesideTheExecutable();
    void createLaysOutTablesAndOneConfigRow();
    void createRefusesAnExistingFile();
    void openNeverCreatesAMissingFolderOrFile_data();
    void openNeverCreatesAMissingFolderOrFile();
    void openFailureNamesTheFileAndHowToCreateIt();
    void ensureOpenReopensOnlyWhenNeeded();
    void fileWithoutTablesFailsAtTheFirstStatement_data();
    void fileWithoutTablesFailsAtTheFirstStatement();
    void pathsWithUriCharactersOpenTheRightFile_data();
    void pathsWithUriCharactersOpenTheRightFile();
    void writesAreDurableWithARollbackJournal();
    void closeAndReopen();
    void lockHeldByAnotherConnectionFailsWithEngineError_data();
    void lockHeldByAnotherConnectionFailsWithEngineError();
    void lockHeldByAnotherProcessFailsWithEngineError();
};

void TstDatabase::init()
{
    // A connection removed while still referenced only warns; make that a failure here.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("still in use")));
}

void TstDatabase::cleanup()
{
    Database::close();
}

void TstDatabase::folderIsBesideTheExecutable()
{
    const QString folder = Database::folderBesideExecutable();
    QCOMPARE(folder, QCoreApplication::applicationDirPath() + QStringLiteral("/Banco/"));
    QCOMPARE(Database::filePath(folder), folder + QString::fromLatin1(Database::kFileName));
}

void TstDatabase::createLaysOutTablesAndOneConfigRow()
{
    TempDatabase temp(false, false);
    QVERIFY(!QFileInfo::exists(temp.folder()));

    Database::create(temp.folder());
    QVERIFY(QFileInfo(temp.filePath()).isFile());
    QVERIFY(!Database::isOpen()); // create leaves the program's connection alone

    SideConnection side(temp.filePath());
    QCOMPARE(side.columns(QStringLiteral("estacoes")),
        (QStringList { "COD", "NOME", "HOST", "IP", "MACADRESS", "DEL" }));
    QCOMPARE(side.columns(QStringLiteral("config")),
        (QStringList { "CODIGO", "TIPOCONEX", "FOTOINI", "TIPOIMAGE", "SENHAWOL" }));
    const QList<QVariantList> config
        = side.rows(QStringLiteral("select TIPOCONEX, FOTOINI, TIPOIMAGE, SENHAWOL from config"));
    QCOMPARE(config.size(), 1);
    QCOMPARE(config.at(0).at(0).toString(), QStringLiteral("IP"));
    QVERIFY(config.at(0).at(1).isNull());
    QVERIFY(config.at(0).at(2).isNull());
    QVERIFY(config.at(0).at(3).isNull());
    QCOMPARE(side.scalar(QStringLiteral("select count(*) from estacoes")).toInt(), 0);

    // DEL defaults to "N" and COD is handed out by the engine.
    QCOMPARE(side.exec(QStringLiteral("insert into estacoes (NOME) values ('A')")), QString());
    QCOMPARE(side.scalar(QStringLiteral("select DEL from estacoes")).toString(), QStringLiteral("N"));
    QVERIFY(side.scalar(QStringLiteral("select COD from estacoes")).toInt() > 0);
}

void TstDatabase::createRefusesAnExistingFile()
{
    TempDatabase temp;
    QVERIFY(Database::isOpen());
    const int cod
        = StationStore().insertStation({ 0, "SALA01", "sala01", "10.0.0.1", "001122334455", "N", "", "" });
    Database::close();

    const QString error = errorOf([&] { Database::create(temp.folder()); });
    QVERIFY(!error.isEmpty());
    QVERIFY2(error.contains(QDir::toNativeSeparators(temp.filePath())), qPrintable(error));

    // The register that was there is untouched.
    Database::open(temp.folder());
    const QVector<Station> stations = StationStore().activeStations();
    QCOMPARE(stations.size(), 1);
    QCOMPARE(stations.at(0).cod, cod);
    QCOMPARE(StationStore().readConfig().tipoConex, QStringLiteral("IP"));
}

void TstDatabase::openNeverCreatesAMissingFolderOrFile_data()
{
    QTest::addColumn<bool>("folderExists");
    QTest::newRow("missing folder") << false;
    QTest::newRow("folder without file") << true;
}

void TstDatabase::openNeverCreatesAMissingFolderOrFile()
{
    QFETCH(bool, folderExists);
    TempDatabase temp(false, false);
    if (folderExists)
        QVERIFY(QDir().mkpath(temp.folder()));

    const QString error = errorOf([&] { Database::open(temp.folder()); });
    QVERIFY2(error.contains(QStringLiteral("unable to open database file")), qPrintable(error));
    QVERIFY(!Database::isOpen());
    QVERIFY(!QSqlDatabase::contains(QString::fromLatin1(Database::kConnectionName)));

    QCOMPARE(QFileInfo::exists(temp.folder()), folderExists);
    QVERIFY(!QFileInfo::exists(temp.filePath()));
    if (folderExists)
        QCOMPARE(entries(temp.folder()), QStringList());
}

void TstDatabase::openFailureNamesTheFileAndHowToCreateIt()
{
    // One text: the full path tried, the engine's own words, and what to do about it.
    TempDatabase temp(false, false);
    const QString file = QDir::toNativeSeparators(QFileInfo(temp.filePath()).absoluteFilePath());
    const QString error = errorOf([&] { Database::open(temp.folder()); });
    QVERIFY2(error.startsWith(
                 QStringLiteral("Não foi possível abrir o banco de dados %1: unable to open database file")
                     .arg(file)),
        qPrintable(error));
    // Only the engine's message, not the driver's "Error opening database" after it.
    QVERIFY2(!error.contains(QStringLiteral("Error opening database")), qPrintable(error));
    const QString folder = QDir::toNativeSeparators(QFileInfo(temp.filePath()).absolutePath());
    QVERIFY2(error.contains(QStringLiteral("kelvarin-banco --banco %1 init").arg(folder)), qPrintable(error));

    // The folder the tool uses by default needs no --banco.
    const QString usual = errorOf([] { Database::open(Database::defaultFolder()); });
    if (!QFileInfo::exists(Database::filePath(Database::defaultFolder())))
        QVERIFY2(usual.contains(QStringLiteral("\"kelvarin-banco init\"")), qPrintable(usual));

    // A file that is there but cannot be opened says nothing about creating it.
    QVERIFY(QDir().mkpath(temp.filePath())); // a folder where the file should be
    const QString notAFile = errorOf([&] { Database::open(temp.folder()); });
    QVERIFY2(notAFile.contains(file), qPrintable(notAFile));
    QVERIFY2(!notAFile.contains(QStringLiteral("kelvarin-banco")), qPrintable(notAFile));
}

void TstDatabase::ensureOpenReopensOnlyWhenNeeded()
{
    TempDatabase temp(false, false);

    // Nothing there yet: the same failure as open(), and no connection left behind.
    QVERIFY(errorOf([&] { Database::ensureOpen(temp.folder()); }).contains(QStringLiteral("unable to open")));
    QVERIFY(!QSqlDatabase::contains(QString::fromLatin1(Database::kConnectionName)));

    // Created meanwhile (as kelvarin-banco init does from outside): the next check opens it.
    Database::create(temp.folder());
    QVERIFY(Database::ensureOpen(temp.folder()));
    QVERIFY(Database::isOpen());
    QCOMPARE(StationStore().readConfig().tipoConex, QStringLiteral("IP"));

    // Usable: left as it is. A temporary table lives only as long as its connection.
    {
        QSqlQuery query(Database::connection());
        QVERIFY(query.exec(QStringLiteral("create temp table marca (x)")));
    }
    QVERIFY(!Database::ensureOpen(temp.folder()));
    QVERIFY(QSqlQuery(Database::connection()).exec(QStringLiteral("select * from marca")));

    // Removed and made again while open: the old connection would still see the removed
    // file, so the check opens the new one.
    QVERIFY(QFile::remove(temp.filePath()));
    Database::create(temp.folder());
    {
        SideConnection side(temp.filePath());
        QCOMPARE(side.exec(QStringLiteral("update config set TIPOCONEX = 'HOST'")), QString());
    }
    QVERIFY(Database::ensureOpen(temp.folder()));
    QCOMPARE(StationStore().readConfig().tipoConex, QStringLiteral("HOST"));
    QVERIFY(!Database::ensureOpen(temp.folder()));

    // Another folder: opened there.
    TempDatabase other(true, false);
    QVERIFY(Database::ensureOpen(other.folder()));
    QCOMPARE(StationStore().readConfig().tipoConex, QStringLiteral("IP"));

    // Closed: opened again.
    Database::close();
    QVERIFY(Database::ensureOpen(other.folder()));
    QVERIFY(Database::isOpen());

    // Removed and not made again: the failure, and no connection to the removed file.
    QVERIFY(QFile::remove(other.filePath()));
    QVERIFY(
        errorOf([&] { Database::ensureOpen(other.folder()); }).contains(QStringLiteral("unable to open")));
    QVERIFY(!Database::isOpen());
}

void TstDatabase::fileWithoutTablesFailsAtTheFirstStatement_data()
{
    QTest::addColumn<bool>("emptyFile");
    QTest::newRow("zero-byte file") << true;
    QTest::newRow("database with other tables") << false;
}

void TstDatabase::fileWithoutTablesFailsAtTheFirstStatement()
{
    QFETCH(bool, emptyFile);
    TempDatabase temp(false, false);
    QVERIFY(QDir().mkpath(temp.folder()));
    if (emptyFile) {
        QFile file(temp.filePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        SideConnection side(temp.filePath());
        QCOMPARE(side.exec(QStringLiteral("create table outra (x)")), QString());
    }
    const qint64 sizeBefore = QFileInfo(temp.filePath()).size();

    Database::open(temp.folder());
    QVERIFY(Database::isOpen());
    {
        const StationStore store;
        QString error = errorOf([&] { store.readConfig(); });
        QVERIFY2(error.contains(QStringLiteral("no such table: config")), qPrintable(error));
        error = errorOf([&] { store.activeStations(); });
        QVERIFY2(error.contains(QStringLiteral("no such table: estacoes")), qPrintable(error));
        error = errorOf([&] { store.saveTipoConex(QStringLiteral("IP")); });
        QVERIFY2(error.contains(QStringLiteral("no such table: config")), qPrintable(error));
        error = errorOf([&] {
            store.insertStation({ 0, "A", "a", "10.0.0.1", "001122334455", "N", "", "" });
        });
        QVERIFY2(error.contains(QStringLiteral("no such table: estacoes")), qPrintable(error));
    }
    Database::close();

    // Nothing was made in place of the missing tables.
    QCOMPARE(QFileInfo(temp.filePath()).size(), sizeBefore);
    QCOMPARE(entries(temp.folder()), QStringList { QString::fromLatin1(Database::kFileName) });
    SideConnection side(temp.filePath());
    QCOMPARE(
        side.scalar(QStringLiteral("select count(*) from sqlite_master where name in ('config', 'estacoes')"))
            .toInt(),
        0);
}

void TstDatabase::pathsWithUriCharactersOpenTheRightFile_data()
{
    QTest::addColumn<QString>("subfolder");
    QTest::newRow("question mark") << QStringLiteral("a?mode=ro");
    QTest::newRow("hash") << QStringLiteral("sala#1");
    QTest::newRow("percent") << QStringLiteral("100%20pronto");
    QTest::newRow("blanks and accents") << QStringLiteral("Área de trabalho");
    QTest::newRow("ampersand and equals") << QStringLiteral("x&vfs=unix-none");
}

void TstDatabase::pathsWithUriCharactersOpenTheRightFile()
{
    QFETCH(QString, subfolder);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path() + QLatin1Char('/') + subfolder + QStringLiteral("/Banco/");

    Database::create(folder);
    Database::open(folder);
    StationStore().insertStation({ 0, "SALA01", "sala01", "10.0.0.1", "001122334455", "N", "", "" });
    Database::close();

    // The row is in the file at that exact path, and no other file appeared anywhere.
    SideConnection side(Database::filePath(folder));
    QCOMPARE(side.scalar(QStringLiteral("select NOME from estacoes")).toString(), QStringLiteral("SALA01"));
    QCOMPARE(entries(dir.path()), QStringList { subfolder });
    QCOMPARE(entries(folder), QStringList { QString::fromLatin1(Database::kFileName) });
}

void TstDatabase::writesAreDurableWithARollbackJournal()
{
    TempDatabase temp;
    QSqlQuery query(Database::connection());
    QVERIFY(query.exec(QStringLiteral("PRAGMA synchronous")) && query.next());
    QCOMPARE(query.value(0).toInt(), 2); // FULL
    QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next());
    QCOMPARE(query.value(0).toString(), QStringLiteral("delete"));
}

void TstDatabase::closeAndReopen()
{
    TempDatabase temp;
    {
        const StationStore store;
        store.insertStation({ 0, "SALA01", "sala01", "10.0.0.1", "001122334455", "N", "", "" });
    }
    Database::close();
    QVERIFY(!Database::isOpen());
    QVERIFY(!QSqlDatabase::contains(QString::fromLatin1(Database::kConnectionName)));
    Database::close(); // closing twice is harmless

    Database::open(temp.folder());
    Database::open(temp.folder()); // opening again replaces the connection
    QVERIFY(Database::isOpen());
    QCOMPARE(StationStore().activeStations().size(), 1);
}

void TstDatabase::lockHeldByAnotherConnectionFailsWithEngineError_data()
{
    QTest::addColumn<QString>("lock");
    QTest::newRow("exclusive") << QStringLiteral("BEGIN EXCLUSIVE");
    QTest::newRow("reserved") << QStringLiteral("BEGIN IMMEDIATE");
}

void TstDatabase::lockHeldByAnotherConnectionFailsWithEngineError()
{
    QFETCH(QString, lock);
    TempDatabase temp;
    const StationStore store;
    store.insertStation({ 0, "SALA01", "sala01", "10.0.0.1", "001122334455", "N", "", "" });

    SideConnection holder(temp.filePath());
    QCOMPARE(holder.exec(lock), QString());

    QElapsedTimer timer;
    timer.start();
    const QString error = errorOf([&] {
        store.insertStation({ 0, "SALA02", "sala02", "10.0.0.2", "001122334466", "N", "", "" });
    });
    QVERIFY2(error.contains(QStringLiteral("database is locked")), qPrintable(error));
    QVERIFY2(timer.elapsed() >= 1000, "the engine should have retried before giving up");

    // A change of several statements that meets the lock halfway leaves nothing behind either.
    const QString wolError = errorOf([&] { store.setWolPassword(QByteArray::fromHex("A1B2C3D4E5F6")); });
    QVERIFY2(wolError.contains(QStringLiteral("database is locked")), qPrintable(wolError));

    QCOMPARE(holder.exec(QStringLiteral("ROLLBACK")), QString());
    QCOMPARE(store.activeStations().size(), 1);
    QCOMPARE(store.wolPassword(), QByteArray(6, '\0'));
    // The connection is still usable once the lock is gone.
    store.insertStation({ 0, "SALA02", "sala02", "10.0.0.2", "001122334466", "N", "", "" });
    QCOMPARE(store.activeStations().size(), 2);
}

void TstDatabase::lockHeldByAnotherProcessFailsWithEngineError()
{
    if (!ExternalLock::available())
        QSKIP("the sqlite3 shell is not installed");
    TempDatabase temp;
    const StationStore store;

    ExternalLock lock;
    QVERIFY(lock.acquire(temp.filePath(), ExternalLock::Kind::Exclusive));
    const QString error = errorOf([&] { store.saveTipoConex(QStringLiteral("HOST")); });
    QVERIFY2(error.contains(QStringLiteral("database is locked")), qPrintable(error));
    lock.release();

    QCOMPARE(store.readConfig().tipoConex, QStringLiteral("IP"));
}

QTEST_GUILESS_MAIN(TstDatabase)
#include "tst_database.moc"
