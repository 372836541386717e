// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/StationModel.h"

#include "core/OncePerTurn.h"
#include "data/StationRegister.h"
#include "net/AgentDirectory.h"
#include "service/ConsoleService.h"

#include <utility>

StationModel::StationModel(ConsoleService* service, QObject* parent)
    : QAbstractTableModel(parent)
    , m_service(service)
    , m_showElsewhere(new OncePerTurn(
          [this] {
              for (int cod : std::exchange(m_elsewhereChanged, {}))
                  showPresence(cod);
          },
          this))
{
    AgentDirectory* directory = service->agentDirectory();
    connect(directory, &AgentDirectory::presenceChanged, this, [this](int cod, bool) { showPresence(cod); });
    connect(directory, &AgentDirectory::presenceReset, this, &StationModel::showAllPresence);
    connect(service, &ConsoleService::elsewhereChanged, this, &StationModel::setElsewhere);
    // A probe's finding; the agents' own changes come through the directory as before.
    connect(service, &ConsoleService::stationStateChanged, this, [this](int cod, const StationState& state) {
        if (state.kind == StationState::Kind::OnWithoutAgent || m_onWithout.contains(cod))
            showPresence(cod);
    });
    connect(service->stationRegister(), &StationRegister::macStored, this, &StationModel::setMac);
}

void StationModel::reload()
{
    beginResetModel();
    // Shared with the service's own list until one of them changes a MAC.
    m_stations = m_service->stations();
    m_presence.fill(NoAgent, m_stations.size());
    m_withAgent = 0;
    m_onWithout.clear();
    m_rowOf.clear();
    m_rowOf.reserve(m_stations.size());
    for (int row = 0; row < m_stations.size(); ++row)
        m_rowOf.insert(m_stations.at(row).cod, row);
    endResetModel();
}

void StationModel::detach()
{
    disconnect(m_service->agentDirectory(), nullptr, this, nullptr);
    disconnect(m_service->stationRegister(), nullptr, this, nullptr);
    disconnect(m_service, nullptr, this, nullptr);
}

int StationModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_stations.size());
}

int StationModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant StationModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_stations.size())
        return {};
    const Station& station = m_stations.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case ColNome:
            return station.nome;
        case ColHost:
            return station.host;
        case ColIp:
            return station.ip;
        case ColMac:
            return station.macAdress;
        default:
            return {};
        }
    case PresenceRole:
        if (index.column() == ColIcon)
            return int(m_presence.at(index.row()));
        return {};
    case CodRole:
        return station.cod;
    case Qt::ToolTipRole:
        return toolTipOf(index.row());
    default:
        return {};
    }
}

QString StationModel::stateText(const StationState& state)
{
    QString text;
    switch (state.kind) {
    case StationState::Kind::AgentHere:
        text = QStringLiteral("conectado a este console");
        break;
    case StationState::Kind::AgentElsewhere:
        text = QStringLiteral("conectado a outro console");
        break;
    case StationState::Kind::OnWithoutAgent:
        text = QStringLiteral("ligada, sem agente");
        break;
    case StationState::Kind::NoAnswer:
        text = QStringLiteral("não responde");
        break;
    case StationState::Kind::Unknown:
        text = QStringLiteral("sem agente conectado");
        break;
    }
    if (state.sinceUtc.isValid())
        text += QStringLiteral(" desde %1")
                    .arg(state.sinceUtc.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
    return text;
}

QString StationModel::toolTipOf(int row) const
{
    // Every field in full, whatever the column widths cut, and what is known of its agent.
    const Station& station = m_stations.at(row);
    StationState state = m_service->stationState(station.cod);
    // The row's own presence is what the list shows; the service may not know of another console's agent.
    if (state.kind == StationState::Kind::Unknown && m_presence.at(row) == Elsewhere)
        state.kind = StationState::Kind::AgentElsewhere;
    QString text = QStringLiteral("Nome: %1\nHost: %2\nIP: %3\nMac Adress: %4")
                       .arg(station.nome, station.host, station.ip, station.macAdress);
    if (!station.sala.isEmpty())
        text += QStringLiteral("\nSala: %1").arg(station.sala);
    return text + QStringLiteral("\nAgente: %1").arg(stateText(state));
}

QVariant StationModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case ColNome:
        return QStringLiteral("Nome");
    case ColHost:
        return QStringLiteral("Host");
    case ColIp:
        return QStringLiteral("Ip");
    case ColMac:
        return QStringLiteral("Mac Adress");
    default:
        return QString();
    }
}

StationModel::Presence StationModel::presenceOf(int cod) const
{
    if (m_service->isPresent(cod))
        return Connected;
    if (m_elsewhereShown.contains(cod))
        return Elsewhere;
    return m_service->stationState(cod).kind == StationState::Kind::OnWithoutAgent ? OnWithoutAgent : NoAgent;
}

void StationModel::showPresence(int cod)
{
    const int row = rowOf(cod);
    if (row >= 0)
        showPresenceAt(row);
}

void StationModel::showPresenceAt(int row)
{
    const Presence presence = presenceOf(m_stations.at(row).cod);
    if (m_presence.at(row) == presence)
        return;
    // Kept as the rows change, so counting them never walks ten thousand rows at every agent.
    if (m_presence.at(row) == NoAgent)
        ++m_withAgent;
    else if (presence == NoAgent)
        --m_withAgent;
    m_presence[row] = presence;
    if (presence == OnWithoutAgent)
        m_onWithout.insert(m_stations.at(row).cod);
    else
        m_onWithout.remove(m_stations.at(row).cod);
    const QModelIndex cell = index(row, ColIcon);
    emit dataChanged(cell, cell, { PresenceRole });
}

void StationModel::showAllPresence()
{
    // Only the rows whose presence changes are signalled: after a reload every row already shows "no
    // agent", and signalling them all would have the view look at the whole list again.
    for (int row = 0; row < m_stations.size(); ++row)
        showPresenceAt(row);
}

void StationModel::setElsewhere(const QSet<int>& cods)
{
    // Only the stations that moved are looked at, at the end of the turn.
    for (int cod : cods) {
        if (!m_elsewhereShown.contains(cod))
            m_elsewhereChanged.insert(cod);
    }
    for (int cod : std::as_const(m_elsewhereShown)) {
        if (!cods.contains(cod))
            m_elsewhereChanged.insert(cod);
    }
    m_elsewhereShown = cods;
    if (!m_elsewhereChanged.isEmpty())
        m_showElsewhere->request();
}

void StationModel::setMac(int cod, const QString& mac)
{
    // Only the row's address changed: the rows, the selection and the agents stay as they are.
    const int row = rowOf(cod);
    if (row < 0)
        return;
    m_stations[row].macAdress = mac;
    const QModelIndex cell = index(row, ColMac);
    emit dataChanged(cell, cell, { Qt::DisplayRole });
}
