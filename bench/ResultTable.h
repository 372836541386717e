// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The figures of a benchmark run, each beside its baseline of the same run, printed as one table.

#include <QList>
#include <QString>

class ResultTable
{
public:
    struct Row
    {
        QString figure;
        int n = 0;
        double value = 0;
        double baseline = 0;
        QString unit;
        QString note;
    };

    void add(const QString& figure, int n, double value, double baseline, const QString& unit,
        const QString& note = QString());
    void addFailure(const QString& what);
    const QList<Row>& rows() const { return m_rows; }
    const QStringList& failures() const { return m_failures; }

    // A Markdown table: figure, N, value, baseline, ratio, note.
    QString markdown() const;

private:
    QList<Row> m_rows;
    QStringList m_failures;
};
