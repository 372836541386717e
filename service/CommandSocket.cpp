// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/CommandSocket.h"

#include "core/CoreError.h"
#include "data/StationStore.h"
#include "service/CommandSocketReply.h"
#include "service/ConsoleService.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// sun_path holds 108 bytes.
constexpr int kMaxSocketPath = 100;

#ifdef Q_OS_UNIX
bool isPrivateFolder(const QString& path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

QString userName(qint64 uid)
{
    struct passwd entry
    {
    };
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid_t(uid), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}
#endif

StationCommand::Id commandOf(CommandSocketRequest::Action action)
{
    switch (action) {
    case CommandSocketRequest::Action::Reiniciar:
        return StationCommand::Reiniciar;
    case CommandSocketRequest::Action::Desligar:
        return StationCommand::Desligar;
    case CommandSocketRequest::Action::CapturarMac:
        return StationCommand::CapturarMac;
    case CommandSocketRequest::Action::Ligar:
    case CommandSocketRequest::Action::Estado:
        break;
    }
    return StationCommand::Ligar;
}

void reply(const QPointer<QLocalSocket>& socket, const CommandSocketReply& answer)
{
    if (!socket)
        return; // the tool gave up waiting
    socket->write(answer.toLine());
    socket->disconnectFromServer();
}

} // namespace

CommandSocket::CommandSocket(ConsoleService* service, QObject* parent)
    : QObject(parent)
    , m_service(service)
{
}

CommandSocket::~CommandSocket()
{
    if (m_server)
        m_server->close();
}

qint64 CommandSocket::ownUid()
{
#ifdef Q_OS_UNIX
    return qint64(::getuid());
#else
    return 0;
#endif
}

QString CommandSocket::folder()
{
#ifdef Q_OS_UNIX
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime))
        return QDir(runtime).filePath(QStringLiteral("kelvarin"));
#endif
    return QDir(QDir::tempPath()).filePath(QStringLiteral("kelvarin-") + QString::number(ownUid()));
}

QString CommandSocket::canonicalFolder(const QString& databaseFolder)
{
    const QFileInfo info(databaseFolder);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

QString CommandSocket::pathFor(const QString& databaseFolder)
{
    const QByteArray digest
        = QCryptographicHash::hash(canonicalFolder(databaseFolder).toUtf8(), QCryptographicHash::Sha256);
    return QDir(folder()).filePath(
        QStringLiteral("comandos-") + QString::fromLatin1(digest.toHex().left(16)));
}

QString CommandSocket::folderProblem(const QString& path, bool create)
{
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    {
    };
    if (::lstat(name.constData(), &info) != 0) {
        if (errno != ENOENT || !create)
            return QStringLiteral("a pasta %1 não existe").arg(QDir::toNativeSeparators(path));
        QDir().mkpath(QFileInfo(path).path());
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
            return QStringLiteral("a pasta %1 não pôde ser criada: %2")
                .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno)));
        if (::lstat(name.constData(), &info) != 0)
            return QStringLiteral("a pasta %1 não pode ser lida").arg(QDir::toNativeSeparators(path));
    }
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 não é uma pasta").arg(QDir::toNativeSeparators(path));
    if (info.st_uid != ::getuid())
        return QStringLiteral("a pasta %1 pertence a outro usuário (uid %2)")
            .arg(QDir::toNativeSeparators(path))
            .arg(info.st_uid);
    if ((info.st_mode & 077) != 0) {
        if (!create || ::chmod(name.constData(), 0700) != 0)
            return QStringLiteral("outros usuários podem entrar na pasta %1")
                .arg(QDir::toNativeSeparators(path));
    }
    return QString();
#else
    if (create)
        QDir().mkpath(path);
    return QFileInfo(path).isDir() ? QString() : QStringLiteral("a pasta %1 não existe").arg(path);
#endif
}

qint64 CommandSocket::peerUid(qintptr descriptor)
{
#if defined(Q_OS_LINUX)
    struct ucred credentials
    {
    };
    socklen_t length = sizeof credentials;
    if (descriptor < 0 || ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof credentials)
        return -1;
    return qint64(credentials.uid);
#else
    Q_UNUSED(descriptor);
    return -1;
#endif
}

QString CommandSocket::start()
{
    const QString where = folder();
    if (const QString problem = folderProblem(where, true); !problem.isEmpty())
        return problem;
    m_path = pathFor(m_service->databaseFolder());
    if (QFile::encodeName(m_path).size() > kMaxSocketPath)
        return QStringLiteral("o caminho %1 é longo demais para um soquete").arg(m_path);
    // A socket left by a console that ended without closing it is removed; one that answers
    // belongs to a console of the same register still running, and is left to it.
    if (QFileInfo::exists(m_path)) {
        QLocalSocket probe;
        probe.connectToServer(m_path);
        if (probe.waitForConnected(500))
            return QStringLiteral("outro console já atende em %1").arg(m_path);
        QLocalServer::removeServer(m_path);
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_path)) {
        const QString why = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return QStringLiteral("não foi possível abrir %1: %2").arg(m_path, why);
    }
    connect(m_server, &QLocalServer::newConnection, this, &CommandSocket::onNewConnection);
    return QString();
}

bool CommandSocket::isListening() const
{
    return m_server && m_server->isListening();
}

