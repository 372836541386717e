// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Histórico da estação": the station's last events of the audit log, newest first, read only. What the
// console still holds unwritten is written first, so the window shows the operator's last action too.

#include "core/Station.h"

#include <QDialog>

class AuditWriter;
class QTableWidget;

class TfrmHistorico : public QDialog
{
    Q_OBJECT
public:
    // How many of the station's newest events the window shows.
    static constexpr int kShown = 200;

    TfrmHistorico(const Station& station, AuditWriter* writer, QWidget* parent = nullptr);

    QTableWidget* table() const { return m_table; }
    // Reads the events again; a register that cannot be read says so in the window.
    void reload();

private:
    Station m_station;
    AuditWriter* m_writer;
    QTableWidget* m_table;
};
