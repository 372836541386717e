#include "agent/AgentCommandRecognizer.h"

#include "core/Protocol.h"

#include <algorithm>
#include <array>

namespace {

// A command is its word, then a fixed number of upper-case hexadecimal digits (none for most).
struct CommandBytes
{
    AgentCommandRecognizer::Command command;
    const char* word;
    int wordLength;
    int digits;

    int length() const { return wordLength + digits; }
};

constexpr std::array<CommandBytes, 4> kCommands { {
    { AgentCommandRecognizer::Command::Reiniciar, Protocol::kReiniciar, int(sizeof(Protocol::kReiniciar)) - 1,
        0 },
    { AgentCommandRecognizer::Command::Desligar, Protocol::kDesligar, int(sizeof(Protocol::kDesligar)) - 1,
        0 },
    { AgentCommandRecognizer::Command::CapMac, Protocol::kCapMac, int(sizeof(Protocol::kCapMac)) - 1, 0 },
    { AgentCommandRecognizer::Command::Ligar, Protocol::kLigar, int(sizeof(Protocol::kLigar)) - 1,
        2 * Protocol::kLigarHexDigits },
} };

static_assert(int(sizeof(Protocol::kLigar)) - 1 + 2 * Protocol::kLigarHexDigits == Protocol::kLigarLength);

bool isUpperHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Whether the count bytes at data[at..] agree with the start of the command.
bool agreesWith(const char* data, qsizetype count, const CommandBytes& command)
{
    const qsizetype inWord = std::min<qsizetype>(count, command.wordLength);
    if (!std::equal(data, data + inWord, command.word))
        return false;
    return std::all_of(data + inWord, data + count, isUpperHexDigit);
}

bool matchesAt(const QByteArray& data, qsizetype at, const CommandBytes& command)
{
    return data.size() - at >= command.length()
        && agreesWith(data.constData() + at, command.length(), command);
}

// Whether data[from..] is the beginning (shorter than the whole) of some command.
bool isProperPrefixOfCommand(const QByteArray& data, qsizetype from)
{
    const qsizetype length = data.size() - from;
    for (const CommandBytes& command : kCommands) {
        if (length < command.length() && agreesWith(data.constData() + from, length, command))
            return true;
    }
    return false;
}

AgentCommandRecognizer::Received received(const QByteArray& data, qsizetype at, const CommandBytes& command)
{
    AgentCommandRecognizer::Received found;
    found.command = command.command;
    if (command.digits > 0) {
        const QByteArray digits = data.mid(at + command.wordLength, command.digits);
        found.mac = QByteArray::fromHex(digits.left(Protocol::kLigarHexDigits));
        found.password = QByteArray::fromHex(digits.mid(Protocol::kLigarHexDigits));
    }
    return found;
}

} // namespace

QByteArray AgentCommandRecognizer::commandText(Command command)
{
    for (const CommandBytes& entry : kCommands) {
        if (entry.command == command)
            return QByteArray(entry.word, entry.wordLength);
    }
    return {};
}

int AgentCommandRecognizer::longestCommandLength()
{
    int longest = 0;
    for (const CommandBytes& entry : kCommands)
        longest = std::max(longest, entry.length());
    return longest;
}

QList<AgentCommandRecognizer::Received> AgentCommandRecognizer::feed(const QByteArray& bytes)
{
    QList<Received> found;
    if (bytes.isEmpty())
        return found;

    const QByteArray data = m_tail + bytes;
    qsizetype consumed = 0; // everything before this is matched or can no longer start a command
    qsizetype inCommands = 0;
    qsizetype at = 0;
    while (at < data.size()) {
        bool matched = false;
        for (const CommandBytes& command : kCommands) {
            if (matchesAt(data, at, command)) {
                found.append(received(data, at, command));
                at += command.length();
                inCommands += command.length();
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
    m_ignored += data.size() - inCommands - m_tail.size();
    return found;
}
