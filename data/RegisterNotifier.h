// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Hears the server's notifications about the shared register: changed tables, posted and answered commands.

#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QString>

class QTimer;

class RegisterNotifier : public QObject
{
    Q_OBJECT

public:
    explicit RegisterNotifier(QObject* parent = nullptr);

    // Listens on the connection's server (nothing to do on a SQLite file: false). A connection opened
    // anew has a driver of its own, so attach again after every reopen. False with error() when the
    // server refuses.
    bool attach(const QSqlDatabase& db);
    bool isAttached() const { return m_driver != nullptr; }
    QString error() const { return m_error; }

signals:
    // A statement changed table (estacoes, config, presencas); byThisConnection when it was
    // the attached connection's own.
    void registerChanged(const QString& table, bool byThisConnection);
    // Presence at other consoles changed: at most once per turn of the event loop, however many
    // notifications came in it, with every station they named (all: at least one named none,
    // so the whole presence is to be read again). Never for this connection's own statements.
    void presenceChanged(const QSet<int>& cods, bool all);
    // A command was posted for console, or one that console asked for was answered.
    void commandPosted(const QString& console);
    void commandAnswered(const QString& console);

private:
    void onNotification(const QString& name, QSqlDriver::NotificationSource source, const QVariant& payload);

    void emitPresence();

    QSqlDriver* m_driver = nullptr;
    QTimer* m_presenceTimer;
    QSet<int> m_presenceCods;
    bool m_presenceAll = false;
    QString m_error;
};
