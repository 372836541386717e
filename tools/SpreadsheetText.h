// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps a CSV field from being taken as a formula by a spreadsheet, and undoes that on import.

#include <QString>

class SpreadsheetText
{
public:
    // A field a spreadsheet would evaluate starts with one of = + - @ tab or CR. Such a
    // field, and one that is already such a field behind leading apostrophes, is written
    // with one more leading apostrophe; every other field is written as it is.
    static QString guarded(const QString& text);
    // The reverse: one leading apostrophe is removed when what follows it is a guarded
    // field, so guarded() then unguarded() gives back the text it started with.
    static QString unguarded(const QString& text);

private:
    static bool startsLikeAFormula(const QString& text, qsizetype from);
};
