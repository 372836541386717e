// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A flat button with a picture beside or above its caption, lit up while the mouse is over it.

#include <QIcon>
#include <QString>
#include <QToolButton>

class PictureButton : public QToolButton
{
    Q_OBJECT
public:
    enum class Layout { PictureBeside, PictureAbove, PictureOnly };

    explicit PictureButton(QWidget* parent = nullptr);
    PictureButton(const QIcon& picture, const QString& caption, Layout layout = Layout::PictureBeside,
        QWidget* parent = nullptr);

    void setPicture(const QIcon& picture, const QSize& size = QSize(16, 16));
    void setPictureLayout(Layout layout);
    Layout pictureLayout() const { return m_layout; }

private:
    Layout m_layout = Layout::PictureBeside;
};
