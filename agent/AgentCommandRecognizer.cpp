#include "agent/AgentCommandRecognizer.h"

#include "core/Protocol.h"

#include <algorithm>
#include <array>

namespace {

struct CommandBytes
{
    AgentCommandRecognizer::Command command;
    const char* text;
    int length;
};

constexpr std::array<CommandBytes, 3> kCommands { {
    { AgentCommandRecognizer::Command::Reiniciar, Protocol::kReiniciar,
        int(sizeof(Protocol::kReiniciar)) - 1 },
    { AgentCommandRecognizer::Command::Desligar, Protocol::kDesligar, int(sizeof(Protocol::kDesligar)) - 1 },
    { AgentCommandRecognizer::Command::CapMac, Protocol::kCapMac, int(sizeof(Protocol::kCapMac)) - 1 },
} };

bool matchesAt(const QByteArray& data, qsizetype at, const CommandBytes& command)
{
    return data.size() - at >= command.length
        && std::equal(command.text, command.text + command.length, data.constData() + at);
}

// Whether data[from..] is the beginning (shorter than the whole) of some command.
bool isProperPrefixOfCommand(const QByteArray& data, qsizetype from)
{
    const qsizetype length = data.size() - from;
    for (const CommandBytes& command : kCommands) {
        if (length < command.length
            && std::equal(data.constData() + from, data.constData() + data.size(), command.text))
            return true;
    }
    return false;
}

} // namespace

QByteArray AgentCommandRecognizer::commandText(Command command)
{
    for (const CommandBytes& entry : kCommands) {
        if (entry.command == command)
            return QByteArray(entry.text, entry.length);
    }
    return {};
}

int AgentCommandRecognizer::longestCommandLength()
{
    int longest = 0;
    for (const CommandBytes& entry : kCommands)
        longest = std::max(longest, entry.length);
    return longest;
}

QList<AgentCommandRecognizer::Command> AgentCommandRecognizer::feed(const QByteArray& bytes)
{
    QList<Command> found;
    if (bytes.isEmpty())
        return found;

    const QByteArray data = m_tail + bytes;
    qsizetype consumed = 0; // everything before this is matched or can no longer start a command
    qsizetype at = 0;
    while (at < data.size()) {
        bool matched = false;
        for (const CommandBytes& command : kCommands) {
            if (matchesAt(data, at, command)) {
                found.append(command.command);
                at += command.length;
                consumed = at;
                matched = true;
                break;
            }
        }
        if (!matched)
            ++at;
    }

    // Keep the longest unmatched end that could still grow into a command. Every position
    // before it was tried against the whole of the stream it could reach, so nothing kept
    // here can be reported twice.
    m_tail.clear();
    const qsizetype earliest = std::max(consumed, data.size() - maxTailLength());
    for (qsizetype from = earliest; from < data.size(); ++from) {
        if (isProperPrefixOfCommand(data, from)) {
            m_tail = data.mid(from);
            break;
        }
    }
    return found;
}
