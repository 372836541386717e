// SPDX-License-Identifier: GPL-3.0-or-later
// The HTTP API's reading of a request: the method and path into a route, and a posted JSON body into the
// stations named. Whatever the bytes: a name taken from the path decodes and holds no control character, a
// panel file is a bare name (never a folder), a command route carries one of the four commands, and a body
// gives either an error or a non-empty list of distinct non-empty names, never both.
// Input: one byte choosing the method, the path up to the first newline, the body after it.

#include "api/ApiBody.h"
#include "api/ApiRoute.h"

#include <QByteArray>
#include <QSet>

#include <cstdlib>

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

bool clean(const QString& text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const char* const kMethods[] = { "GET", "POST", "PUT", "DELETE", "HEAD", "OTHER" };
    const QByteArray method = kMethods[data[0] % 6];
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const qsizetype newline = rest.indexOf('\n');
    const QByteArray path = newline < 0 ? rest : rest.left(newline);
    const QByteArray body = newline < 0 ? QByteArray() : rest.mid(newline + 1);

    const ApiRoute route = ApiRoute::of(method, path);
    using Kind = ApiRoute::Kind;
    switch (route.kind) {
    case Kind::Station:
    case Kind::Room:
    case Kind::StationCommand:
    case Kind::RoomCommand:
        check(!route.name.isEmpty() && clean(route.name));
        check(path.size() <= ApiRoute::kMaxPath);
        break;
    case Kind::Panel:
        check(method == "GET");
        check(!route.name.contains(QLatin1Char('/')) && !route.name.startsWith(QLatin1Char('.')));
        break;
    default:
        break;
    }
    if (route.kind == Kind::StationCommand || route.kind == Kind::RoomCommand
        || route.kind == Kind::ListCommand) {
        check(method == "POST");
        StationCommand::Id again;
        check(ApiRoute::commandOf(ApiRoute::wordOf(route.command), &again) && again == route.command);
    }

    const ApiBody::Names names = ApiBody::stationNames(body);
    check(names.error.isEmpty() != names.names.isEmpty());
    check(names.names.size() <= ApiBody::kMaxNames);
    QSet<QString> seen;
    for (const QString& name : names.names) {
        check(!name.isEmpty() && name == name.trimmed());
        check(!seen.contains(name.toCaseFolded()));
        seen.insert(name.toCaseFolded());
    }
    return 0;
}
