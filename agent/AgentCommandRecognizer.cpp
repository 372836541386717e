// SPDX-License-Identifier: GPL-3.0-or-later
#include "agent/AgentCommandRecognizer.h"

QList<AgentCommandRecognizer::Received> AgentCommandRecognizer::feed(const QByteArray& bytes)
{
    QList<Received> found;
    for (const CommandRecognizer::Received& each :
        m_recognizer.feed(bytes.constData(), static_cast<std::size_t>(bytes.size()))) {
        Received received;
        received.command = each.command;
        received.mac = QByteArray::fromStdString(each.mac);
        received.password = QByteArray::fromStdString(each.password);
        found.append(received);
    }
    return found;
}