void CommandSocket::onNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // Another user's process is not answered at all, whatever the file's modes let through.
        const qint64 uid = peerUid(socket->socketDescriptor());
        if (uid != ownUid() || m_connections >= kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_connections;
        connect(socket, &QObject::destroyed, this, [this] { --m_connections; });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
        timer->start(kRequestTimeoutMs);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, timer, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf('\n');
            if (end < 0 && buffer->size() <= CommandSocketRequest::kMaxLineBytes)
                return; // the rest of the line is still to come
            timer->stop();
            // One request a connection: nothing after its line is read.
            disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
            QString error;
            std::optional<CommandSocketRequest> request;
            if (end < 0)
                error = QStringLiteral("pedido longo demais");
            else if (end + 1 != buffer->size())
                error = QStringLiteral("bytes depois do pedido");
            else
                request = CommandSocketRequest::parse(*buffer, &error);
            buffer->clear();
            if (!request) {
                CommandSocketReply refused;
                refused.kind = CommandSocketReply::Kind::Refused;
                refused.text = error;
                reply(socket, refused);
                return;
            }
            take(socket, *request);
        });
    }
}

void CommandSocket::take(QLocalSocket* socket, const CommandSocketRequest& request)
{
    QPointer<QLocalSocket> peer(socket);
    CommandSocketReply answer;
    if (request.banco != canonicalFolder(m_service->databaseFolder())) {
        answer.kind = CommandSocketReply::Kind::OtherRegister;
        reply(peer, answer);
        return;
    }
    QList<Station> stations;
    switch (request.target) {
    case CommandSocketRequest::Target::Names: {
        const QVector<Station>& listed = m_service->stations();
        for (const QString& name : request.names) {
            auto found = std::find_if(listed.cbegin(), listed.cend(),
                [&](const Station& station) { return StationStore::sameText(station.nome, name); });
            if (found == listed.cend()) {
                answer.names.append(name);
                continue;
            }
            // A name given twice is one station: it gets the command once.
            if (std::none_of(stations.cbegin(), stations.cend(),
                    [&](const Station& taken) { return taken.cod == found->cod; }))
                stations.append(*found);
        }
        // A mistyped list sends nothing at all.
        if (!answer.names.isEmpty()) {
            answer.kind = CommandSocketReply::Kind::UnknownNames;
            reply(peer, answer);
            return;
        }
        break;
    }
    case CommandSocketRequest::Target::Room:
        stations = m_service->stationsInRoom(request.sala);
        break;
    case CommandSocketRequest::Target::All:
        stations = QList<Station>(m_service->stations().cbegin(), m_service->stations().cend());
        break;
    }
    if (stations.isEmpty()) {
        answer.kind = CommandSocketReply::Kind::NoStations;
        reply(peer, answer);
        return;
    }
    if (request.action == CommandSocketRequest::Action::Estado) {
        for (const Station& station : stations)
            answer.lines.append(
                CommandSocketReply::lineOf(station.nome, m_service->stationState(station.cod)));
        reply(peer, answer);
        return;
    }

    CommandOrigin origin;
    origin.kind = CommandOrigin::Kind::CommandLine;
#ifdef Q_OS_UNIX
    origin.user = userName(ownUid());
#endif
    const CommandSocketRequest::Action action = request.action;
    auto answerWith = [peer, action](const ConsoleService::Outcomes& outcomes) {
        CommandSocketReply done;
        for (const StationOutcome& outcome : outcomes)
            done.lines.append(CommandSocketReply::lineOf(action, outcome));
        reply(peer, done);
    };
    try {
        if (action == CommandSocketRequest::Action::Ligar)
            m_service->run(StationCommand::Ligar, stations, {}, origin, answerWith);
        else if (action == CommandSocketRequest::Action::CapturarMac)
            m_service->run(
                StationCommand::CapturarMac, stations,
                [this, peer](const ConsoleService::Outcomes& outcomes) { awaitCaptures(peer, outcomes); },
                origin);
        else
            m_service->run(commandOf(action), stations, answerWith, origin);
    } catch (const CoreError& error) {
        // Nothing of the batch went (the wake could not start at all).
        answer.kind = CommandSocketReply::Kind::Refused;
        answer.text = error.text();
        reply(peer, answer);
    }
}

void CommandSocket::awaitCaptures(const QPointer<QLocalSocket>& peer, const QList<StationOutcome>& outcomes)
{
    // The requests that reached an agent here end when its reply is stored or refused; the others
    // (no agent, at another console, which answered with the address stored) are told as they are.
    struct Wait
    {
        CommandSocketReply reply;
        QHash<int, int> lineOf; // COD -> line still waiting for the capture's end
    };
    auto wait = std::make_shared<Wait>();
    for (const StationOutcome& outcome : outcomes) {
        if (outcome.result == StationOutcome::Result::Sent && outcome.console.isEmpty())
            wait->lineOf.insert(outcome.station.cod, int(wait->reply.lines.size()));
        wait->reply.lines.append(
            CommandSocketReply::lineOf(CommandSocketRequest::Action::CapturarMac, outcome));
    }
    if (wait->lineOf.isEmpty()) {
        reply(peer, wait->reply);
        return;
    }
    auto* watch = new QObject(this);
    auto finish = [peer, wait, watch] {
        for (auto it = wait->lineOf.cbegin(); it != wait->lineOf.cend(); ++it) {
            CommandSocketReply::Line& line = wait->reply.lines[*it];
            line.ok = false;
            line.texto = QStringLiteral("capturar-mac enviado; o agente não respondeu a tempo");
        }
        wait->lineOf.clear();
        reply(peer, wait->reply);
        watch->deleteLater();
    };
    connect(m_service, &ConsoleService::macCaptureEnded, watch, [wait, finish](const MacCapture& capture) {
        const auto found = wait->lineOf.constFind(capture.station.cod);
        if (found == wait->lineOf.cend())
            return;
        wait->reply.lines[*found] = CommandSocketReply::lineOf(capture);
        wait->lineOf.erase(found);
        if (wait->lineOf.isEmpty())
            finish();
    });
    // The capture always ends within the agent's reply time; this is only the bound if it did not.
    QTimer::singleShot(kCaptureWaitMs, watch, finish);
}
