// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/HeaderStrip.h"

#include <QLabel>
#include <QMouseEvent>

HeaderStrip::HeaderStrip(const QString& caption, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("HeaderStrip"));
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Plain);
    setCaption(caption);
}

HeaderStrip::HeaderStrip(const QList<Column>& columns, QWidget* parent)
    : HeaderStrip(QString(), parent)
{
    setColumns(columns);
}

void HeaderStrip::setCaption(const QString& caption)
{
    setColumns({ Column { caption, 0 } });
}

void HeaderStrip::setColumns(const QList<Column>& columns)
{
    clearCells();
    m_columns = columns;
    for (const Column& column : columns) {
        auto* cell = new QLabel(column.caption, this);
        cell->setObjectName(QStringLiteral("HeaderStripCell"));
        cell->setTextFormat(Qt::PlainText);
        cell->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // Clicks are the strip's, which tells which column they fell on.
        cell->setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont bold = cell->font();
        bold.setBold(true);
        cell->setFont(bold);
        cell->show();
        m_cells.append(cell);
    }
    layoutCells();
}

QStringList HeaderStrip::captions() const
{
    QStringList result;
    for (const Column& column : m_columns)
        result.append(column.caption);
    return result;
}

QList<int> HeaderStrip::columnWidths() const
{
    QList<int> result;
    for (const Column& column : m_columns)
        result.append(column.width);
    return result;
}

void HeaderStrip::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    layoutCells();
}

void HeaderStrip::clearCells()
{
    qDeleteAll(m_cells);
    m_cells.clear();
}

void HeaderStrip::layoutCells()
{
    const QRect area = contentsRect();
    // A small indent keeps the text off the cell borders, as in a grid's fixed row.
    constexpr int kIndent = 3;
    int x = area.left();
    for (int i = 0; i < m_cells.size(); ++i) {
        const bool last = i == m_cells.size() - 1;
        const int width = last ? qMax(0, area.right() + 1 - x) : m_columns.at(i).width;
        m_cells.at(i)->setGeometry(x + kIndent, area.top(), qMax(0, width - kIndent), area.height());
        x += width;
    }
}

int HeaderStrip::columnAt(const QPoint& point) const
{
    for (int i = 0; i < m_cells.size(); ++i) {
        // A cell's label starts past its indent; the column takes the whole cell.
        const QRect cell = m_cells.at(i)->geometry().adjusted(-3, 0, 0, 0);
        if (point.x() >= cell.left() && point.x() <= cell.right())
            return i;
    }
    return -1;
}

void HeaderStrip::mousePressEvent(QMouseEvent* event)
{
    // Taken, so the release comes here too.
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        QFrame::mousePressEvent(event);
}

void HeaderStrip::mouseReleaseEvent(QMouseEvent* event)
{
    QFrame::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const int column = columnAt(event->position().toPoint());
    if (column >= 0)
        emit columnClicked(column);
}
