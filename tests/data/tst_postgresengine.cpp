// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/CoreError.h"
#include "data/ConnInfo.h"
#include "data/Database.h"
#include "data/PostgresEngine.h"
#include "data/StationStore.h"
#include "data/WriteTransaction.h"
#include "support/PostgresServer.h"
#include "support/SideConnection.h"
#include "support/TempDatabase.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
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

using Settings = QList<QPair<QString, QString>>;

// Rows as texts, NULL kept apart: the engines answer the same value in types of their own.
QList<QStringList> asTexts(const QList<QVariantList>& rows)
{
    QList<QStringList> texts;
    for (const QVariantList& row : rows) {
        QStringList line;
        for (const QVariant& value : row)
            line.append(value.isNull() ? QStringLiteral("<NULL>") : value.toString());
        texts.append(line);
    }
    return texts;
}

QString fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// The register on a PostgreSQL server: connection strings, the connection file, and laying out the tables.
class TstPostgresEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void connectionStringsAreRead_data();
    void connectionStringsAreRead();
    void malformedConnectionStringsAreRefused_data();
    void malformedConnectionStringsAreRefused();
    void createLaysOutTheSameTablesAsSqlite();
    void openFollowsTheConnectionFile();
    void passwordIsNeverWritten_data();
    void passwordIsNeverWritten();
    void createRefusesAnExistingRegister();
    void unreachableServerLeavesNoFile();
    void sqliteCreateRefusesAFolderWithAConnectionFile();
    void writeLockIsWaitedForThenRefused();
    void connectionsBoundTheirWaits();

private:
    PostgresServer* m_server = nullptr;
};

void TstPostgresEngine::initTestCase()
{
    const QString reason = PostgresServer::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    m_server = &PostgresServer::shared();
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->error()));
}

void TstPostgresEngine::cleanup()
{
    Database::close();
}

void TstPostgresEngine::connectionStringsAreRead_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Settings>("settings");
    QTest::newRow("keywords") << "host=/run/postgresql dbname=kelvarin"
                              << Settings { { "host", "/run/postgresql" }, { "dbname", "kelvarin" } };
    QTest::newRow("blanks around =") << "  host = db.local   port= 5433 "
                                     << Settings { { "host", "db.local" }, { "port", "5433" } };
    QTest::newRow("quoted with blank and quote")
        << "dbname='registro de estações' user='o\\'neil'"
        << Settings { { "dbname", "registro de estações" }, { "user", "o'neil" } };
    QTest::newRow("empty quoted value")
        << "sslmode=require options=''" << Settings { { "sslmode", "require" }, { "options", "" } };
    QTest::newRow("backslash outside quotes") << "user=a\\ b" << Settings { { "user", "a b" } };
    QTest::newRow("address") << "postgresql://kelvarin@db.local:5433/registro?sslmode=require"
                             << Settings { { "user", "kelvarin" }, { "host", "db.local" }, { "port", "5433" },
                                    { "dbname", "registro" }, { "sslmode", "require" } };
    QTest::newRow("address with socket folder")
        << "postgres://%2Fvar%2Frun%2Fpostgresql/kelvarin"
        << Settings { { "host", "/var/run/postgresql" }, { "dbname", "kelvarin" } };
    QTest::newRow("address with two hosts and IPv6")
        << "postgresql://[::1]:5432,db2/r"
        << Settings { { "host", "::1,db2" }, { "port", "5432," }, { "dbname", "r" } };
    QTest::newRow("address with password")
        << "postgresql://u:s%40nha@h/d"
        << Settings { { "user", "u" }, { "password", "s@nha" }, { "host", "h" }, { "dbname", "d" } };
}

void TstPostgresEngine::connectionStringsAreRead()
{
    QFETCH(QString, text);
    QFETCH(Settings, settings);
    const ConnInfo info = ConnInfo::parse(text);
    QCOMPARE(info.settings(), settings);
    QCOMPARE(info.hasPassword(), text.contains(QLatin1String(":s%40nha@")));
}

