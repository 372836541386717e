// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's title, made from the executable's file name: the caption of plain boxes and the guard's name.

#include <QString>

class AppTitle
{
public:
    // The executable's file name up to its first dot, every letter after the first in lower case.
    static QString title();
    // The same rule applied to a given file name.
    static QString titleFor(const QString& fileName);
};
