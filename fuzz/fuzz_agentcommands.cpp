// The agent's command recogniser over a stream cut into reads anywhere. What it reports must
// be exactly what a naive scan of the whole stream finds: the commands whose bytes are in the
// stream (LIGAR with the MAC and password its 24 digits give), leftmost first, each byte in at
// most one command, each occurrence reported once and by the read that completes it, whatever
// the cuts; DESLIGAR is never reported as LIGAR. What it keeps between reads stays within its bound.

#include "agent/AgentCommandRecognizer.h"
#include "core/Protocol.h"

#include <QByteArray>
#include <QList>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Command = AgentCommandRecognizer::Command;
using Received = AgentCommandRecognizer::Received;

const char* nameOf(Command command)
{
    switch (command) {
    case Command::Reiniciar:
        return Protocol::kReiniciar;
    case Command::Desligar:
        return Protocol::kDesligar;
    case Command::CapMac:
        return Protocol::kCapMac;
    case Command::Ligar:
        return Protocol::kLigar;
    }
    return "?";
}

bool isUpperHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Walks the whole stream byte by byte; at each place a command starts it is taken and the
// walk goes on after it. LIGAR starts a command only with 24 upper-case hex digits after it.
QList<Received> naiveScan(const std::string& stream)
{
    const Command commands[] = { Command::Reiniciar, Command::Desligar, Command::CapMac, Command::Ligar };
    QList<Received> found;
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
                received.mac = QByteArray::fromHex(QByteArray::fromStdString(digits.substr(0, 12)));
                received.password = QByteArray::fromHex(QByteArray::fromStdString(digits.substr(12)));
                length += 24;
            }
            found.append(received);
            at += length;
            taken = true;
            break;
        }
        if (!taken)
            ++at;
    }
    return found;
}

void print(const char* label, const QList<Received>& commands)
{
    std::fprintf(stderr, "%s", label);
    for (const Received& c : commands)
        std::fprintf(stderr, " %s%s%s", nameOf(c.command), c.mac.toHex().toUpper().constData(),
            c.password.toHex().toUpper().constData());
    std::fprintf(stderr, "\n");
}

[[noreturn]] void fail(
    const char* what, const std::string& stream, const QList<Received>& got, const QList<Received>& expected)
{
    std::fprintf(stderr, "command recogniser property broken: %s\nstream: %s\n", what,
        QByteArray::fromStdString(stream).toHex(' ').constData());
    print("got:", got);
    print("expected:", expected);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    AgentCommandRecognizer recognizer;
    std::string stream;
    QList<Received> reported;

    while (input.remaining_bytes() > 0) {
        const std::string read = input.ConsumeRandomLengthString(32);
        stream += read;
        reported += recognizer.feed(QByteArray(read.data(), qsizetype(read.size())));
        if (recognizer.tail().size() > AgentCommandRecognizer::maxTailLength())
            fail("more bytes kept between reads than a split command needs", stream, reported, {});
        // No whole command lies inside another's bytes (DESLIGAR holds LIGAR's word, never its
        // digits), so the scan of the stream so far finds exactly the commands completed so far:
        // each is reported by the read that brings its last byte.
        const QList<Received> expected = naiveScan(stream);
        if (reported != expected)
            fail("the commands reported so far differ from those the stream holds", stream, reported,
                expected);
    }
    const QList<Received> expected = naiveScan(stream);
    if (reported != expected)
        fail("the commands reported differ from those in the stream", stream, reported, expected);
    return 0;
}
