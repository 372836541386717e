// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/StationListDelegate.h"

#include "service/StationModel.h"

namespace {

constexpr int kLastIcon = StationModel::OnWithoutAgent;

} // namespace

QIcon StationListDelegate::iconOf(int index)
{
    if (index < 0 || index > kLastIcon)
        return QIcon();
    // Made once and shared by every row: each icon made from the file parses the picture anew and keeps
    // its own rendering, and a storm paints thousands of rows. Never freed, so nothing of it outlives the
    // application object's teardown in a bad order.
    static const QIcon* const icons = [] {
        auto* made = new QIcon[kLastIcon + 1];
        for (int i = 0; i <= kLastIcon; ++i)
            made[i] = QIcon(QStringLiteral(":/icons/monitor-%1.svg").arg(i));
        return made;
    }();
    return icons[index];
}

QStyleOptionViewItem StationListDelegate::optionFor(
    const QStyleOptionViewItem& base, const QModelIndex& index) const
{
    QStyleOptionViewItem option = base;
    initStyleOption(&option, index);
    return option;
}

void StationListDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.column() != StationModel::ColIcon)
        return;
    const QVariant presence = index.data(StationModel::PresenceRole);
    if (!presence.isValid())
        return;
    const QIcon icon = iconOf(presence.toInt());
    if (icon.isNull())
        return;
    // As an item's own icon is drawn: the mode of its state, at most the view's icon size.
    option->features |= QStyleOptionViewItem::HasDecoration;
    option->icon = icon;
    const QIcon::Mode mode = !(option->state & QStyle::State_Enabled) ? QIcon::Disabled
        : (option->state & QStyle::State_Selected)                    ? QIcon::Selected
                                                                      : QIcon::Normal;
    const QIcon::State state = (option->state & QStyle::State_Open) ? QIcon::On : QIcon::Off;
    const QSize actual = icon.actualSize(option->decorationSize, mode, state);
    option->decorationSize = QSize(qMin(option->decorationSize.width(), actual.width()),
        qMin(option->decorationSize.height(), actual.height()));
}
