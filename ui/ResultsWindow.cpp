// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ResultsWindow.h"

#include "ui/Skin.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

ResultsWindow::ResultsWindow(
    const QString& caption, const QString& summary, const Lines& lines, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmResultados"));
    setWindowTitle(caption);
    setFont(Skin::font(8));
    auto* layout = new QVBoxLayout(this);
    m_summary = new QLabel(summary, this);
    m_summary->setObjectName(QStringLiteral("lbResumo"));
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);
    layout->addWidget(m_summary);

    m_table = new QTableWidget(int(lines.size()), 2, this);
    m_table->setObjectName(QStringLiteral("tbResultados"));
    m_table->setHorizontalHeaderLabels({ QStringLiteral("Estação"), QStringLiteral("Resultado") });
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setWordWrap(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < lines.size(); ++row) {
        m_table->setItem(row, 0, new QTableWidgetItem(lines.at(row).first));
        m_table->setItem(row, 1, new QTableWidgetItem(lines.at(row).second));
    }
    m_table->resizeColumnToContents(0);
    layout->addWidget(m_table, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);

    // As tall as the lines need, up to two thirds of the screen: past that the table scrolls, and the
    // OK button stays in sight at any scale.
    QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    const int wanted = m_table->verticalHeader()->defaultSectionSize() * int(lines.size() + 1)
        + m_summary->sizeHint().height() + buttons->sizeHint().height() + 48;
    const QSize size(qMin(520, available.width() * 9 / 10), qMin(wanted, available.height() * 2 / 3));
    resize(size);
    setMaximumSize(available.size());
    move(available.center() - QPoint(size.width() / 2, size.height() / 2));
}

QString ResultsWindow::summary() const
{
    return m_summary->text();
}

ResultsWindow::Lines ResultsWindow::lines() const
{
    Lines result;
    for (int row = 0; row < m_table->rowCount(); ++row)
        result.append({ m_table->item(row, 0)->text(), m_table->item(row, 1)->text() });
    return result;
}
