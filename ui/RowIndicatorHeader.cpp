// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RowIndicatorHeader.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPolygon>
#include <QStyleOptionHeader>

RowIndicatorHeader::RowIndicatorHeader(QWidget* parent)
    : QHeaderView(Qt::Vertical, parent)
{
    setSectionsClickable(false);
    setHighlightSections(false);
}

void RowIndicatorHeader::watchCurrentRow(QAbstractItemView* view)
{
    // Called once the view has its model: setting a model replaces the selection model.
    QItemSelectionModel* selection = view->selectionModel();
    if (!selection)
        return;
    connect(selection, &QItemSelectionModel::currentRowChanged, this,
        [this](const QModelIndex& current, const QModelIndex&) {
            m_currentRow = current.isValid() ? current.row() : -1;
            viewport()->update();
        });
    // A reset forgets the current row without telling anyone.
    connect(view->model(), &QAbstractItemModel::modelReset, this, [this] { m_currentRow = -1; });
    m_currentRow = selection->currentIndex().isValid() ? selection->currentIndex().row() : -1;
}

void RowIndicatorHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (!rect.isValid())
        return;
    // The section is drawn as an empty header cell: the model's row numbers are not shown.
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.rect = rect;
    option.section = logicalIndex;
    option.text.clear();
    option.position = QStyleOptionHeader::Middle;
    // The style may leave its own clip behind, so the mark is drawn under a state of its own.
    painter->save();
    style()->drawControl(QStyle::CE_Header, &option, painter, this);
    painter->restore();
    if (logicalIndex != m_currentRow)
        return;
    const int h = qMin(rect.width(), rect.height()) / 3;
    const QPoint c = rect.center();
    QPolygon arrow;
    arrow << QPoint(c.x() - h / 2, c.y() - h) << QPoint(c.x() + h / 2 + 1, c.y())
          << QPoint(c.x() - h / 2, c.y() + h);
    painter->save();
    painter->setClipRect(rect);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(palette().color(QPalette::WindowText));
    painter->drawPolygon(arrow);
    painter->restore();
}
