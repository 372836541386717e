// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SingleInstanceGuard.h"

#include "app/InstanceRequest.h"
#include "ui/KelvarinApplication.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QTimer>

#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The longest path a local socket can have, with room to spare (sun_path holds 108 bytes).
constexpr int kMaxSocketPath = 100;

QString userId()
{
#ifdef Q_OS_UNIX
    return QString::number(::getuid());
#else
    return qEnvironmentVariable("USERNAME");
#endif
}

// A name goes into file names: anything but letters, digits, '-', '_' and '.' becomes '_'.
QString fileSafe(const QString& name)
{
    QString safe = name;
    for (QChar& c : safe) {
        if (!(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_')
                || c == QLatin1Char('.')))
            c = QLatin1Char('_');
    }
    return safe;
}

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

#ifdef Q_OS_UNIX
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A folder this user owns and nobody else can enter or change.
bool isPrivateFolder(const QString& path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}
#endif

// Why the folder cannot hold the lock and the socket; empty when it can. create: make it
// (owner only) when it is missing; exists tells whether it is there afterwards.
QString folderProblem(const QString& path, bool create, bool* exists)
{
    *exists = false;
#ifdef Q_OS_UNIX
    const QString parent = QFileInfo(path).path();
    if (create)
        QDir().mkpath(parent);
    struct stat info
    {
    };
    const QByteArray parentName = QFile::encodeName(parent);
    if (::lstat(parentName.constData(), &info) == 0 && (info.st_mode & S_IWOTH) && !(info.st_mode & S_ISVTX))
        return QStringLiteral("qualquer usuário pode trocar o que está na pasta %1").arg(shown(parent));

    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &info) != 0) {
        if (errno != ENOENT)
            return QStringLiteral("a pasta %1 não pode ser lida: %2").arg(shown(path), systemError());
        if (!create)
            return QString();
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
            return QStringLiteral("a pasta %1 não pôde ser criada: %2").arg(shown(path), systemError());
        if (::lstat(name.constData(), &info) != 0)
            return QStringLiteral("a pasta %1 não pode ser lida: %2").arg(shown(path), systemError());
    }
    *exists = true;
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("%1 é um link, não uma pasta").arg(shown(path));
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 não é uma pasta").arg(shown(path));
    if (info.st_uid != ::getuid())
        return QStringLiteral("a pasta %1 pertence a outro usuário (uid %2)")
            .arg(shown(path))
            .arg(info.st_uid);
    // Ours but open to others (made by hand, or under another umask): closing it is safe.
    if ((info.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0)
        return QStringLiteral("a pasta %1 não pôde ser fechada aos outros usuários: %2")
            .arg(shown(path), systemError());
    return QString();
#else
    *exists = create ? QDir().mkpath(path) : QFileInfo(path).isDir();
    return QString();
#endif
}

// A file of the guard that another user owns (in a private folder only the administrator
// could have put it there): its folder is not trusted either.
QString fileProblem(const QString& path)
{
#ifdef Q_OS_UNIX
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && info.st_uid != ::getuid())
        return QStringLiteral("o arquivo %1 pertence a outro usuário (uid %2)")
            .arg(shown(path))
            .arg(info.st_uid);
#else
    Q_UNUSED(path);
#endif
    return QString();
}

// Whether a live process holds the lock file; a dead one's lock is no lock.
bool lockIsHeld(const QString& path)
{
    if (!QFileInfo::exists(path))
        return false;
    QLockFile probe(path);
    probe.setStaleLockTime(0);
    if (probe.tryLock(0)) {
        probe.unlock();
        return false;
    }
    return probe.error() == QLockFile::LockFailedError;
}

} // namespace

struct SingleInstanceGuard::Place
{
    QString folder;
    QString problem; // empty: this user's own, private folder (when it exists)
    bool exists = false;
};

QString SingleInstanceGuard::nameFor(const QString& title)
{
    return QString::fromLatin1(kPrefix) + title + QLatin1Char('-') + userId();
}

QString SingleInstanceGuard::defaultName()
{
    return nameFor(KelvarinApplication::title());
}