void TstPostgresEngine::malformedConnectionStringsAreRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "   ";
    QTest::newRow("no =") << "host";
    QTest::newRow("value without keyword") << "=x";
    QTest::newRow("open quote") << "dbname='kelvarin";
    QTest::newRow("address parameter without value") << "postgresql://h/d?sslmode";
}

void TstPostgresEngine::malformedConnectionStringsAreRefused()
{
    QFETCH(QString, text);
    QVERIFY(!errorOf([&] { ConnInfo::parse(text); }).isEmpty());
}

void TstPostgresEngine::createLaysOutTheSameTablesAsSqlite()
{
    TempDatabase sqlite(TempDatabase::Engine::Sqlite, true, false);
    TempDatabase server(TempDatabase::Engine::Postgres, true, false);
    QVERIFY2(server.isValid(), qPrintable(server.error()));
    SideConnection lite(sqlite.filePath());
    SideConnection pg(server.filePath());
    QVERIFY(pg.isPostgres());
    QCOMPARE(pg.columns("estacoes"), lite.columns("estacoes"));
    // The server's config keeps its own row number, which SQLite has without a column.
    QCOMPARE(pg.columns("config"), lite.columns("config") + QStringList { "ROWID" });
    const QString config
        = QStringLiteral("select CODIGO, TIPOCONEX, FOTOINI, TIPOIMAGE, SENHAWOL from config");
    QCOMPARE(asTexts(pg.rows(config)), asTexts(lite.rows(config)));
    QCOMPARE(asTexts(pg.rows(config)), (QList<QStringList> { { "1", "IP", "<NULL>", "<NULL>", "<NULL>" } }));
    QCOMPARE(pg.scalar("select count(*) from estacoes").toInt(), 0);
}

void TstPostgresEngine::openFollowsTheConnectionFile()
{
    TempDatabase server(TempDatabase::Engine::Postgres, true, false);
    QVERIFY2(server.isValid(), qPrintable(server.error()));
    const QString text = fileText(server.filePath());
    QVERIFY2(text.contains(server.connInfo() + QLatin1Char('\n')), qPrintable(text));
    QCOMPARE(PostgresEngine::readConnectionFile(server.folder()), server.connInfo());
    QCOMPARE(QFileInfo(server.filePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther),
        QFile::Permissions());
    QVERIFY(!QFileInfo::exists(Database::filePath(server.folder())));

    Database::open(server.folder());
    QVERIFY(Database::isOpen());
    QVERIFY(Database::isOnServer());
    const int cod
        = StationStore().insertStation({ 0, "SALA01", "pc01", "10.0.0.1", "001122334455", "N", "", "" });
    SideConnection side(server.filePath());
    QCOMPARE(
        side.scalar("select NOME from estacoes where COD = ?", { cod }).toString(), QStringLiteral("SALA01"));

    // Comment lines and blanks around the line are the file's own; the line is what counts.
    QFile file(server.filePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("# outra conexão\n\n   " + server.connInfo().toUtf8() + "   \n# fim\n");
    file.close();
    Database::close();
    Database::open(server.folder());
    QCOMPARE(StationStore().activeStations().size(), 1);

    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("# só comentário\n");
    file.close();
    Database::close();
    const QString error = errorOf([&] { Database::open(server.folder()); });
    QVERIFY2(error.contains(QDir::toNativeSeparators(server.filePath())), qPrintable(error));
    QVERIFY(!Database::isOpen());

    // A server that does not answer: the text names the connection file and libpq's own reason.
    QTemporaryDir nowhere;
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QStringLiteral("host=%1 dbname=kelvarin\n").arg(nowhere.path()).toUtf8());
    file.close();
    const QString refused = errorOf([&] { Database::open(server.folder()); });
    QVERIFY2(refused.contains(QDir::toNativeSeparators(server.filePath())), qPrintable(refused));
    QVERIFY2(refused.contains(nowhere.path()), qPrintable(refused));
    QVERIFY(!Database::isOpen());
}

