// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TfrmHistorico.h"

#include "core/CoreError.h"
#include "data/AuditLog.h"
#include "data/AuditWriter.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

TfrmHistorico::TfrmHistorico(const Station& station, AuditWriter* writer, QWidget* parent)
    : QDialog(parent)
    , m_station(station)
    , m_writer(writer)
    , m_table(new QTableWidget(this))
{
    setObjectName(QStringLiteral("frmHistorico"));
    setWindowTitle(QStringLiteral("Histórico da estação %1").arg(station.nome));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(760, 360);
    m_table->setObjectName(QStringLiteral("gridHistorico"));
    m_table->setColumnCount(7);
    m_table->setHorizontalHeaderLabels({ QStringLiteral("Quando"), QStringLiteral("Ação"),
        QStringLiteral("Resultado"), QStringLiteral("Usuário"), QStringLiteral("Console"),
        QStringLiteral("Origem"), QStringLiteral("Detalhe") });
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    reload();
}

void TfrmHistorico::reload()
{
    if (m_writer)
        m_writer->flush();
    QList<AuditEvent> events;
    QString failure;
    try {
        AuditLog::Filter filter;
        filter.stationCod = m_station.cod;
        filter.newest = kShown;
        events = AuditLog().read(filter);
    } catch (const CoreError& error) {
        failure = error.text();
    }
    m_table->setRowCount(0);
    if (!failure.isEmpty()) {
        m_table->setRowCount(1);
        m_table->setItem(
            0, 6, new QTableWidgetItem(QStringLiteral("Não foi possível ler o histórico: ") + failure));
        return;
    }
    m_table->setRowCount(int(events.size()));
    // Newest first: the last thing done is the one looked for.
    for (int row = 0; row < events.size(); ++row) {
        const AuditEvent& event = events.at(events.size() - 1 - row);
        const QStringList cells { event.whenUtc.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
            event.action, event.outcome, event.origin.user, event.console,
            AuditLog::originText(event.origin.kind), event.detail };
        for (int column = 0; column < cells.size(); ++column)
            m_table->setItem(row, column, new QTableWidgetItem(cells.at(column)));
    }
    m_table->resizeColumnsToContents();
}
