// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SplashProgressBar.h"

#include <QPainter>

namespace {
const QColor kFrom(0, 255, 0);
const QColor kTo(225, 255, 225);
const QColor kBorder(0x5A, 0x7A, 0x5E);
const QColor kTrough(0xFF, 0xFF, 0xFF);
const QColor kText(0x1E, 0x3A, 0x22);
} // namespace

SplashProgressBar::SplashProgressBar(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFont f = font();
    f.setBold(true);
    setFont(f);
}

void SplashProgressBar::setPosition(int position)
{
    m_position = qBound(kMinimum, position, kMaximum);
    repaint();
    emit positionChanged(m_position);
}

QColor SplashProgressBar::segmentColor(int segment)
{
    const int s = qBound(0, segment, kSegments - 1);
    auto mix = [s](int from, int to) { return from + (to - from) * s / (kSegments - 1); };
    return QColor(
        mix(kFrom.red(), kTo.red()), mix(kFrom.green(), kTo.green()), mix(kFrom.blue(), kTo.blue()));
}

QString SplashProgressBar::text() const
{
    return QStringLiteral("%1%").arg(m_position);
}

void SplashProgressBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect outer = rect();
    p.fillRect(outer, kTrough);
    p.setPen(kBorder);
    p.drawRect(outer.adjusted(0, 0, -1, -1));

    // Inside the border and a one-pixel margin the segments share the width evenly,
    // one pixel apart; the last segment reached is drawn only as far as the level goes.
    const QRect inner = outer.adjusted(2, 2, -2, -2);
    const int filled = inner.width() * m_position / kMaximum;
    p.save();
    p.setClipRect(QRect(inner.left(), inner.top(), filled, inner.height()));
    for (int i = 0; i < kSegments; ++i) {
        const int left = inner.left() + inner.width() * i / kSegments;
        const int right = inner.left() + inner.width() * (i + 1) / kSegments - 1; // exclusive of the gap
        p.fillRect(QRect(QPoint(left, inner.top()), QPoint(right - 1, inner.bottom())), segmentColor(i));
    }
    p.restore();

    p.setPen(kText);
    p.drawText(outer, Qt::AlignCenter, text());
}
