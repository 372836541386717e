// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/StationFilter.h"

#include "service/StationModel.h"

#include <QStringList>

namespace {

// Between the fields of a row's key: no typed text holds it, so a search never matches across two fields.
constexpr QChar kFieldBreak(0x1F);

QString withColons(const QString& mac)
{
    if (mac.size() != 12)
        return QString();
    QString text;
    for (int i = 0; i < 12; i += 2) {
        if (i > 0)
            text += QLatin1Char(':');
        text += mac.mid(i, 2);
    }
    return text;
}

// An address sorts by its four numbers: each one padded to three digits. Anything else sorts as written,
// after the addresses.
QString ipSortKey(const QString& ip)
{
    const QStringList parts = ip.trimmed().split(QLatin1Char('.'));
    QString key;
    bool ok = parts.size() == 4;
    for (int i = 0; ok && i < 4; ++i) {
        const int number = parts.at(i).toInt(&ok);
        ok = ok && number >= 0 && number <= 255;
        key += QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0'));
    }
    return ok ? key : QStringLiteral("~") + ip;
}

} // namespace

StationFilter::StationFilter(QObject* parent)
    : QSortFilterProxyModel(parent)
{
    setObjectName(QStringLiteral("stationProxy"));
}

QString StationFilter::folded(const QString& text)
{
    const QString decomposed = text.trimmed().normalized(QString::NormalizationForm_D);
    QString bare;
    bare.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            bare += c;
    }
    return bare.toCaseFolded();
}

void StationFilter::setSourceModel(QAbstractItemModel* source)
{
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    // Marked before the proxy hears of the reset, so the filtering it then does reads the new rows.
    m_stale = true;
    if (source) {
        connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_stale = true; });
        connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] { m_stale = true; });
        connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this] { m_stale = true; });
    }
    QSortFilterProxyModel::setSourceModel(source);
    if (source) {
        // A MAC stored for a station changes what it is found by; only then are its texts folded again.
        connect(source, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                if (bottomRight.column() < StationModel::ColNome || m_stale)
                    return;
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                    foldRow(row);
                if (isFiltering())
                    invalidateRowsFilter();
            });
    }
}

void StationFilter::foldAll() const
{
    const int rows = sourceModel() ? sourceModel()->rowCount() : 0;
    m_keys.resize(rows);
    m_rooms.resize(rows);
    for (QVector<QString>& keys : m_sortKeys)
        keys.resize(rows);
    for (int row = 0; row < rows; ++row)
        foldRow(row);
    m_stale = false;
}

void StationFilter::foldRow(int row) const
{
    const auto* model = qobject_cast<const StationModel*>(sourceModel());
    if (!model || row >= m_keys.size())
        return;
    const Station& station = model->stationAt(row);
    m_rooms[row] = folded(station.sala);
    m_sortKeys[0][row] = folded(station.nome);
    m_sortKeys[1][row] = folded(station.host);
    m_sortKeys[2][row] = ipSortKey(station.ip);
    m_sortKeys[3][row] = folded(station.macAdress);
    m_keys[row] = folded(station.nome) + kFieldBreak + folded(station.host) + kFieldBreak + station.ip
        + kFieldBreak + folded(station.macAdress) + kFieldBreak + folded(withColons(station.macAdress))
        + kFieldBreak + m_rooms[row];
}

void StationFilter::setSearch(const QString& text)
{
    const QString needle = folded(text);
    m_search = text;
    if (needle == m_needle)
        return;
    m_needle = needle;
    invalidateRowsFilter();
}

void StationFilter::setRoom(const QString& sala)
{
    const QString key = folded(sala);
    m_room = sala;
    if (key == m_roomKey)
        return;
    m_roomKey = key;
    invalidateRowsFilter();
}

bool StationFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (sourceParent.isValid() || !isFiltering())
        return true;
    if (m_stale)
        foldAll();
    if (sourceRow >= m_keys.size())
        return true;
    if (!m_roomKey.isEmpty() && m_rooms.at(sourceRow) != m_roomKey)
        return false;
    return m_needle.isEmpty() || m_keys.at(sourceRow).contains(m_needle);
}

bool StationFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    // The presence column sorts by presence (connected first); the others by their text with accents and
    // letter case aside, an IP by its numbers; a tie keeps the register's order.
    if (left.column() == StationModel::ColIcon) {
        const int a = left.data(StationModel::PresenceRole).toInt();
        const int b = right.data(StationModel::PresenceRole).toInt();
        if (a != b)
            return a < b;
        return left.row() < right.row();
    }
    if (m_stale)
        foldAll();
    const int column = left.column() - StationModel::ColNome;
    if (column < 0 || column >= kSortedColumns || left.row() >= m_sortKeys[column].size()
        || right.row() >= m_sortKeys[column].size())
        return left.row() < right.row();
    const int order = QString::compare(m_sortKeys[column].at(left.row()), m_sortKeys[column].at(right.row()));
    if (order != 0)
        return order < 0;
    return left.row() < right.row();
}
