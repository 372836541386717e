// SPDX-License-Identifier: GPL-3.0-or-later
#include "KernelCounters.h"

#include <QFile>
#include <QStringList>

QHash<QString, qint64> KernelCounters::tcpExt()
{
    QHash<QString, qint64> counters;
    QFile file(QStringLiteral("/proc/net/netstat"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return counters;
    // Each group is two lines: the names, then the values, both led by "TcpExt:".
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith("TcpExt:") || !lines[i + 1].startsWith("TcpExt:"))
            continue;
        const QList<QByteArray> names = lines[i].simplified().split(' ');
        const QList<QByteArray> values = lines[i + 1].simplified().split(' ');
        for (int k = 1; k < names.size() && k < values.size(); ++k)
            counters.insert(QString::fromLatin1(names[k]), values[k].toLongLong());
        break;
    }
    return counters;
}

qint64 KernelCounters::listenOverflows()
{
    return tcpExt().value(QStringLiteral("ListenOverflows"), -1);
}

qint64 KernelCounters::listenDrops()
{
    return tcpExt().value(QStringLiteral("ListenDrops"), -1);
}
