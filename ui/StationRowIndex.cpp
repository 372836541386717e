#include "ui/StationRowIndex.h"

#include <QAbstractItemModel>
#include <QTreeWidget>
#include <QTreeWidgetItem>

StationRowIndex::StationRowIndex(QTreeWidget* list, int ipColumn, int hostColumn, QObject* parent)
    : QObject(parent)
    , m_list(list)
    , m_ipColumn(ipColumn)
    , m_hostColumn(hostColumn)
{
    // Any change of which rows there are, of their order or of their Ip and Host texts makes
    // the index stale; it is rebuilt at the next look-up, so a reload costs one pass over the
    // rows however many agents then connect. Icon changes touch neither text.
    QAbstractItemModel* model = m_list->model();
    connect(model, &QAbstractItemModel::modelReset, this, &StationRowIndex::invalidate);
    connect(model, &QAbstractItemModel::layoutChanged, this, &StationRowIndex::invalidate);
    connect(model, &QAbstractItemModel::rowsInserted, this, &StationRowIndex::invalidate);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &StationRowIndex::invalidate);
    connect(model, &QAbstractItemModel::rowsMoved, this, &StationRowIndex::invalidate);
    connect(model, &QAbstractItemModel::columnsInserted, this, &StationRowIndex::invalidate);
    connect(model, &QAbstractItemModel::columnsRemoved, this, &StationRowIndex::invalidate);
    connect(model, &QAbstractItemModel::columnsMoved, this, &StationRowIndex::invalidate);
    connect(model, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
            const int first = topLeft.column();
            const int last = bottomRight.column();
            if ((m_ipColumn >= first && m_ipColumn <= last)
                || (m_hostColumn >= first && m_hostColumn <= last))
                invalidate();
        });
}

QString StationRowIndex::hostKey(const QString& text)
{
    QString upper = text;
    for (QChar& c : upper) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - ('a' - 'A'));
    }
    return upper;
}

void StationRowIndex::rebuildIfStale()
{
    if (!m_stale)
        return;
    m_byIp.clear();
    m_byHost.clear();
    const int n = m_list->topLevelItemCount();
    m_byIp.reserve(n);
    m_byHost.reserve(n);
    // From the last row up, so that of several rows with one text the first one stays.
    for (int i = n - 1; i >= 0; --i) {
        const QTreeWidgetItem* row = m_list->topLevelItem(i);
        m_byIp.insert(row->text(m_ipColumn), i);
        m_byHost.insert(hostKey(row->text(m_hostColumn)), i);
    }
    m_stale = false;
}

QTreeWidgetItem* StationRowIndex::firstByIp(const QString& address)
{
    rebuildIfStale();
    const auto found = m_byIp.constFind(address);
    return found == m_byIp.cend() ? nullptr : m_list->topLevelItem(*found);
}

QTreeWidgetItem* StationRowIndex::firstByHost(const QString& name)
{
    rebuildIfStale();
    const auto found = m_byHost.constFind(hostKey(name));
    return found == m_byHost.cend() ? nullptr : m_list->topLevelItem(*found);
}
