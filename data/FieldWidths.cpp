// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/FieldWidths.h"

int FieldWidths::textWidth(const QString& text)
{
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

QString FieldWidths::cutToWidth(const QString& text, int width)
{
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (count == width)
            return text.left(i);
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return text;
}
