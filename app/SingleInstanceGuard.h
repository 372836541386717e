// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One running copy per user id on the machine (whatever the display or login session): a lock file
// held for the whole run, and a local socket over which a later copy asks the first to come
// forward, both in a folder only this user owns.

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QLocalServer;
class QLockFile;

class SingleInstanceGuard : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* kPrefix = "kelvarin-one-";
    // How long a later copy waits for the running one to answer before it says it could not.
    static constexpr int kContactTimeoutMs = 5000;
    // A connection that has not sent its request by then is dropped.
    static constexpr int kRequestTimeoutMs = 2000;

    enum class Outcome {
        First, // this copy runs: it holds the lock and answers later copies
        Answered, // another copy runs and has answered; this one ends with status 0
        Refused, // neither: refusal() says why, for the operator
    };

    // The guard's name for an application title: prefix, title and the user's id, so copies
    // started under other executable names, or by other users, do not see each other.
    static QString nameFor(const QString& title);
    // nameFor(KelvarinApplication::title()).
    static QString defaultName();
    // The folders tried, in order, for the lock and the socket: kelvarin/ in the session's
    // runtime folder (when it is this user's own and private), kelvarin-<uid> in the temp
    // folder, then kelvarin-<host> in the user's cache folder. A folder is used only when this
    // user owns it and nobody else can enter it; one made here is made so.
    static QStringList candidateFolders();

    explicit SingleInstanceGuard(const QString& name = defaultName(), QObject* parent = nullptr);
    ~SingleInstanceGuard() override;

    Outcome acquire();
    // acquire() == First.
    bool tryAcquire() { return acquire() == Outcome::First; }

    bool isFirst() const { return m_first; }
    QString name() const { return m_name; }
    // Why this copy neither runs nor was answered, in the operator's words; empty otherwise.
    QString refusal() const { return m_refusal; }
    // The process of the copy that runs, as its lock file names it, once acquire() found one; 0
    // otherwise.
    qint64 runningPid() const { return m_runningPid; }
    // The folder in use: the one acquire() chose, or before that the first one it would use.
    QString folder() const;
    QString lockFilePath() const;
    QString serverName() const;

signals:
    // A later copy asked this one to bring its main window forward.
    void activationRequested();

private:
    struct Place;
    QList<Place> places() const;
    bool listen();
    Outcome contact(const QString& folder);
    bool askFirstCopy(const QString& folder);
    void onNewConnection();
    QString lockPathIn(const QString& folder) const;
    QString serverPathIn(const QString& folder) const;

    QString m_name;
    QString m_folder;
    QString m_refusal;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    bool m_first = false;
    qint64 m_runningPid = 0;
};
