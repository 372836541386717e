// SPDX-License-Identifier: GPL-3.0-or-later
// The console's reader of the trusted agent's hello, over any bytes cut into reads anywhere. After every
// read its verdict must be what a direct look at the whole stream so far says, whatever the cuts; a
// valid hello's token must write back to exactly the line that was read; nothing beyond one hello is kept.

#include "core/AgentHello.h"
#include "core/Protocol.h"

#include <QByteArray>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using State = AgentHello::State;

const char* nameOf(State state)
{
    switch (state) {
    case State::Incomplete:
        return "incomplete";
    case State::Valid:
        return "valid";
    case State::Invalid:
        return "invalid";
    }
    return "?";
}

bool isTokenCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The verdict from the whole stream: the first line must be the prefix, then 16 to 128 token
// characters, then the line feed; a stream that could still grow into that is incomplete.
State oracle(const QByteArray& stream)
{
    const QByteArray prefix = "OLA 1 ";
    const qsizetype compared = qMin(prefix.size(), stream.size());
    if (stream.left(compared) != prefix.left(compared))
        return State::Invalid;
    qsizetype at = prefix.size();
    qsizetype length = 0;
    while (at < stream.size()) {
        const char c = stream.at(at);
        if (c == '\n')
            return length >= AgentHello::kMinTokenLength ? State::Valid : State::Invalid;
        if (!isTokenCharacter(c) || ++length > AgentHello::kMaxTokenLength)
            return State::Invalid;
        ++at;
    }
    return State::Incomplete;
}

[[noreturn]] void fail(const char* what, const QByteArray& stream, State got, State expected)
{
    std::fprintf(stderr, "hello reader property broken: %s\nstream: %s\ngot %s, expected %s\n", what,
        stream.toHex(' ').constData(), nameOf(got), nameOf(expected));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    AgentHello reader;
    QByteArray stream;
    // Half the inputs start with the real prefix, so the fuzzer spends its time past it.
    if (input.ConsumeBool())
        stream = "OLA 1 ";
    reader.feed(stream);

    while (input.remaining_bytes() > 0) {
        const std::string read = input.ConsumeRandomLengthString(64);
        const QByteArray bytes(read.data(), qsizetype(read.size()));
        const State before = reader.state();
        const State got = reader.feed(bytes);
        stream += bytes;
        if (before != State::Incomplete && got != before)
            fail("a verdict changed", stream, got, before);
        const State expected = oracle(stream);
        if (got != expected)
            fail("the verdict differs from the whole stream's", stream, got, expected);
        if (got == State::Valid) {
            const QByteArray line = AgentHello::compose(reader.token());
            if (line.isEmpty() || !stream.startsWith(line) || line.size() > Protocol::kMaxHelloBytes)
                fail("the token does not write back to the line read", stream, got, expected);
            if (before == State::Incomplete && stream.mid(line.size()) != reader.rest())
                fail("the rest is not what followed the line feed", stream, got, expected);
        } else if (!reader.token().isEmpty() || !reader.rest().isEmpty()) {
            fail("a token or rest without a valid hello", stream, got, expected);
        }
        if (got == State::Invalid)
            break;
    }
    return 0;
}
