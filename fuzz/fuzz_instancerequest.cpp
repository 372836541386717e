// SPDX-License-Identifier: GPL-3.0-or-later
// The request a later copy sends the running console on the single-instance guard's local
// socket, cut into reads anywhere. The answer depends on the whole stream only: exactly the
// request line accepts, a stream that is still the start of it waits, anything else rejects;
// never more than the bound is kept.

#include "app/InstanceRequest.h"

#include <QByteArray>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fail(const char* what, const std::string& stream)
{
    std::fprintf(stderr, "instance request property broken: %s\nstream: %s\n", what,
        QByteArray::fromStdString(stream).toHex(' ').constData());
    std::abort();
}

InstanceRequest::State expectedFor(const std::string& stream)
{
    const std::string line = InstanceRequest::kLine;
    if (stream == line)
        return InstanceRequest::State::Accepted;
    if (stream.size() < line.size() && line.compare(0, stream.size(), stream) == 0)
        return InstanceRequest::State::Pending;
    return InstanceRequest::State::Rejected;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    InstanceRequest request;
    std::string stream;
    // Most inputs should be about the line itself: start from it now and then, then cut it.
    if (input.ConsumeBool())
        stream = input.ConsumeBool() ? std::string(InstanceRequest::kLine) : std::string("kelvarin-");
    if (!stream.empty()) {
        const size_t cut = input.ConsumeIntegralInRange<size_t>(0, stream.size());
        request.feed(QByteArray(stream.data(), qsizetype(cut)));
        request.feed(QByteArray(stream.data() + cut, qsizetype(stream.size() - cut)));
    }
    while (input.remaining_bytes() > 0) {
        const std::string read = input.ConsumeRandomLengthString(InstanceRequest::kMaxBytes * 2);
        stream += read;
        const InstanceRequest::State state = request.feed(QByteArray(read.data(), qsizetype(read.size())));
        if (state != request.state())
            fail("feed answered another state than it keeps", stream);
        if (request.kept() > InstanceRequest::kMaxBytes)
            fail("more bytes kept than the bound", stream);
        if (state != expectedFor(stream))
            fail("the state is not the one the whole stream gives", stream);
    }
    if (request.state() != expectedFor(stream))
        fail("the final state is not the one the whole stream gives", stream);
    return 0;
}
