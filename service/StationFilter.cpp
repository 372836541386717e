// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/StationFilter.h"

#include "core/SearchText.h"
#include "service/StationModel.h"

namespace {

// Between the fields of a row's key: no typed text holds it, so a search never matches across two fields.
constexpr QChar kFieldBreak(0x1F);

QString withColons(const QString& mac)
{
    if (mac.size() != 12)
        return QString();
    QString text;
    text.reserve(17);
    for (int i = 0; i < 12; i += 2) {
        if (i > 0)
            text += QLatin1Char(':');
        text += mac.at(i);
        text += mac.at(i + 1);
    }
    return text;
}

// An address sorts by its four numbers: each one padded to three digits. Anything else sorts as written,
// after the addresses.
QString ipSortKey(const QString& ip)
{
    QString key(12, QLatin1Char('0'));
    int part = 0;
    int number = 0;
    int digits = 0;
    const auto put = [&]() {
        if (digits == 0 || digits > 3 || number > 255 || part > 3)
            return false;
        for (int i = 2; i >= 0; --i, number /= 10)
            key[part * 3 + i] = QLatin1Char(char('0' + number % 10));
        ++part;
        number = 0;
        digits = 0;
        return true;
    };
    for (const QChar c : ip) {
        if (c == QLatin1Char('.')) {
            if (!put())
                return QStringLiteral("~") + ip;
        } else if (c.isDigit() && c.unicode() < 0x80) {
            number = number * 10 + (c.unicode() - '0');
            ++digits;
        } else {
            return QStringLiteral("~") + ip;
        }
    }
    if (!put() || part != 4)
        return QStringLiteral("~") + ip;
    return key;
}

} // namespace

StationFilter::StationFilter(QObject* parent)
    : QSortFilterProxyModel(parent)
{
    setObjectName(QStringLiteral("stationProxy"));
}

QString StationFilter::folded(const QString& text)
{
    return SearchText::folded(text);
}

void StationFilter::setSourceModel(QAbstractItemModel* source)
{
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    // Marked before the proxy hears of the reset, so the filtering it then does reads the new rows.
    m_stale = true;
    m_sortStale = true;
    if (source) {
        connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
            m_stale = true;
            m_sortStale = true;
        });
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
                m_sortStale = true;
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
    for (int row = 0; row < rows; ++row)
        foldRow(row);
    m_stale = false;
}

void StationFilter::sortKeysAll() const
{
    // Made only once the list is sorted: a search alone never pays for them.
    const auto* model = qobject_cast<const StationModel*>(sourceModel());
    const int rows = model ? model->rowCount() : 0;
    for (QVector<QString>& keys : m_sortKeys)
        keys.resize(rows);
    for (int row = 0; row < rows; ++row) {
        const Station& station = model->stationAt(row);
        m_sortKeys[0][row] = folded(station.nome);
        m_sortKeys[1][row] = folded(station.host);
        m_sortKeys[2][row] = ipSortKey(station.ip);
        m_sortKeys[3][row] = folded(station.macAdress);
    }
    m_sortStale = false;
}

void StationFilter::foldRow(int row) const
{
    const auto* model = qobject_cast<const StationModel*>(sourceModel());
    if (!model || row >= m_keys.size())
        return;
    const Station& station = model->stationAt(row);
    m_rooms[row] = folded(station.sala);
    const QString mac = folded(station.macAdress);
    QString& key = m_keys[row];
    key.clear();
    key.reserve(station.nome.size() + station.host.size() + station.ip.size() + 2 * mac.size()
        + m_rooms[row].size() + 11);
    key += folded(station.nome);
    key += kFieldBreak;
    key += folded(station.host);
    key += kFieldBreak;
    key += station.ip;
    key += kFieldBreak;
    key += mac;
    key += kFieldBreak;
    key += withColons(mac);
    key += kFieldBreak;
    key += m_rooms[row];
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
    if (m_sortStale)
        sortKeysAll();
    const int column = left.column() - StationModel::ColNome;
    if (column < 0 || column >= kSortedColumns || left.row() >= m_sortKeys[column].size()
        || right.row() >= m_sortKeys[column].size())
        return left.row() < right.row();
    const int order = QString::compare(m_sortKeys[column].at(left.row()), m_sortKeys[column].at(right.row()));
    if (order != 0)
        return order < 0;
    return left.row() < right.row();
}
