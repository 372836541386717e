// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The console's stations as a table: one row a station as last loaded, in the register's order, with the
// presence of its agent. Only the rows whose presence changed are signalled (one cell each), so a storm
// of ten thousand agents connecting costs one small update a station and never a relayout; a reload
// resets the model. Which picture shows a presence is the view's business: the model gives its state.

#include "core/Station.h"
#include "service/StationState.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <QVector>

class ConsoleService;
class OncePerTurn;

class StationModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // Column 0 holds only the presence; the others the station's texts.
    enum Column { ColIcon = 0, ColNome = 1, ColHost = 2, ColIp = 3, ColMac = 4, ColumnCount = 5 };
    // A row's presence. The values are the indexes of the list's pictures (monitor-N).
    // NoAgent also stands for a station that gave no answer to a probe, or was not probed yet.
    enum Presence { Connected = 1, NoAgent = 4, Elsewhere = 5, OnWithoutAgent = 6 };
    // Column 0: the presence (an int of Presence); every column: the station's COD.
    static constexpr int PresenceRole = Qt::UserRole;
    static constexpr int CodRole = Qt::UserRole + 1;

    // Follows the service's agent directory, the other consoles' presence, the probes' findings and the
    // MACs the register stores; the tooltip of a row says since when it is in its state; the rows themselves
    // change only at reload().
    explicit StationModel(ConsoleService* service, QObject* parent = nullptr);

    // The stations the service loaded last, every one without an agent until the directory says
    // otherwise: the model resets.
    void reload();
    // Stops following the service (its rows stay): for a window on its way out, whose service still
    // drops its agents as it goes.
    void detach();
    // Shows every row's agent as the directory knows it now: after a reload whose agents the service
    // had already tied (a change made elsewhere keeps them connected).
    void showAllPresence();

    int rowOf(int cod) const { return m_rowOf.value(cod, -1); }
    const Station& stationAt(int row) const { return m_stations.at(row); }
    Presence presenceAt(int row) const { return Presence(m_presence.at(row)); }
    const QVector<Station>& stations() const { return m_stations; }
    // The rows whose station has an agent, here or at another console.
    int withAgentCount() const { return m_withAgent; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // A row's tooltip (Qt::ToolTipRole, every column): its fields in full and its agent's state.
    QString toolTipOf(int row) const;
    static QString stateText(const StationState& state);

private:
    Presence presenceOf(int cod) const;
    void showPresence(int cod);
    void showPresenceAt(int row);
    void setElsewhere(const QSet<int>& cods);
    void setMac(int cod, const QString& mac);

    ConsoleService* m_service;
    QVector<Station> m_stations;
    QVector<quint8> m_presence;
    int m_withAgent = 0;
    QHash<int, int> m_rowOf;
    // Stations whose agent moved to or from another console since the rows last showed it: a burst of
    // the other consoles' notifications is shown once, at the end of the turn.
    QSet<int> m_elsewhereShown;
    QSet<int> m_elsewhereChanged;
    // The rows showing "on without agent", which a probe's later finding may change.
    QSet<int> m_onWithout;
    OncePerTurn* m_showElsewhere;
};
