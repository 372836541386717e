// SPDX-License-Identifier: GPL-3.0-or-later
// The agent's command recogniser over a stream cut into reads anywhere. What it reports must
// be exactly what a naive scan of the whole stream finds: the commands whose bytes are in the
// stream (LIGAR with the MAC and password its 24 digits give), leftmost first, each byte in at
// most one command, each occurrence reported once and by the read that completes it, whatever
// the cuts; DESLIGAR is never reported as LIGAR. What it keeps between reads stays within its bound,
// reads as long as the agent's read limit included, and every byte fed is in a command, kept, or
// counted as ignored.

#include "agent/common/AgentWords.h"
#include "agent/common/CommandRecognizer.h"
#include "agent/common/HexText.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Command = CommandRecognizer::Command;
using Received = CommandRecognizer::Received;
using Commands = std::vector<Received>;

const char* nameOf(Command command)
{
    switch (command) {
    case Command::Reiniciar:
        return AgentWords::kReiniciar;
    case Command::Desligar:
        return AgentWords::kDesligar;
    case Command::CapMac:
        return AgentWords::kCapMac;
    case Command::Ligar:
        return AgentWords::kLigar;
    }
    return "?";
}

bool isUpperHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Walks the whole stream byte by byte; at each place a command starts it is taken and the
// walk goes on after it. LIGAR starts a command only with 24 upper-case hex digits after it.
Commands naiveScan(const std::string& stream)
{
    const Command commands[] = { Command::Reiniciar, Command::Desligar, Command::CapMac, Command::Ligar };
    Commands found;
    size_t at = 0;
    while (at < stream.size()) {
        bool taken = false;
        for (const Command command : commands) {
            const std::string word = nameOf(command);
            if (stream.compare(at, word.size(), word) != 0)
                continue;
            Received received;
            received.command = command;
            size_t length = word.size();
            if (command == Command::Ligar) {
                const std::string digits = stream.substr(at + word.size(), 24);
                bool allDigits = digits.size() == 24;
                for (const char c : digits)
                    allDigits = allDigits && isUpperHexDigit(c);
                if (!allDigits)
                    continue;
                received.mac = HexText::decode(digits.substr(0, 12));
                received.password = HexText::decode(digits.substr(12));
                length += 24;
            }
            found.push_back(received);
            at += length;
            taken = true;
            break;
        }
        if (!taken)
            ++at;
    }
    return found;
}

void print(const char* label, const Commands& commands)
{
    std::fprintf(stderr, "%s", label);
    for (const Received& c : commands)
        std::fprintf(stderr, " %s%s%s", nameOf(c.command), HexText::encode(c.mac).c_str(),
            HexText::encode(c.password).c_str());
    std::fprintf(stderr, "\n");
}

[[noreturn]] void fail(
    const char* what, const std::string& stream, const Commands& got, const Commands& expected)
{
    std::fprintf(stderr, "command recogniser property broken: %s\nstream: %s\n", what,
        HexText::encode(stream, ' ').c_str());
    print("got:", got);
    print("expected:", expected);
    std::abort();
}

std::size_t bytesOf(const Commands& commands)
{
    std::size_t bytes = 0;
    for (const Received& received : commands)
        bytes += std::size_t(std::strlen(nameOf(received.command)))
            + (received.command == Command::Ligar ? 24 : 0);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    CommandRecognizer recognizer;
    std::string stream;
    Commands reported;
    std::size_t inCommands = 0;

    // Short reads anywhere; in one input out of 64 also one long run of a single byte, up to
    // as much as the agent takes from the server in one read, so the stream goes past that limit
    // while most inputs stay quick to run.
    bool longRunLeft = input.ConsumeIntegralInRange<int>(0, 63) == 0;
    while (input.remaining_bytes() > 0) {
        std::string read;
        if (longRunLeft && input.ConsumeBool()) {
            longRunLeft = false;
            const size_t length = input.ConsumeIntegralInRange<size_t>(1, CommandRecognizer::kMaxReadBytes);
            read.assign(length, char(input.ConsumeIntegral<uint8_t>()));
        } else {
            read = input.ConsumeRandomLengthString(32);
        }
        stream += read;
        const Commands found = recognizer.feed(read);
        reported.insert(reported.end(), found.begin(), found.end());
        inCommands += bytesOf(found);
        if (recognizer.tail().size() > std::size_t(CommandRecognizer::maxTailLength()))
            fail("more bytes kept between reads than a split command needs", stream, reported, {});
        // Every byte fed is in a command found, kept for the next read, or counted as ignored.
        if (std::int64_t(inCommands + recognizer.tail().size()) + recognizer.ignoredBytes()
            != std::int64_t(stream.size()))
            fail("the ignored bytes are not what is neither in a command nor kept", stream, reported, {});
        // No whole command lies inside another's bytes (DESLIGAR holds LIGAR's word, never its
        // digits), so the scan of the stream so far finds exactly the commands completed so far:
        // each is reported by the read that brings its last byte. (Checked at every read while
        // the stream is short; a long one only at the end, where the scan is checked anyway.)
        if (stream.size() > 8192)
            continue;
        const Commands expected = naiveScan(stream);
        if (reported != expected)
            fail("the commands reported so far differ from those the stream holds", stream, reported,
                expected);
    }
    const Commands expected = naiveScan(stream);
    if (reported != expected)
        fail("the commands reported differ from those in the stream", stream, reported, expected);
    return 0;
}
