// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The outcomes of a command on many stations: one line a station (station, result) under a line that
// sums them up, in a window that scrolls and never grows past the screen it opens on.

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>

class QLabel;
class QTableWidget;

class ResultsWindow : public QDialog
{
    Q_OBJECT
public:
    // (station, result) in the order given.
    using Lines = QList<QPair<QString, QString>>;

    ResultsWindow(
        const QString& caption, const QString& summary, const Lines& lines, QWidget* parent = nullptr);

    QString summary() const;
    Lines lines() const;
    QTableWidget* table() const { return m_table; }

private:
    QLabel* m_summary = nullptr;
    QTableWidget* m_table = nullptr;
};
