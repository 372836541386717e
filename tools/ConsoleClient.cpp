// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/ConsoleClient.h"

#include "service/CommandSocket.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalSocket>

ConsoleClient::Outcome ConsoleClient::ask(const CommandSocketRequest& request)
{
    Outcome outcome;
    // A folder someone else could have put a socket in is not asked anything.
    const QString folder = CommandSocket::folder();
    if (!QFileInfo::exists(folder))
        return outcome;
    if (const QString problem = CommandSocket::folderProblem(folder, false); !problem.isEmpty()) {
        outcome.problem = problem;
        return outcome;
    }
    int timeoutMs = kReplyTimeoutMs;
    if (request.action == CommandSocketRequest::Action::Ligar)
        timeoutMs = kVerifiedReplyTimeoutMs;
    else if (request.action == CommandSocketRequest::Action::CapturarMac)
        timeoutMs = kCaptureReplyTimeoutMs;
    return askAt(CommandSocket::pathFor(request.banco), request, timeoutMs);
}

ConsoleClient::Outcome ConsoleClient::askAt(
    const QString& path, const CommandSocketRequest& request, int replyTimeoutMs)
{
    Outcome outcome;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return outcome;
    // Whoever listens there must be this user: the answer is believed and printed.
    if (CommandSocket::peerUid(socket.socketDescriptor()) != CommandSocket::ownUid()) {
        outcome.problem = QStringLiteral("o soquete %1 é de outro usuário").arg(path);
        return outcome;
    }
    socket.write(request.toLine());
    if (!socket.waitForBytesWritten(kConnectTimeoutMs)) {
        outcome.result = Result::NoAnswer;
        return outcome;
    }
    QByteArray line;
    const QDeadlineTimer deadline(replyTimeoutMs);
    for (;;) {
        const qsizetype end = line.indexOf('\n');
        if (end >= 0) {
            line.truncate(end + 1);
            break;
        }
        if (line.size() > CommandSocketReply::kMaxLineBytes) {
            outcome.result = Result::NoAnswer;
            outcome.problem = QStringLiteral("resposta do console longa demais");
            return outcome;
        }
        if (socket.bytesAvailable() > 0) {
            line += socket.read(qMin<qint64>(socket.bytesAvailable(), CommandSocketReply::kMaxLineBytes + 1));
            continue;
        }
        const qint64 left = deadline.remainingTime();
        if (socket.state() != QLocalSocket::ConnectedState || left == 0) {
            outcome.result = Result::NoAnswer;
            return outcome;
        }
        socket.waitForReadyRead(int(qMin<qint64>(left, 1000)));
    }
    outcome.reply = CommandSocketReply::parse(line);
    outcome.result = outcome.reply ? Result::Answered : Result::NoAnswer;
    if (!outcome.reply)
        outcome.problem = QStringLiteral("resposta do console ilegível");
    return outcome;
}
