// SPDX-License-Identifier: GPL-3.0-or-later
#include "agent/common/CommandRecognizer.h"

#include "agent/common/AgentWords.h"
#include "agent/common/HexText.h"

#include <algorithm>
#include <array>

namespace {

// A command is its word, then a fixed number of upper-case hexadecimal digits (none for most).
struct CommandBytes
{
    CommandRecognizer::Command command;
    const char* word;
    std::size_t wordLength;
    std::size_t digits;

    std::size_t length() const { return wordLength + digits; }
};

constexpr std::array<CommandBytes, 4> kCommands { {
    { CommandRecognizer::Command::Reiniciar, AgentWords::kReiniciar, sizeof(AgentWords::kReiniciar) - 1, 0 },
    { CommandRecognizer::Command::Desligar, AgentWords::kDesligar, sizeof(AgentWords::kDesligar) - 1, 0 },
    { CommandRecognizer::Command::CapMac, AgentWords::kCapMac, sizeof(AgentWords::kCapMac) - 1, 0 },
    { CommandRecognizer::Command::Ligar, AgentWords::kLigar, sizeof(AgentWords::kLigar) - 1,
        2 * AgentWords::kLigarHexDigits },
} };

static_assert(
    int(sizeof(AgentWords::kLigar)) - 1 + 2 * AgentWords::kLigarHexDigits == AgentWords::kLigarLength);

bool isUpperHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Whether the count bytes at data[at..] agree with the start of the command.
bool agreesWith(const char* data, std::size_t count, const CommandBytes& command)
{
    const std::size_t inWord = std::min(count, command.wordLength);
    if (!std::equal(data, data + inWord, command.word))
        return false;
    return std::all_of(data + inWord, data + count, isUpperHexDigit);
}

bool matchesAt(const std::string& data, std::size_t at, const CommandBytes& command)
{
    return data.size() - at >= command.length() && agreesWith(data.data() + at, command.length(), command);
}

// Whether data[from..] is the beginning (shorter than the whole) of some command.
bool isProperPrefixOfCommand(const std::string& data, std::size_t from)
{
    const std::size_t length = data.size() - from;
    for (const CommandBytes& command : kCommands) {
        if (length < command.length() && agreesWith(data.data() + from, length, command))
            return true;
    }
    return false;
}

CommandRecognizer::Received received(const std::string& data, std::size_t at, const CommandBytes& command)
{
    CommandRecognizer::Received found;
    found.command = command.command;
    if (command.digits > 0) {
        const std::string digits = data.substr(at + command.wordLength, command.digits);
        found.mac = HexText::decode(digits.substr(0, AgentWords::kLigarHexDigits));
        found.password = HexText::decode(digits.substr(AgentWords::kLigarHexDigits));
    }
    return found;
}

} // namespace

std::string CommandRecognizer::commandText(Command command)
{
    for (const CommandBytes& entry : kCommands) {
        if (entry.command == command)
            return std::string(entry.word, entry.wordLength);
    }
    return {};
}

int CommandRecognizer::longestCommandLength()
{
    std::size_t longest = 0;
    for (const CommandBytes& entry : kCommands)
        longest = std::max(longest, entry.length());
    return static_cast<int>(longest);
}

std::vector<CommandRecognizer::Received> CommandRecognizer::feed(const char* bytes, std::size_t size)
{
    std::vector<Received> found;
    if (size == 0)
        return found;

    std::string data = m_tail;
    data.append(bytes, size);
    std::size_t consumed = 0; // everything before this is matched or can no longer start a command
    std::size_t inCommands = 0;
    std::size_t at = 0;
    while (at < data.size()) {
        bool matched = false;
        for (const CommandBytes& command : kCommands) {
            if (matchesAt(data, at, command)) {
                found.push_back(received(data, at, command));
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
    const std::size_t maxTail = static_cast<std::size_t>(maxTailLength());
    const std::size_t earliest = std::max(consumed, data.size() > maxTail ? data.size() - maxTail : 0);
    for (std::size_t from = earliest; from < data.size(); ++from) {
        if (isProperPrefixOfCommand(data, from)) {
            m_tail = data.substr(from);
            break;
        }
    }
    m_ignored += static_cast<std::int64_t>(data.size() - inCommands - m_tail.size());
    return found;
}
