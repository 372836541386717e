// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the station list shows of the model: the stations of one room or of all, those matching what the
// operator typed in the search box, sorted by any column. The matching ignores letter case and accents,
// so "informatica" finds "Informática"; each row's folded text is made once a reload, so a keystroke over
// ten thousand stations only compares texts already folded.

#include <QSortFilterProxyModel>
#include <QString>
#include <QVector>

class StationFilter : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit StationFilter(QObject* parent = nullptr);

    // The text as the search compares it: accents dropped (the marks of its decomposed form), letter
    // case folded, blanks at its ends dropped.
    static QString folded(const QString& text);

    // Rows whose name, host, IP, MAC (as stored or with ':' between its pairs) or room hold the text;
    // empty shows every row.
    void setSearch(const QString& text);
    QString search() const { return m_search; }
    // Only the stations of that room (letter case and accents aside); empty for every station.
    void setRoom(const QString& sala);
    QString room() const { return m_room; }
    // Whether the search or the room leave rows out.
    bool isFiltering() const { return !m_needle.isEmpty() || !m_roomKey.isEmpty(); }

    void setSourceModel(QAbstractItemModel* source) override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    void foldAll() const;
    void foldRow(int row) const;
    void sortKeysAll() const;

    QString m_search;
    QString m_needle;
    QString m_room;
    QString m_roomKey;
    // Per source row: its searchable texts folded, and its room folded. Made again at a reset of the
    // source, at the first look after it.
    mutable QVector<QString> m_keys;
    mutable QVector<QString> m_rooms;
    // Per text column (name, host, IP, MAC) and source row: what it sorts by.
    static constexpr int kSortedColumns = 4;
    mutable QVector<QString> m_sortKeys[kSortedColumns];
    mutable bool m_stale = true;
    mutable bool m_sortStale = true;
};