void TstPostgresEngine::passwordIsNeverWritten_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("keyword") << " password=segredo";
    QTest::newRow("quoted keyword") << " password='segredo'";
}

void TstPostgresEngine::passwordIsNeverWritten()
{
    QFETCH(QString, suffix);
    const QString connInfo = m_server->createDatabase();
    QVERIFY(!connInfo.isEmpty());
    QTemporaryDir dir;
    const QString folder = dir.filePath("Banco");
    for (const QString& text : { connInfo + suffix,
             QStringLiteral("postgresql://%1:segredo@%2/%3")
                 .arg(PostgresServer::kUser,
                     QString::fromLatin1(QUrl::toPercentEncoding(m_server->socketFolder())),
                     ConnInfo::parse(connInfo).value("dbname")) }) {
        const QString error = errorOf([&] { Database::createOnServer(folder, text); });
        QVERIFY2(error.contains(QStringLiteral("senha")) && error.contains(QStringLiteral(".pgpass")),
            qPrintable(error));
        QVERIFY(!QFileInfo::exists(PostgresEngine::connectionFilePath(folder)));
    }
    // Nothing was laid out on the server either.
    QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "probe");
    ConnInfo::parse(connInfo).applyTo(db);
    QVERIFY(db.open());
    {
        QSqlQuery query(db);
        QVERIFY(query.exec("select to_regclass('estacoes') is null") && query.next());
        QVERIFY(query.value(0).toBool());
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("probe");
}

void TstPostgresEngine::createRefusesAnExistingRegister()
{
    TempDatabase server(TempDatabase::Engine::Postgres, true, false);
    QVERIFY2(server.isValid(), qPrintable(server.error()));
    const QString before = fileText(server.filePath());

    // The folder already has a connection file: it is kept as it is, whatever the new text names.
    const QString other = m_server->createDatabase();
    QString error = errorOf([&] { Database::createOnServer(server.folder(), other); });
    QVERIFY2(error.contains(QStringLiteral("já existe")), qPrintable(error));
    QCOMPARE(fileText(server.filePath()), before);

    // The server database already has the tables: no file is written into a new folder.
    SideConnection side(server.filePath());
    QCOMPARE(side.exec("insert into estacoes (NOME) values ('SALA01')"), QString());
    QTemporaryDir dir;
    const QString folder = dir.filePath("Banco");
    error = errorOf([&] { Database::createOnServer(folder, server.connInfo()); });
    QVERIFY2(error.contains(QStringLiteral("já existe no servidor")), qPrintable(error));
    QVERIFY(!QFileInfo::exists(PostgresEngine::connectionFilePath(folder)));
    QCOMPARE(side.scalar("select count(*) from estacoes").toInt(), 1);
    QCOMPARE(side.scalar("select count(*) from config").toInt(), 1);
}

void TstPostgresEngine::unreachableServerLeavesNoFile()
{
    QTemporaryDir nowhere;
    QTemporaryDir dir;
    const QString folder = dir.filePath("Banco");
    QElapsedTimer timer;
    timer.start();
    const QString error = errorOf([&] {
        Database::createOnServer(folder, QStringLiteral("host=%1 dbname=kelvarin").arg(nowhere.path()));
    });
    QVERIFY2(error.contains(nowhere.path()), qPrintable(error)); // libpq names the socket it tried
    QVERIFY(!QFileInfo::exists(PostgresEngine::connectionFilePath(folder)));
    QVERIFY(timer.elapsed() < 5000);
}

