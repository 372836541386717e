// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The narrow leading column of a data grid: no field of its own, only a mark on the current row.

#include <QHeaderView>

class RowIndicatorHeader : public QHeaderView
{
    Q_OBJECT
public:
    explicit RowIndicatorHeader(QWidget* parent = nullptr);

    // Follows the current row of the view (call after the view has its model).
    void watchCurrentRow(QAbstractItemView* view);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    int m_currentRow = -1;
};
