#pragma once
// One running copy per user session: a lock file held for the whole run, and a local socket over which a
// later copy asks the first to come forward.

#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QLockFile;

class SingleInstanceGuard : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* kPrefix = "kelvarin-one-";
    // How long a later copy tries to reach the first one before it gives up and ends anyway.
    static constexpr int kContactTimeoutMs = 2000;

    // The guard's name for an application title: prefix, title and the user's id, so copies
    // started under other executable names, or by other users, do not see each other.
    static QString nameFor(const QString& title);
    // nameFor(KelvarinApplication::title()).
    static QString defaultName();
    // The folder of the lock file: the per-user runtime folder, or the temp folder.
    static QString lockFolder();

    explicit SingleInstanceGuard(const QString& name = defaultName(), QObject* parent = nullptr);
    ~SingleInstanceGuard() override;

    // True: this is the first copy; it now holds the lock and answers later copies.
    // False: another copy runs; it has been asked to bring its main window forward.
    bool tryAcquire();

    bool isFirst() const { return m_first; }
    QString name() const { return m_name; }
    QString lockFilePath() const;
    QString serverName() const;

signals:
    // A later copy asked this one to bring its main window forward.
    void activationRequested();

private:
    void listen();
    void askFirstCopy() const;
    void onNewConnection();

    QString m_name;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    bool m_first = false;
};
