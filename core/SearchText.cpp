// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SearchText.h"

QString SearchText::folded(const QString& text)
{
    // Most names, hosts and every IP and MAC are plain ASCII: lower case is all their folding, and ten
    // thousand rows are folded at every reload.
    const QString trimmed = text.trimmed();
    bool ascii = true;
    for (const QChar c : trimmed) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return trimmed.toLower();
    const QString decomposed = trimmed.normalized(QString::NormalizationForm_D);
    QString bare;
    bare.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            bare += c;
    }
    return bare.toCaseFolded();
}
