// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's title, made from the executable's file name: the guard's name, and the caption of boxes.

#include <QString>

class AppTitle
{
public:
    // The executable's file name up to its first dot, every letter after the first in lower case.
    static QString title();
    // The same rule applied to a given file name.
    static QString titleFor(const QString& fileName);
    // What boxes are captioned: the title with its first letter in upper case, so the program installed
    // as "kelvarin" says "Kelvarin" while the guard keeps the name it has always had.
    static QString caption();
    static QString captionFor(const QString& fileName);
};
