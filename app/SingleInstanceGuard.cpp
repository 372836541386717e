#include "app/SingleInstanceGuard.h"

#include "ui/KelvarinApplication.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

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

} // namespace

QString SingleInstanceGuard::nameFor(const QString& title)
{
    return QString::fromLatin1(kPrefix) + title + QLatin1Char('-') + userId();
}

QString SingleInstanceGuard::defaultName()
{
    return nameFor(KelvarinApplication::title());
}

QString SingleInstanceGuard::lockFolder()
{
    // Looked up once: without XDG_RUNTIME_DIR Qt warns at every look-up.
    static const QString folder = [] {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        return runtime.isEmpty() || !QDir().mkpath(runtime) ? QDir::tempPath() : runtime;
    }();
    return folder;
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

QString SingleInstanceGuard::lockFilePath() const
{
    return QDir(lockFolder()).filePath(fileSafe(m_name) + QStringLiteral(".lock"));
}

QString SingleInstanceGuard::serverName() const
{
    // A bare name: Qt places the socket in its own per-system folder; the user id in the
    // name and the owner-only access keep other users out.
    return fileSafe(m_name);
}

bool SingleInstanceGuard::tryAcquire()
{
    if (m_first)
        return true;
    m_lock = std::make_unique<QLockFile>(lockFilePath());
    // Age never makes the lock stale, only a dead owner does (a crashed first copy).
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        m_first = true;
        listen();
        return true;
    }
    m_lock.reset();
    askFirstCopy();
    return false;
}

void SingleInstanceGuard::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file left behind belongs to a copy that is gone.
    QLocalServer::removeServer(serverName());
    if (!m_server->listen(serverName())) {
        // Without the socket later copies cannot reach us, but one copy still runs: keep the lock.
        qWarning("kelvarin: single-instance socket %s: %s", qPrintable(serverName()),
            qPrintable(m_server->errorString()));
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceGuard::onNewConnection);
}

void SingleInstanceGuard::askFirstCopy() const
{
    // The first copy may hold the lock a moment before it listens; try again briefly.
    const QDeadlineTimer deadline(kContactTimeoutMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(serverName());
        if (socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
            socket.write("raise\n");
            socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
            socket.disconnectFromServer();
            return;
        }
        QThread::msleep(50);
    }
}

void SingleInstanceGuard::onNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromServer();
        emit activationRequested();
    }
}
