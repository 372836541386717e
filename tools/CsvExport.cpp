// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/CsvExport.h"

#include "tools/CsvImport.h"
#include "tools/SpreadsheetText.h"

#include <algorithm>

QByteArray CsvExport::field(const QString& value)
{
    const QString text = SpreadsheetText::guarded(value);
    const bool needsQuotes = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"'))
        || text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) || text != text.trimmed();
    QByteArray bytes = text.toUtf8();
    if (!needsQuotes)
        return bytes;
    bytes.replace('"', "\"\"");
    return '"' + bytes + '"';
}

QByteArray CsvExport::toCsv(const QVector<Station>& stations)
{
    const bool withSala = std::any_of(
        stations.cbegin(), stations.cend(), [](const Station& station) { return !station.sala.isEmpty(); });
    QByteArray out = CsvImport::columns().join(QLatin1Char(',')).toUtf8();
    if (withSala)
        out += ',' + CsvImport::salaColumn().toUtf8();
    out += "\r\n";
    for (const Station& station : stations) {
        out += field(station.nome) + ',' + field(station.host) + ',' + field(station.ip) + ','
            + field(station.macAdress);
        if (withSala)
            out += ',' + field(station.sala);
        out += "\r\n";
    }
    return out;
}