void TstPostgresEngine::sqliteCreateRefusesAFolderWithAConnectionFile()
{
    TempDatabase server(TempDatabase::Engine::Postgres, true, false);
    QVERIFY2(server.isValid(), qPrintable(server.error()));
    const QString error = errorOf([&] { Database::create(server.folder()); });
    QVERIFY2(error.contains(QDir::toNativeSeparators(server.filePath())), qPrintable(error));
    QVERIFY(!QFileInfo::exists(Database::filePath(server.folder())));
}

void TstPostgresEngine::connectionsBoundTheirWaits()
{
    // The kernel's probes and limit on unacknowledged data, unless the text sets its own.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("limites"));
    ConnInfo::parse(QStringLiteral("host=db.exemplo dbname=kelvarin")).applyTo(db);
    const QStringList options = db.connectOptions().split(QLatin1Char(';'));
    for (const char* expected : { "connect_timeout='5'", "keepalives=1", "keepalives_idle=5",
             "keepalives_interval=2", "keepalives_count=3", "tcp_user_timeout=5000" })
        QVERIFY2(options.contains(QLatin1String(expected))
                || options.contains(QString::fromLatin1(expected).remove(QLatin1Char('\''))),
            qPrintable(db.connectOptions()));
    ConnInfo::parse(QStringLiteral("host=db.exemplo tcp_user_timeout=900 keepalives=0")).applyTo(db);
    QVERIFY2(db.connectOptions().contains("tcp_user_timeout='900'"), qPrintable(db.connectOptions()));
    QVERIFY2(!db.connectOptions().contains("tcp_user_timeout=5000"), qPrintable(db.connectOptions()));
    QVERIFY2(!db.connectOptions().contains("keepalives=1"), qPrintable(db.connectOptions()));
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("limites"));

    // Every statement of a connection the program opens is bounded on the server.
    TempDatabase server(TempDatabase::Engine::Postgres, true, false);
    QVERIFY2(server.isValid(), qPrintable(server.error()));
    Database::open(server.folder());
    QSqlQuery show(Database::connection());
    QVERIFY(show.exec(QStringLiteral("show statement_timeout")) && show.next());
    QCOMPARE(show.value(0).toString(), QStringLiteral("%1s").arg(PostgresEngine::kStatementTimeoutMs / 1000));
    QSqlQuery longer(Database::connection());
    QVERIFY(!longer.exec(
        QStringLiteral("select pg_sleep(%1)").arg(PostgresEngine::kStatementTimeoutMs / 1000 + 2)));
    QVERIFY2(longer.lastError().databaseText().contains(QStringLiteral("statement timeout")),
        qPrintable(longer.lastError().text()));
}

void TstPostgresEngine::writeLockIsWaitedForThenRefused()
{
    TempDatabase server(TempDatabase::Engine::Postgres, true, true);
    QVERIFY2(server.isValid(), qPrintable(server.error()));
    SideConnection holder(server.filePath());
    QCOMPARE(holder.exec("BEGIN"), QString());
    QCOMPARE(holder.exec("LOCK TABLE estacoes IN SHARE ROW EXCLUSIVE MODE"), QString());

    // Reads go on while the lock is held; a write transaction waits, then gives the server's reason.
    QCOMPARE(StationStore().activeStations().size(), 0);
    QElapsedTimer timer;
    timer.start();
    const QString error = errorOf([&] { WriteTransaction transaction(Database::connection()); });
    QVERIFY2(error.contains(QStringLiteral("lock timeout")), qPrintable(error));
    QVERIFY(timer.elapsed() >= Database::kBusyTimeoutMs - 100);
    QCOMPARE(holder.exec("ROLLBACK"), QString());

    // Once the lock is gone the connection is usable again.
    {
        WriteTransaction transaction(Database::connection());
        StationStore().insertStation({ 0, "SALA01", "pc01", "10.0.0.1", "001122334455", "N", "", "" });
        transaction.commit();
    }
    QCOMPARE(holder.scalar("select count(*) from estacoes").toInt(), 1);
}

QTEST_GUILESS_MAIN(TstPostgresEngine)
#include "tst_postgresengine.moc"
