// SPDX-License-Identifier: GPL-3.0-or-later
// The request kelvarin-banco sends the running console on its local socket, as any bytes. Whatever the
// line holds, the reader ends without a fault, and what it accepts keeps the bounds (stations, name
// lengths, no control characters), is exactly one target, and reads back the same once written again.

#include "service/CommandSocketRequest.h"

#include <QByteArray>
#include <QChar>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what, const QByteArray& line)
{
    std::fprintf(stderr, "command socket request property broken: %s\nline: %s\n", what,
        line.left(512).toHex(' ').constData());
    std::abort();
}

bool clean(const QString& text)
{
    if (text.trimmed().isEmpty() || text.size() > CommandSocketRequest::kMaxNameChars)
        return false;
    for (QChar c : text) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format
            || category == QChar::Other_Surrogate)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray line(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const std::optional<CommandSocketRequest> request = CommandSocketRequest::parse(line, &error);
    if (!request) {
        if (error.isEmpty())
            fail("a refusal without a reason", line);
        return 0;
    }
    if (request->banco.isEmpty() || request->banco.size() > CommandSocketRequest::kMaxFolderChars)
        fail("a folder out of bounds accepted", line);
    switch (request->target) {
    case CommandSocketRequest::Target::Names:
        if (request->names.isEmpty() || request->names.size() > CommandSocketRequest::kMaxStations)
            fail("a number of names out of bounds accepted", line);
        for (const QString& name : request->names) {
            if (!clean(name))
                fail("a name that is no name accepted", line);
        }
        if (!request->sala.isEmpty())
            fail("names and a room at once", line);
        break;
    case CommandSocketRequest::Target::Room:
        if (!clean(request->sala) || !request->names.isEmpty())
            fail("a room that is no room accepted", line);
        break;
    case CommandSocketRequest::Target::All:
        if (!request->names.isEmpty() || !request->sala.isEmpty())
            fail("every station and names or a room at once", line);
        break;
    }
    if (request->verificar != (request->action == CommandSocketRequest::Action::Ligar))
        fail("verificar on an action other than ligar", line);
    const std::optional<CommandSocketRequest> again = CommandSocketRequest::parse(request->toLine());
    if (!again || !(*again == *request))
        fail("the request written again reads otherwise", line);
    return 0;
}
