// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The running console's local socket for kelvarin-banco: a command or a state asked from the command line
// goes through the console service as the console's own operator's would, and each station's outcome
// goes back. Only the user the console runs as can reach it: the socket lives in a folder only that
// user can enter, and every peer's user id is checked on the connection itself (SO_PEERCRED), so a
// socket file reachable some other way still answers nobody else.

#include "core/Protocol.h"
#include "service/CommandSocketRequest.h"
#include "service/StationOutcome.h"

#include <QList>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QString>

class ConsoleService;
class QLocalServer;

class CommandSocket : public QObject
{
    Q_OBJECT
public:
    // A connection that has not sent its whole request by then is dropped.
    static constexpr int kRequestTimeoutMs = 5000;
    // More at once are turned away: a loop of connections cannot pile up.
    static constexpr int kMaxConnections = 16;
    // capturar-mac's reply waits for the captures' ends at most this long: the agent's reply time
    // (a capture waits for it while the connection stays open) and some, so the tool is told the
    // capture's own end rather than a guess.
    static constexpr int kCaptureWaitMs = int(Protocol::kReplyTimeoutMs) + 3000;
    static_assert(kCaptureWaitMs > Protocol::kReplyTimeoutMs);

    explicit CommandSocket(ConsoleService* service, QObject* parent = nullptr);
    ~CommandSocket() override;

    // Listens for the service's register. Empty when it does; otherwise why not (the console runs
    // on without it).
    QString start();
    bool isListening() const;
    QString serverPath() const { return m_path; }

    // The folder of the sockets: kelvarin/ in the session's runtime folder when it is this user's own
    // and private, else kelvarin-<uid> in the temporary folder.
    static QString folder();
    // The socket of the console of the register in databaseFolder (one per register, so a tool pointed
    // at another register finds no console rather than the wrong one).
    static QString pathFor(const QString& databaseFolder);
    // The register's folder as both sides compare it: absolute, links resolved.
    static QString canonicalFolder(const QString& databaseFolder);
    // Why the folder cannot hold a socket this user alone reaches; empty when it can. create: make it
    // (owner only) when missing.
    static QString folderProblem(const QString& folder, bool create);
    // The user id at the other end of a connected local socket; -1 when it cannot be told.
    static qint64 peerUid(qintptr descriptor);
    // This process's user id.
    static qint64 ownUid();

private:
    void onNewConnection();
    void take(QLocalSocket* socket, const CommandSocketRequest& request);
    void awaitCaptures(const QPointer<QLocalSocket>& peer, const QList<StationOutcome>& outcomes);

    ConsoleService* m_service;
    QLocalServer* m_server = nullptr;
    QString m_path;
    int m_connections = 0;
};
