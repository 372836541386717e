// SPDX-License-Identifier: GPL-3.0-or-later
#include "api/ApiRoute.h"

#include <QList>
#include <QUrl>

namespace {

struct CommandWord
{
    const char* word;
    StationCommand::Id id;
};

// The path's words for the four commands, one table.
const CommandWord kWords[] = {
    { "ligar", StationCommand::Ligar },
    { "reiniciar", StationCommand::Reiniciar },
    { "desligar", StationCommand::Desligar },
    { "capturar-mac", StationCommand::CapturarMac },
};

// One segment decoded; false when it is empty, does not decode to UTF-8 or holds a control character.
bool decode(const QByteArray& segment, QString* out)
{
    if (segment.isEmpty())
        return false;
    const QByteArray bytes = QByteArray::fromPercentEncoding(segment);
    const QString text = QString::fromUtf8(bytes);
    // Bytes that are no UTF-8 come back as replacement characters and would not encode the same again.
    if (text.toUtf8() != bytes)
        return false;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return false;
    }
    *out = text;
    return true;
}

ApiRoute route(
    ApiRoute::Kind kind, const QString& name = QString(), StationCommand::Id command = StationCommand::Ligar)
{
    ApiRoute found;
    found.kind = kind;
    found.name = name;
    found.command = command;
    return found;
}

} // namespace

bool ApiRoute::commandOf(const QString& word, StationCommand::Id* command)
{
    for (const CommandWord& entry : kWords) {
        if (word == QLatin1String(entry.word)) {
            *command = entry.id;
            return true;
        }
    }
    return false;
}

QString ApiRoute::wordOf(StationCommand::Id command)
{
    for (const CommandWord& entry : kWords) {
        if (entry.id == command)
            return QString::fromLatin1(entry.word);
    }
    return {};
}

ApiRoute ApiRoute::of(const QByteArray& method, const QByteArray& path)
{
    if (path.size() > kMaxPath || !path.startsWith('/'))
        return route(Kind::NotFound);
    const bool get = method == "GET";
    const bool post = method == "POST";
    if (!path.startsWith("/api/")) {
        // The panel: its page and the files beside it, by name only (never a folder).
        if (path == "/" || path == "/painel" || path == "/painel/")
            return get ? route(Kind::Panel, QStringLiteral("index.html")) : route(Kind::MethodNotAllowed);
        if (path.startsWith("/painel/")) {
            const QByteArray file = path.mid(8);
            for (const char c : file) {
                const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
                if (!ok)
                    return route(Kind::NotFound);
            }
            if (file.isEmpty() || file.startsWith('.'))
                return route(Kind::NotFound);
            return get ? route(Kind::Panel, QString::fromLatin1(file)) : route(Kind::MethodNotAllowed);
        }
        return route(Kind::NotFound);
    }
    QList<QByteArray> parts = path.mid(1).split('/');
    // A trailing slash names the same thing.
    if (parts.size() > 1 && parts.last().isEmpty())
        parts.removeLast();
    if (parts.size() < 3 || parts.at(0) != "api" || parts.at(1) != "v1")
        return route(Kind::NotFound);
    const QByteArray& area = parts.at(2);
    const qsizetype n = parts.size();
    auto only = [&](bool allowed, ApiRoute found) { return allowed ? found : route(Kind::MethodNotAllowed); };
    if (n == 3 && area == "openapi.json")
        return only(get, route(Kind::OpenApi));
    if (n == 3 && area == "eventos")
        return only(get, route(Kind::Events));
    if (area == "estacoes" || area == "salas") {
        const bool stations = area == "estacoes";
        if (n == 3)
            return only(get, route(stations ? Kind::Stations : Kind::Rooms));
        QString name;
        if (!decode(parts.at(3), &name))
            return route(Kind::BadPath);
        if (n == 4)
            return only(get, route(stations ? Kind::Station : Kind::Room, name));
        StationCommand::Id command;
        if (n == 5 && commandOf(QString::fromLatin1(parts.at(4)), &command))
            return only(post, route(stations ? Kind::StationCommand : Kind::RoomCommand, name, command));
        return route(Kind::NotFound);
    }
    if (area == "comandos" && n == 4) {
        StationCommand::Id command;
        if (commandOf(QString::fromLatin1(parts.at(3)), &command))
            return only(post, route(Kind::ListCommand, QString(), command));
    }
    return route(Kind::NotFound);
}
