// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Draws the station list's rows: the presence the model gives for column 0 becomes its picture
// (monitor-N.svg, N the presence's value); everything else is drawn as any item is.

#include <QIcon>
#include <QStyledItemDelegate>

class StationListDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The picture of an icon index (StationModel::Presence), null for one that has none.
    static QIcon iconOf(int index);
    // The option a cell is drawn with, its picture included.
    QStyleOptionViewItem optionFor(const QStyleOptionViewItem& base, const QModelIndex& index) const;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
