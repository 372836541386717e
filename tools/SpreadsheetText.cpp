// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/SpreadsheetText.h"

bool SpreadsheetText::startsLikeAFormula(const QString& text, qsizetype from)
{
    // Apostrophes in front count as part of the guard: without this, a name that really
    // begins with "'=" would lose its apostrophe on the way back in.
    while (from < text.size() && text.at(from) == QLatin1Char('\''))
        ++from;
    if (from >= text.size())
        return false;
    switch (text.at(from).unicode()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
        return true;
    default:
        return false;
    }
}

QString SpreadsheetText::guarded(const QString& text)
{
    return startsLikeAFormula(text, 0) ? QLatin1Char('\'') + text : text;
}

QString SpreadsheetText::unguarded(const QString& text)
{
    if (text.startsWith(QLatin1Char('\'')) && startsLikeAFormula(text, 1))
        return text.mid(1);
    return text;
}
