#pragma once
// The console's event log: appends time-stamped lines and emits them to whatever shows them.

#include <QDateTime>
#include <QObject>
#include <QString>

class EventLog : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The stamp of every log line: "dd/MM/yyyy - HH:mm:ss" in local time.
    static QString stamp(const QDateTime& when = QDateTime::currentDateTime());

    void append(const QString& line);

signals:
    void lineAppended(const QString& line);
};
