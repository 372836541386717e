// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// kelvarin-banco's side of the running console's local socket: one request, one reply, within a bounded
// wait. It talks only to a console of the same user: the socket's folder must be this user's own and
// private, and the process at the other end must run as this user (SO_PEERCRED).

#include "service/CommandSocket.h"
#include "service/CommandSocketReply.h"
#include "service/CommandSocketRequest.h"

#include <QString>
#include <optional>

class ConsoleClient
{
public:
    static constexpr int kConnectTimeoutMs = 2000;
    // A command's reply comes once every station has its outcome: at most the wait for the other
    // consoles of a shared register, plus room for a busy console.
    static constexpr int kReplyTimeoutMs = 15000;
    // capturar-mac waits for the captures' ends, which the console bounds.
    static constexpr int kCaptureReplyTimeoutMs = CommandSocket::kCaptureWaitMs + kReplyTimeoutMs;
    // Ligar --verificar waits for the stations to come up.
    static constexpr int kVerifiedReplyTimeoutMs = 10 * 60 * 1000;

    enum class Result {
        Answered, // reply holds the console's answer
        NoConsole, // no console of this register listens here (problem may say why)
        NoAnswer, // a console took the request but no whole reply came in time
    };
    struct Outcome
    {
        Result result = Result::NoConsole;
        std::optional<CommandSocketReply> reply;
        QString problem;
    };

    // Asks the console of the register in request.banco.
    static Outcome ask(const CommandSocketRequest& request);
    // ... on the socket at path, waiting at most replyTimeoutMs for the reply.
    static Outcome askAt(const QString& path, const CommandSocketRequest& request, int replyTimeoutMs);
};
