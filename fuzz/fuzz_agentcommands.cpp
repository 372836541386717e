// The agent's command recogniser over a stream cut into reads anywhere. What it reports must
// be exactly what a naive scan of the whole stream finds: the commands whose bytes are in the
// stream, leftmost first, each byte in at most one command, each occurrence reported once and
// by the read that completes it, whatever the cuts. What it keeps between reads stays within its bound.

#include "agent/AgentCommandRecognizer.h"

#include <QByteArray>
#include <QList>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Command = AgentCommandRecognizer::Command;

const char* nameOf(Command command)
{
    switch (command) {
    case Command::Reiniciar:
        return "REINICIAR";
    case Command::Desligar:
        return "DESLIGAR";
    case Command::CapMac:
        return "CAPMAC";
    }
    return "?";
}

// Walks the whole stream byte by byte; at each place a command starts it is taken and the
// walk goes on after it.
QList<Command> naiveScan(const std::string& stream)
{
    const Command commands[] = { Command::Reiniciar, Command::Desligar, Command::CapMac };
    QList<Command> found;
    size_t at = 0;
    while (at < stream.size()) {
        bool taken = false;
        for (const Command command : commands) {
            const std::string text = nameOf(command);
            if (stream.compare(at, text.size(), text) == 0) {
                found.append(command);
                at += text.size();
                taken = true;
                break;
            }
        }
        if (!taken)
            ++at;
    }
    return found;
}

[[noreturn]] void fail(
    const char* what, const std::string& stream, const QList<Command>& got, const QList<Command>& expected)
{
    std::fprintf(stderr, "command recogniser property broken: %s\nstream: %s\ngot:", what,
        QByteArray::fromStdString(stream).toHex(' ').constData());
    for (const Command c : got)
        std::fprintf(stderr, " %s", nameOf(c));
    std::fprintf(stderr, "\nexpected:");
    for (const Command c : expected)
        std::fprintf(stderr, " %s", nameOf(c));
    std::fprintf(stderr, "\n");
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    AgentCommandRecognizer recognizer;
    std::string stream;
    QList<Command> reported;

    while (input.remaining_bytes() > 0) {
        const std::string read = input.ConsumeRandomLengthString(32);
        stream += read;
        reported += recognizer.feed(QByteArray(read.data(), qsizetype(read.size())));
        if (recognizer.tail().size() > AgentCommandRecognizer::maxTailLength())
            fail("more bytes kept between reads than a split command needs", stream, reported, {});
        // No command's text holds another's, so the scan of the stream so far finds exactly the
        // commands completed so far: each is reported by the read that brings its last byte.
        const QList<Command> expected = naiveScan(stream);
        if (reported != expected)
            fail("the commands reported so far differ from those the stream holds", stream, reported,
                expected);
    }
    const QList<Command> expected = naiveScan(stream);
    if (reported != expected)
        fail("the commands reported differ from those in the stream", stream, reported, expected);
    return 0;
}
