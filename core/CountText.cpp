// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/CountText.h"

QString CountText::of(qint64 count, const QString& one, const QString& many)
{
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? one : many);
}
