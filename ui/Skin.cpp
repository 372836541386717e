// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Skin.h"

#include <QSize>
#include <QWidget>

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QString>
#include <QStyle>
#include <QStyleFactory>

namespace {
// A muted slate blue for highlights, over soft greys; nothing saturated competes with the row icons.
const QColor kWindow(0xEE, 0xF0, 0xF3);
const QColor kBase(0xFF, 0xFF, 0xFF);
const QColor kAlternate(0xF5, 0xF7, 0xFA);
const QColor kText(0x22, 0x2B, 0x36);
const QColor kDisabledText(0x8A, 0x93, 0x9E);
const QColor kButton(0xE4, 0xE8, 0xED);
const QColor kHighlight(0x4A, 0x6F, 0x95);
const QColor kToolTip(0xFF, 0xFC, 0xE8);
} // namespace

QPalette Skin::palette()
{
    QPalette p;
    p.setColor(QPalette::Window, kWindow);
    p.setColor(QPalette::WindowText, kText);
    p.setColor(QPalette::Base, kBase);
    p.setColor(QPalette::AlternateBase, kAlternate);
    p.setColor(QPalette::Text, kText);
    p.setColor(QPalette::Button, kButton);
    p.setColor(QPalette::ButtonText, kText);
    p.setColor(QPalette::Highlight, kHighlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, kToolTip);
    p.setColor(QPalette::ToolTipText, kText);
    p.setColor(QPalette::PlaceholderText, kDisabledText);
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        p.setColor(QPalette::Disabled, role, kDisabledText);
    return p;
}

QString Skin::styleSheet()
{
    // Colours only: fonts and sizes stay with each window, so the layout does not shift.
    return QStringLiteral(
        "QMenuBar { background: #E4E8ED; border-bottom: 1px solid #C9D0D8; }"
        "QMenuBar::item:selected { background: #D3DCE6; }"
        "QMenu { background: #FFFFFF; border: 1px solid #B8C2CD; }"
        "QMenu::item { padding: 4px 22px 4px 26px; }"
        "QMenu::item:selected { background: #4A6F95; color: #FFFFFF; }"
        "QStatusBar { background: #E4E8ED; border-top: 1px solid #C9D0D8; }"
        "QGroupBox { border: 1px solid #B8C2CD; border-radius: 3px; margin-top: 8px; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; color: #33506E; }"
        "HeaderStrip { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #F7F9FB, stop:1 #DCE3EA);"
        " border: 1px solid #B8C2CD; }"
        "HeaderStrip QLabel { background: transparent; color: #33506E; }"
        "QToolButton[autoRaise=\"true\"] { border: 1px solid transparent; border-radius: 4px; padding: 2px; }"
        "QToolButton[autoRaise=\"true\"]:hover { background: #DCE7F2; border-color: #8FA9C4; }"
        "QToolButton[autoRaise=\"true\"]:pressed { background: #C3D4E6; border-color: #4A6F95; }"
        "QToolButton[autoRaise=\"true\"]:focus { border-color: #8FA9C4; }"
        "QToolButton[autoRaise=\"true\"]:disabled { color: #8A939E; }"
        "QTreeWidget, QTreeView, QTableView, QPlainTextEdit, QLineEdit, QComboBox {"
        " border: 1px solid #B8C2CD; }"
        "QToolTip { border: 1px solid #B8C2CD; padding: 2px; }");
}

void Skin::apply(QApplication& app)
{
    // Fusion draws the same on every platform, so the palette is all that decides the colours.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    app.setPalette(palette());
    app.setStyleSheet(styleSheet());
}

QFont Skin::font(int pointSize, bool bold, bool condensed)
{
    QFont font(QStringLiteral("DejaVu Sans"), pointSize);
    font.setStyleHint(QFont::SansSerif);
    if (condensed)
        font.setStretch(87);
    font.setBold(bold);
    return font;
}

void Skin::makeFixedWindow(QWidget* window, const QString& title, const QSize& size)
{
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    window->setWindowTitle(title);
    window->setFixedSize(size);
}

void Skin::bringForward(QWidget* window)
{
    if (!window)
        return;
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}
