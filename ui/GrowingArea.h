// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A client area laid out at fixed positions for one size, that grows: each part keeps its place at that
// size and takes a share of whatever width and height the area has beyond it (or gives it up when a small
// screen leaves less). The shares are one table, so where the growth goes reads in one place.

#include <QList>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

class GrowingArea : public QWidget
{
    Q_OBJECT
public:
    // How much of the extra width (dx) and height (dy) moves or widens a part: 0 stays, 1 takes all.
    struct Share
    {
        double x;
        double y;
        double width;
        double height;
    };

    // design: the size the parts' places are given for.
    explicit GrowingArea(const QSize& design, QWidget* parent = nullptr);

    // The part's place at the design size and its share of the growth.
    void place(QWidget* part, const QRect& atDesign, const Share& share);
    // A part that keeps its place whatever the size.
    void place(QWidget* part, const QRect& atDesign) { place(part, atDesign, Share { 0, 0, 0, 0 }); }
    QSize designSize() const { return m_design; }
    // The design size: what the window opens at.
    QSize sizeHint() const override { return m_design; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Part
    {
        QPointer<QWidget> widget;
        QRect atDesign;
        Share share;
    };
    void layoutParts();

    QSize m_design;
    QList<Part> m_parts;
};
