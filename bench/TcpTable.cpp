// SPDX-License-Identifier: GPL-3.0-or-later
#include "TcpTable.h"

#include <QByteArray>
#include <QFile>
#include <QList>

namespace {

constexpr int kEstablished = 1;
constexpr int kListen = 10;

// Calls f(localPort, state, inode) for every entry; false when the table cannot be read.
template <typename F> bool eachEntry(F f)
{
    QFile file(QStringLiteral("/proc/net/tcp"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Read whole: a file of /proc reads as a stream, and a line-by-line read can stop at a
    // buffer's end while the table goes on.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 10)
            continue;
        const qsizetype colon = fields[1].indexOf(':');
        if (colon < 0)
            continue;
        f(quint16(fields[1].mid(colon + 1).toUInt(nullptr, 16)), fields[3].toInt(nullptr, 16),
            fields[9].toULongLong());
    }
    return true;
}

} // namespace

int TcpTable::acceptedOn(quint16 port)
{
    int count = 0;
    const bool read = eachEntry([&](quint16 localPort, int state, quint64 inode) {
        count += localPort == port && state == kEstablished && inode != 0;
    });
    return read ? count : -1;
}

bool TcpTable::listening(quint16 port)
{
    bool found = false;
    eachEntry([&](quint16 localPort, int state, quint64) {
        found = found || (localPort == port && state == kListen);
    });
    return found;
}
