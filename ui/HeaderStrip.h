// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A one-cell strip of bold text, used as a window's title bar or as the column captions above a list.

#include <QFrame>
#include <QList>
#include <QString>
#include <QStringList>

class QLabel;

class HeaderStrip : public QFrame
{
    Q_OBJECT
public:
    struct Column
    {
        QString caption;
        int width;
    };

    explicit HeaderStrip(const QString& caption = QString(), QWidget* parent = nullptr);
    HeaderStrip(const QList<Column>& columns, QWidget* parent = nullptr);

    // One caption over the whole strip.
    void setCaption(const QString& caption);
    // Fixed columns left to right; the last one also takes any width left over.
    void setColumns(const QList<Column>& columns);

    QStringList captions() const;
    QList<int> columnWidths() const;
    // The column under a point of the strip (-1 for none).
    int columnAt(const QPoint& point) const;

signals:
    // A click on a column's caption (left button).
    void columnClicked(int column);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void clearCells();
    void layoutCells();

    QList<Column> m_columns;
    QList<QLabel*> m_cells;
};
