#pragma once
// The console's event log: appends time-stamped lines, keeps the newest ones and emits each to whatever shows
// it.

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
    static QString stamp(const QDateTime& when = QDateTime::currentDateTime());

    void append(const QString& line);
    // The kept lines, oldest first.
    const QStringList& lines() const { return m_lines; }

signals:
    void lineAppended(const QString& line);

private:
    QStringList m_lines;
};
