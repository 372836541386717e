// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/PictureButton.h"

PictureButton::PictureButton(QWidget* parent)
    : QToolButton(parent)
{
    // Flat until hovered; the skin draws the highlight.
    setAutoRaise(true);
    // Reached by Tab and by clicking, as the operator expects of a button in a form.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setPictureLayout(m_layout);
}

PictureButton::PictureButton(const QIcon& picture, const QString& caption, Layout layout, QWidget* parent)
    : PictureButton(parent)
{
    setPicture(picture);
    setText(caption);
    setPictureLayout(layout);
}

void PictureButton::setPicture(const QIcon& picture, const QSize& size)
{
    setIcon(picture);
    setIconSize(size);
}

void PictureButton::setPictureLayout(Layout layout)
{
    m_layout = layout;
    switch (layout) {
    case Layout::PictureBeside:
        setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        break;
    case Layout::PictureAbove:
        setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        break;
    case Layout::PictureOnly:
        setToolButtonStyle(Qt::ToolButtonIconOnly);
        break;
    }
}
