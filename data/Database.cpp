// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/Database.h"

#include "core/CoreError.h"
#include "data/FolderTrust.h"
#include "data/PostgresEngine.h"
#include "data/SqlConnection.h"
#include "data/SqlFailure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// The connection that only create() uses while it lays out a new file; it never outlives create().
constexpr const char* kCreateConnectionName = "Banco-criar";

QString connectOptions()
{
    return QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(Database::kBusyTimeoutMs);
}

// mode=rw makes SQLite itself refuse a missing file instead of quietly creating an empty one,
// and its refusal is the text the operator gets to see.
QString readWriteUri(const QString& file)
{
    QString absolute = QFileInfo(file).absoluteFilePath();
    if (!absolute.startsWith(QLatin1Char('/')))
        absolute.prepend(QLatin1Char('/')); // a drive letter path still needs the empty authority
    return QStringLiteral("file://")
        + QString::fromLatin1(QUrl::toPercentEncoding(absolute, QByteArrayLiteral("/:")))
        + QStringLiteral("?mode=rw");
}

void execOrThrow(QSqlQuery& query, const QString& statement)
{
    if (!query.exec(statement))
        throw CoreError(SqlFailure::reason(query.lastError()));
}

// Rollback journal and synchronous FULL: a write the program reported as done is on disk,
// even when the process is killed right after.
void applyConnectionSettings(const QSqlDatabase& db)
{
    QSqlQuery query(db);
    execOrThrow(query, QStringLiteral("PRAGMA synchronous=FULL"));
}

// Which file the program's connection was opened on, so ensureOpen() can tell a file that was
// removed or put in its place since (kelvarin-banco init, a restored copy) from the same one.
struct OpenedFile
{
    QString path;
    quint64 device = 0;
    quint64 inode = 0;
};

// The connection file of the server last opened, kept while a reopen fails, so a statement meanwhile is
// told why there is no connection.
QString& lastServerFile()
{
    static QString file;
    return file;
}

OpenedFile& openedFile()
{
    static OpenedFile opened;
    return opened;
}

// The file's identity; false when it is not there.
bool identify(const QString& path, OpenedFile& identity)
{
    identity.path = path;
#ifdef Q_OS_UNIX
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    identity.device = quint64(info.st_dev);
    identity.inode = quint64(info.st_ino);
    return true;
#else
    return QFileInfo::exists(path);
#endif
}

QString openFailureText(const QString& file, const QSqlError& error)
{
    const QString engine = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    QString text = QStringLiteral("Não foi possível abrir o banco de dados %1: %2")
                       .arg(QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()), engine);
    if (!QFileInfo::exists(file)) {
        const QString folder = QFileInfo(file).absolutePath();
        const bool usual = QDir::cleanPath(folder)
            == QDir::cleanPath(QFileInfo(Database::defaultFolder()).absoluteFilePath());
        text += QStringLiteral(". O arquivo não existe: crie o banco com \"kelvarin-banco %1init\".")
                    .arg(usual ? QString()
                               : QStringLiteral("--banco %1 ").arg(QDir::toNativeSeparators(folder)));
    }
    return text;
}

QSqlDatabase openConnection(const QString& name, const QString& file)
{
    SqlConnection::remove(name);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setConnectOptions(connectOptions());
    db.setDatabaseName(readWriteUri(file));
    if (!db.open()) {
        const QString text = openFailureText(file, db.lastError());
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw CoreError(text);
    }
    try {
        applyConnectionSettings(db);
    } catch (...) {
        db = QSqlDatabase();
        SqlConnection::remove(name);
        throw;
    }
    return db;
}

void createSchema(const QSqlDatabase& db)
{
    QSqlQuery query(db);
    execOrThrow(query, QStringLiteral("BEGIN IMMEDIATE"));
    try {
        execOrThrow(query,
            QStringLiteral("create table estacoes ("
                           "COD INTEGER PRIMARY KEY AUTOINCREMENT, "
                           "NOME VARCHAR(20), "
                           "HOST VARCHAR(50), "
                           "IP VARCHAR(15), "
                           "MACADRESS VARCHAR(50), "
                           "DEL CHAR(1) NOT NULL DEFAULT 'N')"));
        execOrThrow(query,
            QStringLiteral("create table config ("
                           "CODIGO SMALLINT, "
                           "TIPOCONEX VARCHAR(4), "
                           "FOTOINI BLOB, "
                           "TIPOIMAGE CHAR(3), "
                           "SENHAWOL BLOB)"));
        execOrThrow(query, QStringLiteral("insert into config (CODIGO, TIPOCONEX) values (1, 'IP')"));
        execOrThrow(query, QStringLiteral("COMMIT"));
    } catch (...) {
        query.exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

} // namespace

QString Database::defaultFolder()
{
    const QString named = qEnvironmentVariable(kFolderVariable);
    if (!named.isEmpty())
        return named;
    // A build tree or a portable copy keeps its Banco/ beside the program, as it always did.
    const QString beside = folderBesideExecutable();
    if (QFileInfo(beside).isDir())
        return beside;
    const QString perUser = perUserFolder();
    return perUser.isEmpty() ? beside : perUser;
}

QString Database::perUserFolder()
{
    // The console's AppDataLocation (application "kelvarin", no organisation), spelled out so
    // that kelvarin-banco, an application of another name, lands in the same folder.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return QString();
    return data + QStringLiteral("/kelvarin/Banco/");
}

QString Database::folderBesideExecutable()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Banco/");
}

