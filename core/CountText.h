// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A count with its words in the number it takes: "1 estação importada", "2 estações importadas", and
// "0 estações" (in Portuguese only one is singular).

#include <QString>

namespace CountText {

// "count one" when count is 1, else "count many".
QString of(qint64 count, const QString& one, const QString& many);

} // namespace CountText
