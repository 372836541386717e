// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SIGTERM and SIGINT turned into a Qt signal, so a program asked to end (systemd, kill, Ctrl+C) ends as
// when its window is closed: its event loop returns and every destructor runs, instead of the process
// dying where it stood.

#include <QObject>

class QSocketNotifier;

class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    // Takes both signals over for as long as it lives; one object at a time.
    explicit TerminationSignals(QObject* parent = nullptr);
    // Gives them back to their default action.
    ~TerminationSignals() override;

signals:
    void received(int signalNumber);

private:
    QSocketNotifier* m_notifier = nullptr;
};