QString Database::filePath(const QString& folder)
{
    return QDir(folder).filePath(QString::fromLatin1(kFileName));
}

void Database::open(const QString& folder)
{
    // Checked before anything in it is read: a register someone else could swap is none of ours.
    FolderTrust::require(folder, { filePath(folder), PostgresEngine::connectionFilePath(folder) });
    // A connection file in the folder sends the register to a server; its identity stands for the file's.
    const bool onServer = PostgresEngine::hasConnectionFile(folder);
    const QString file = onServer ? PostgresEngine::connectionFilePath(folder) : filePath(folder);
    openedFile() = OpenedFile();
    if (onServer) {
        try {
            PostgresEngine::open(
                QString::fromLatin1(kConnectionName), PostgresEngine::readConnectionFile(folder));
        } catch (const CoreError& error) {
            throw CoreError(
                QStringLiteral("Não foi possível abrir o banco de dados no servidor PostgreSQL de %1: %2")
                    .arg(QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()), error.text()));
        }
        lastServerFile() = file;
    } else {
        openConnection(QString::fromLatin1(kConnectionName), file);
        lastServerFile().clear();
    }
    identify(file, openedFile());
}

QString Database::unreachableServerText()
{
    if (lastServerFile().isEmpty() || isOpen())
        return QString();
    return QStringLiteral("Sem conexão com o servidor do banco de dados (conexão em %1). Nada foi gravado; o "
                          "console se conecta de novo sozinho quando o servidor voltar.")
        .arg(QDir::toNativeSeparators(QFileInfo(lastServerFile()).absoluteFilePath()));
}

bool Database::ensureOpen(const QString& folder)
{
    const QString file = PostgresEngine::hasConnectionFile(folder)
        ? PostgresEngine::connectionFilePath(folder)
        : filePath(folder);
    OpenedFile now;
    const OpenedFile& opened = openedFile();
    if (isOpen() && opened.path == file && identify(file, now) && now.device == opened.device
        && now.inode == opened.inode && serverAnswers())
        return false;
    open(folder);
    return true;
}

void Database::create(const QString& folder)
{
    // Owner only, the folder and the file: the register holds the Wake-on-LAN password. A
    // folder that is already there is left as it is; the file in it is private all the same.
    const QString absolute = QDir::cleanPath(QDir(folder).absolutePath());
    if (!QFileInfo(absolute).isDir()) {
        const bool made = QDir().mkpath(QFileInfo(absolute).path())
            && QDir().mkdir(absolute, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (!made && !QFileInfo(absolute).isDir())
            throw CoreError(
                QStringLiteral("Não foi possível criar a pasta %1").arg(QDir::toNativeSeparators(folder)));
    }

    FolderTrust::require(absolute);
    const QString file = filePath(folder);
    if (PostgresEngine::hasConnectionFile(folder))
        throw CoreError(QStringLiteral("O banco de dados já existe: %1")
                            .arg(QDir::toNativeSeparators(PostgresEngine::connectionFilePath(folder))));
    // NewOnly makes "already there" and "made by us" one atomic question, so an
    // existing register is never touched.
    QFile placeholder(file);
    if (!placeholder.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner)) {
        if (placeholder.exists())
            throw CoreError(
                QStringLiteral("O banco de dados já existe: %1").arg(QDir::toNativeSeparators(file)));
        throw CoreError(placeholder.errorString());
    }
    placeholder.close();

    const QString name = QString::fromLatin1(kCreateConnectionName);
    try {
        QSqlDatabase db = openConnection(name, file);
        createSchema(db);
    } catch (...) {
        SqlConnection::remove(name);
        QFile::remove(file);
        QFile::remove(file + QStringLiteral("-journal"));
        throw;
    }
    SqlConnection::remove(name);
}

void Database::createOnServer(const QString& folder, const QString& connInfo)
{
    PostgresEngine::create(folder, connInfo);
}

bool Database::isOnServer()
{
    return PostgresEngine::isPostgres(connection());
}

bool Database::serverAnswers()
{
    // Qt's driver keeps a connection whose server went away open; only a statement finds out.
    if (!isOnServer())
        return true;
    QSqlQuery probe(connection());
    return probe.exec(QStringLiteral("select 1"));
}

bool Database::isOpen()
{
    const QString name = QString::fromLatin1(kConnectionName);
    return QSqlDatabase::contains(name) && QSqlDatabase::database(name, false).isOpen();
}

void Database::close()
{
    SqlConnection::remove(QString::fromLatin1(kConnectionName));
    openedFile() = OpenedFile();
    lastServerFile().clear();
}

QSqlDatabase Database::connection()
{
    return QSqlDatabase::database(QString::fromLatin1(kConnectionName), false);
}
