// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shows the event log's lines in the console's text box, keeping only the newest there: the oldest go
// in one cut after each piece, where the box's own limit would take them out one at a time.

#include <QObject>
#include <QStringList>

class EventLog;
class QPlainTextEdit;

class EventLogView : public QObject
{
    Q_OBJECT
public:
    EventLogView(EventLog* log, QPlainTextEdit* memo, QObject* parent = nullptr);

    // Shows at once every line written so far, the turn's own too.
    void showNow();

private:
    void show(const QStringList& lines);

    EventLog* m_log;
    QPlainTextEdit* m_memo;
};