QStringList SingleInstanceGuard::candidateFolders()
{
    QStringList folders;
#ifdef Q_OS_UNIX
    // The session's own folder, when it has one and it is what it should be: private and ours.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime))
        folders << QDir(runtime).filePath(QStringLiteral("kelvarin"));
#endif
    folders << QDir(QDir::tempPath()).filePath(QStringLiteral("kelvarin-") + userId());
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(cache))
        cache = QDir(QDir::homePath()).filePath(QStringLiteral(".cache"));
    folders << QDir(cache).filePath(
        QStringLiteral("kelvarin-") + fileSafe(QSysInfo::machineHostName()).left(32));
    return folders;
}

SingleInstanceGuard::SingleInstanceGuard(const QString& name, QObject* parent)
    : QObject(parent)
    , m_name(name)
{
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    if (m_server)
        m_server->close();
    if (m_lock)
        m_lock->unlock();
}

QString SingleInstanceGuard::lockPathIn(const QString& folder) const
{
    return QDir(folder).filePath(fileSafe(m_name) + QStringLiteral(".lock"));
}

QString SingleInstanceGuard::serverPathIn(const QString& folder) const
{
    // Short, so that even a deep cache folder fits a socket's path.
    const QByteArray digest = QCryptographicHash::hash(m_name.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(folder).filePath(
        QStringLiteral("one-") + QString::fromLatin1(digest.left(16)) + QStringLiteral(".sock"));
}

QList<SingleInstanceGuard::Place> SingleInstanceGuard::places() const
{
    QList<Place> found;
    bool haveOne = false;
    for (const QString& folder : candidateFolders()) {
        Place place;
        place.folder = folder;
        // Only the first usable folder is made; later ones are looked at only when they are
        // there already (a copy may have had to use one of them).
        place.problem = folderProblem(folder, !haveOne, &place.exists);
        if (place.problem.isEmpty() && place.exists) {
            if (QFile::encodeName(serverPathIn(folder)).size() > kMaxSocketPath)
                place.problem
                    = QStringLiteral("o caminho %1 é longo demais para um socket local").arg(shown(folder));
            else if (QString problem = fileProblem(lockPathIn(folder)); !problem.isEmpty())
                place.problem = problem;
            else
                place.problem = fileProblem(serverPathIn(folder));
        }
        if (place.problem.isEmpty() && place.exists)
            haveOne = true;
        found.append(place);
    }
    return found;
}

QString SingleInstanceGuard::folder() const
{
    if (!m_folder.isEmpty())
        return m_folder;
    for (const Place& place : places()) {
        if (place.problem.isEmpty() && place.exists)
            return place.folder;
    }
    return QString();
}

QString SingleInstanceGuard::lockFilePath() const
{
    return lockPathIn(folder());
}

QString SingleInstanceGuard::serverName() const
{
    return serverPathIn(folder());
}

SingleInstanceGuard::Outcome SingleInstanceGuard::acquire()
{
    if (m_first)
        return Outcome::First;
    m_refusal.clear();

    QStringList problems;
    QString chosen;
    for (const Place& place : places()) {
        if (!place.problem.isEmpty()) {
            problems << place.problem;
            continue;
        }
        if (!place.exists)
            continue;
        if (chosen.isEmpty())
            chosen = place.folder;
        // A copy running in any usable folder is the one to ask, also one that had to move on
        // to a later folder while an earlier one was another user's.
        if (lockIsHeld(lockPathIn(place.folder)))
            return contact(place.folder);
    }
    if (chosen.isEmpty()) {
        m_refusal
            = QStringLiteral("O Kelvarin não pode iniciar: não há uma pasta particular deste usuário para "
                             "a trava de cópia única.\n\n%1.")
                  .arg(problems.join(QStringLiteral(";\n")));
        return Outcome::Refused;
    }

    m_folder = chosen;
    m_lock = std::make_unique<QLockFile>(lockPathIn(chosen));
    // Age never makes the lock stale, only a dead owner does (a crashed first copy).
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        m_first = true;
        listen();
        return Outcome::First;
    }
    const QLockFile::LockError error = m_lock->error();
    m_lock.reset();
    if (error == QLockFile::LockFailedError)
        return contact(chosen);
    m_refusal = QStringLiteral("O Kelvarin não pode iniciar: o arquivo de trava %1 não pôde ser criado.")
                    .arg(shown(lockPathIn(chosen)));
    return Outcome::Refused;
}

