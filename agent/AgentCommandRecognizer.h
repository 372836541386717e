// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The shared command recogniser in the Linux agent's Qt types.

#include "agent/common/CommandRecognizer.h"

#include <QByteArray>
#include <QList>

class AgentCommandRecognizer
{
public:
    using Command = CommandRecognizer::Command;

    // One command as found in the stream.
    struct Received
    {
        Command command = Command::Reiniciar;
        // Ligar only: the station's MAC address and the magic-packet password, six bytes each.
        QByteArray mac;
        QByteArray password;

        bool operator==(const Received& other) const
        {
            return command == other.command && mac == other.mac && password == other.password;
        }
        bool operator!=(const Received& other) const { return !(*this == other); }
    };

    static QByteArray commandText(Command command)
    {
        return QByteArray::fromStdString(CommandRecognizer::commandText(command));
    }
    static int longestCommandLength() { return CommandRecognizer::longestCommandLength(); }
    static int maxTailLength() { return CommandRecognizer::maxTailLength(); }
    static constexpr int kMaxReadBytes = CommandRecognizer::kMaxReadBytes;

    // As CommandRecognizer::feed.
    QList<Received> feed(const QByteArray& bytes);
    void reset() { m_recognizer.reset(); }
    QByteArray tail() const { return QByteArray::fromStdString(m_recognizer.tail()); }
    qint64 ignoredBytes() const { return m_recognizer.ignoredBytes(); }

private:
    CommandRecognizer m_recognizer;
};
