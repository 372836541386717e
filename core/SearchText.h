// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A text as the console's searching and its rooms compare it: accents dropped (the marks of its decomposed
// form), letter case folded, blanks at its ends dropped. "Laboratório" and "LABORATORIO " are one.

#include <QString>

class SearchText
{
public:
    static QString folded(const QString& text);
};
