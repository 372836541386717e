// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/GrowingArea.h"

#include <QResizeEvent>
#include <cmath>

GrowingArea::GrowingArea(const QSize& design, QWidget* parent)
    : QWidget(parent)
    , m_design(design)
{
    resize(design);
}

void GrowingArea::place(QWidget* part, const QRect& atDesign, const Share& share)
{
    m_parts.append({ part, atDesign, share });
    layoutParts();
}

void GrowingArea::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutParts();
}

void GrowingArea::layoutParts()
{
    const int dx = width() - m_design.width();
    const int dy = height() - m_design.height();
    const auto part = [](double share, int growth) { return int(std::lround(share * growth)); };
    for (const Part& p : std::as_const(m_parts)) {
        if (!p.widget)
            continue;
        // Left and right edges are worked out apart, so two parts that meet at the design size still
        // meet at any other.
        const int left = p.atDesign.left() + part(p.share.x, dx);
        const int top = p.atDesign.top() + part(p.share.y, dy);
        const int right = p.atDesign.left() + p.atDesign.width() + part(p.share.x + p.share.width, dx);
        const int bottom = p.atDesign.top() + p.atDesign.height() + part(p.share.y + p.share.height, dy);
        p.widget->setGeometry(left, top, qMax(1, right - left), qMax(1, bottom - top));
    }
}
