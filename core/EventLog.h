// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The console's event log: keeps the newest time-stamped lines and hands them to whatever shows them.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

class EventLog : public QObject
{
    Q_OBJECT
public:
    // A console runs for months: only this many of the newest lines are kept.
    static constexpr int kLinesKept = 10000;

    using QObject::QObject;

    // The stamp of every log line: "dd/MM/yyyy - HH:mm:ss" in local time.
    static QString stamp(const QDateTime& when);
    // The same, now.
    static QString stamp();

    void append(const QString& line);
    // Emits linesAppended now with the lines waiting for it, if any.
    void flush();
    // The kept lines, oldest first.
    const QStringList& lines() const { return m_lines; }

signals:
    void lineAppended(const QString& line);
    // The lines appended since the last time, in their order, once per turn of the event loop:
    // what shows them lays them out once for a whole storm of connects, not once a line.
    void linesAppended(const QStringList& lines);

private:
    QStringList m_lines;
    QStringList m_batch;
    bool m_flushPosted = false;
};
