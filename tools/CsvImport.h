// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads and checks a CSV file of stations for kelvarin-banco import, with no database involved.

#include "data/StationStore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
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

    // How the file's bytes are text. A spreadsheet in Portuguese saves Windows-1252.
    enum class Encoding { Utf8, Windows1252 };

    // The four columns, in the order the header must name them.
    static const QStringList& columns();
    // The optional fifth column, the station's room; it may be empty in a record. A file without it
    // imports every station without a room.
    static const QString& salaColumn();
    // The encoding a --codificacao value names ("utf-8", "windows-1252", any letter case);
    // nullopt for any other.
    static std::optional<Encoding> encodingNamed(const QString& name);

    // RFC 4180 records (quoted fields, doubled quotes, CRLF or LF line ends), a header first.
    // The separator is "," or, when the header line uses it and no comma, ";" (as a spreadsheet
    // in Portuguese saves). Every record must hold four non-empty fields within their widths, a
    // valid IP and MAC, and no NOME, HOST, IP or MAC that an earlier record of the file already
    // holds (letter case does not count). On the first bad record the answer is its line and
    // why, with no rows at all: an import is all or nothing. Bytes that are not UTF-8 in a
    // UTF-8 file name the way out: saving as UTF-8, or --codificacao windows-1252.
    static Result parse(const QByteArray& data, Encoding encoding = Encoding::Utf8);
    // The same reading of a large file: the bytes already read are let go as the rows come, so
    // the file and all its rows are never in memory together. whole gives the file again, for
    // the one message that quotes a field as the file writes it.
    static Result parseReleasing(
        QByteArray&& data, Encoding encoding, const std::function<QByteArray()>& whole);

private:
    static Result parseOwned(QByteArray input, Encoding encoding, const std::function<QByteArray()>* whole);
};
