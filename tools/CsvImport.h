#pragma once
// Reads and checks a CSV file of stations for kelvarin-banco import, with no database involved.

#include "data/StationStore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

class CsvImport
{
public:
    // One station of the file and the line its record starts on (the header is line 1).
    struct Row
    {
        int line = 0;
        Station station; // MACADRESS already in its stored form (12 upper-case hex digits)
    };

    struct Error
    {
        int line = 0;
        QString reason;
    };

    struct Result
    {
        QVector<Row> rows;
        std::optional<Error> error;
        bool ok() const { return !error.has_value(); }
    };

    // The four columns, in the order the header must name them.
    static const QStringList& columns();

    // RFC 4180 records (quoted fields, doubled quotes, CRLF or LF line ends) of UTF-8 text, a
    // header first. Every record must hold four non-empty fields within their widths, a valid
    // IP and MAC, and no NOME, HOST, IP or MAC that an earlier record of the file already holds
    // (letter case does not count). On the first bad record the answer is its line and why,
    // with no rows at all: an import is all or nothing.
    static Result parse(const QByteArray& data);
};
