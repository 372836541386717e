// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writes stations as the CSV text that kelvarin-banco import reads back.

#include "data/StationStore.h"

#include <QByteArray>
#include <QString>
#include <QVector>

class CsvExport
{
public:
    // Header NOME,HOST,IP,MACADRESS and one record per station, UTF-8, CRLF line ends. When any station
    // has a room, a fifth column SALA follows (empty for a station in none); without rooms the file is
    // the four columns it always was, so what reads those files goes on reading it.
    static QByteArray toCsv(const QVector<Station>& stations);
    // One field, with a leading apostrophe when a spreadsheet would take it for a formula
    // (SpreadsheetText), quoted only when it has to be: a comma, a quote, a line break, or
    // blanks at either end (which an unquoted field would lose on import).
    static QByteArray field(const QString& text);
};
