// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultTable.h"

#include <QStringList>

namespace {

QString number(double value)
{
    if (value == 0)
        return QStringLiteral("0");
    if (value >= 100)
        return QString::number(value, 'f', 0);
    if (value >= 10)
        return QString::number(value, 'f', 1);
    if (value >= 0.1)
        return QString::number(value, 'f', 2);
    return QString::number(value, 'f', 3);
}

} // namespace

void ResultTable::add(
    const QString& figure, int n, double value, double baseline, const QString& unit, const QString& note)
{
    m_rows.append(Row { figure, n, value, baseline, unit, note });
}

void ResultTable::addFailure(const QString& what)
{
    m_failures.append(what);
}

QString ResultTable::markdown() const
{
    QStringList lines;
    lines << QStringLiteral("| Figure | N | Console | Baseline | Ratio | Note |")
          << QStringLiteral("|---|---:|---:|---:|---:|---|");
    for (const Row& row : m_rows) {
        const QString ratio
            = row.baseline > 0 ? number(row.value / row.baseline) + QStringLiteral("×") : QStringLiteral("–");
        lines << QStringLiteral("| %1 | %2 | %3 %4 | %5 %4 | %6 | %7 |")
                     .arg(row.figure)
                     .arg(row.n)
                     .arg(number(row.value), row.unit, number(row.baseline), ratio, row.note);
    }
    for (const QString& failure : m_failures)
        lines << QStringLiteral("| FAILED: %1 | | | | | |").arg(failure);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
