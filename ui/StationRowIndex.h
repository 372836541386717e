#pragma once
// Finds the first station-list row with a given Ip or Host text without walking the list, and follows every
// change of its rows.

#include <QHash>
#include <QObject>
#include <QString>

class QTreeWidget;
class QTreeWidgetItem;

class StationRowIndex : public QObject
{
    Q_OBJECT
public:
    StationRowIndex(QTreeWidget* list, int ipColumn, int hostColumn, QObject* parent = nullptr);

    // The first row in list order whose Ip text equals address exactly, or nullptr.
    QTreeWidgetItem* firstByIp(const QString& address);
    // The first row in list order whose Host text equals name when both have a-z upper-cased
    // (hostKey), or nullptr.
    QTreeWidgetItem* firstByHost(const QString& name);

    // Host names are compared with only a-z folded, so a name never matches by some locale's
    // idea of letter case.
    static QString hostKey(const QString& text);

private:
    void invalidate() { m_stale = true; }
    void rebuildIfStale();

    QTreeWidget* m_list;
    int m_ipColumn;
    int m_hostColumn;
    bool m_stale = true;
    QHash<QString, int> m_byIp;
    QHash<QString, int> m_byHost;
};
