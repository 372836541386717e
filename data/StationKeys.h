// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// When two stations' names, hosts, addresses or MACs count as the same, in the program and in the database's
// unique indexes.

#include "core/Station.h"

#include <QSqlDatabase>
#include <QString>
#include <QVector>

class QSqlError;

class StationKeys
{
public:
    // The four fields in the order of the CSV columns.
    enum Column { Nome = 0, Host = 1, Ip = 2, MacAdress = 3 };
    static constexpr int kColumns = 4;
    static QString fieldName(int column);
    static QString textOf(const Station& station, int column);

    // The text as the store writes it: cut to the field's width; a name, host or address also
    // without blanks at either end (a cut can leave one at its end).
    static QString stored(int column, const QString& text);
    // The text under which two values are the same station's: the stored text with letter
    // case folded; a MAC address in any of its notations as its 12 digits. A name or a host is
    // taken further, to its confusable skeleton, so two that look alike ("SALA01" with a Cyrillic
    // "А", or "0" for "O") are the same one as well.
    static QString key(int column, const QString& text);
    // Unicode's confusable skeleton of text (UTS #39): two texts with the same skeleton can be
    // told apart by no reader.
    static QString skeleton(const QString& text);

    // Creates the unique indexes on the four fields as the database can compare them (blanks
    // at the ends and ASCII letter case not counting, a MAC without its separators); an empty
    // value is left out, as rows made by older tools may have none. Existing ones are kept.
    // CoreError with the engine's text when a repeat already there refuses one.
    static void createIndexes(const QSqlDatabase& db);
    // Whether all four are there.
    static bool hasIndexes(const QSqlDatabase& db);

    // Groups of two or more stations whose value in one field has the same key, by field and
    // then by the lowest COD of each group.
    struct Repeat
    {
        int column = 0;
        QVector<Station> stations; // in COD order
    };
    static QVector<Repeat> repeats(const QVector<Station>& stations);

    // The field whose unique index refused a write, -1 when the error is anything else.
    static int refusedColumn(const QSqlError& error);
    // What the operator is told of such a refusal.
    static QString refusalText(int column);
};