SingleInstanceGuard::Outcome SingleInstanceGuard::contact(const QString& folder)
{
    m_folder = folder;
    const bool answered = askFirstCopy(folder);
    qint64 pid = 0;
    QString host;
    QString application;
    QLockFile(lockPathIn(folder)).getLockInfo(&pid, &host, &application);
    m_runningPid = pid;
    if (answered)
        return Outcome::Answered;
    m_refusal
        = QStringLiteral("Outra cópia do Kelvarin já está em execução para este usuário (processo %1), "
                         "mas não respondeu em %2 segundos. Feche essa cópia, ou espere que ela termine, "
                         "e abra o Kelvarin de novo.")
              .arg(pid)
              .arg(kContactTimeoutMs / 1000);
    return Outcome::Refused;
}

bool SingleInstanceGuard::listen()
{
    m_server = new QLocalServer(this);
    const QString path = serverPathIn(m_folder);
    // We hold the lock, and the folder and any file in it are ours: a socket file left behind
    // belongs to a copy that is gone.
    QLocalServer::removeServer(path);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceGuard::onNewConnection);
    if (!m_server->listen(path)) {
        // Without the socket later copies cannot reach us and say so; one copy still runs.
        qWarning(
            "kelvarin: single-instance socket %s: %s", qPrintable(path), qPrintable(m_server->errorString()));
        return false;
    }
    return true;
}

bool SingleInstanceGuard::askFirstCopy(const QString& folder)
{
    const QString path = serverPathIn(folder);
    const QDeadlineTimer deadline(kContactTimeoutMs);
    // The first copy may hold the lock a moment before it listens; try again briefly. The wait
    // runs the event loop, so a running copy in this same process can answer too.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        QEventLoop loop;
        QByteArray answer;
        bool answered = false;
        connect(&socket, &QLocalSocket::connected, &socket,
            [&socket] { socket.write(InstanceRequest::kLine, qint64(sizeof InstanceRequest::kLine) - 1); });
        connect(&socket, &QLocalSocket::readyRead, &loop, [&] {
            answer += socket.read(InstanceRequest::kMaxBytes);
            if (answer.contains('\n') || answer.size() >= InstanceRequest::kMaxBytes) {
                answered = answer == InstanceRequest::kAnswer;
                loop.quit();
            }
        });
        connect(&socket, &QLocalSocket::errorOccurred, &loop, &QEventLoop::quit);
        connect(&socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
        QTimer::singleShot(
            int(qMax<qint64>(1, deadline.remainingTime())), Qt::PreciseTimer, &loop, &QEventLoop::quit);
        socket.connectToServer(path);
        if (socket.state() != QLocalSocket::UnconnectedState)
            loop.exec();
        if (answered)
            return true;
        const bool reached = socket.state() == QLocalSocket::ConnectedState || !answer.isEmpty();
        socket.abort();
        if (reached)
            return false; // it took the request and gave no answer
        QThread::msleep(50);
    }
    return false;
}

void SingleInstanceGuard::onNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        auto request = std::make_shared<InstanceRequest>();
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, request] {
            switch (request->feed(socket->read(InstanceRequest::kMaxBytes + 1))) {
            case InstanceRequest::State::Pending:
                break;
            case InstanceRequest::State::Accepted:
                emit activationRequested();
                socket->write(InstanceRequest::kAnswer, qint64(sizeof InstanceRequest::kAnswer) - 1);
                socket->disconnectFromServer();
                break;
            case InstanceRequest::State::Rejected:
                socket->abort();
                socket->deleteLater();
                break;
            }
        });
        // One that says nothing in time is no later copy.
        QTimer::singleShot(kRequestTimeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }
}
