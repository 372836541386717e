// SPDX-License-Identifier: GPL-3.0-or-later
// The single-instance guard: one running copy per title and user, a later copy ends with 0 and brings the
// first forward, a crashed copy blocks nothing.

#include "app/InstanceRequest.h"
#include "app/SingleInstanceGuard.h"
#include "app/StartUp.h"
#include "ui/KelvarinApplication.h"
#include "ui/Skin.h"

#include "data/Database.h"
#include "support/ConsoleProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <QWidget>
#include <QtTest>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 30000;

// A copy of the console under a file name of its own, so its title, and so its guard, is
// unique to the test; with its own database beside it.
class ConsoleCopy
{
public:
    explicit ConsoleCopy(const QString& fileName, bool withDatabase = true)
    {
        m_path = QDir(m_dir.path()).filePath(fileName);
        m_ok = QFile::copy(QStringLiteral(KELVARIN_BIN_DIR "/kelvarin"), m_path)
            && QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (m_ok && withDatabase) {
            const int status = QProcess::execute(QStringLiteral(KELVARIN_BIN_DIR "/kelvarin-banco"),
                { QStringLiteral("--banco"), QDir(m_dir.path()).filePath(QStringLiteral("Banco")),
                    QStringLiteral("init") });
            m_ok = status == 0;
        }
    }

    bool isValid() const { return m_dir.isValid() && m_ok; }
    QString path() const { return m_path; }

    // Starts the copy on an ephemeral agent port, without a display, in the test's private folders:
    // every copy a test starts is the same user's, and no console of the machine's user is.
    std::unique_ptr<ConsoleProcess> start(const ConsoleProcess& folders) const
    {
        auto process = std::make_unique<ConsoleProcess>(m_path);
        process->shareFoldersWith(folders);
        process->start({ QStringLiteral("--agent-port"), QStringLiteral("0") });
        return process;
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    bool m_ok = false;
};

QString uniqueFileName()
{
    // Capital first, the rest lower case: the file name reads as its own title.
    return QStringLiteral("Kelvaringuard") + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

QString guardNameOf(const QString& fileName)
{
    return SingleInstanceGuard::nameFor(KelvarinApplication::titleFor(fileName));
}

qint64 lockHolder(const QString& lockPath)
{
    QLockFile lock(lockPath);
    qint64 pid = 0;
    QString host;
    QString app;
    return lock.getLockInfo(&pid, &host, &app) ? pid : 0;
}

// Asks the running copy whose guard socket is at socketPath to come forward, as a later copy does,
// but for as long as it takes, again if a busy start-up dropped the request: once it has answered,
// its start-up is over and its event loop runs, so a later copy started now is answered well
// within the few seconds a later copy waits.
bool answersLaterCopies(const QString& socketPath)
{
    QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(int(deadline.remainingTime()))) {
            socket.write(InstanceRequest::kLine, qint64(sizeof InstanceRequest::kLine) - 1);
            QByteArray answer;
            // Whatever ends the wait, the answer read decides.
            static_cast<void>(QTest::qWaitFor(
                [&] {
                    answer += socket.readAll();
                    return answer.contains('\n') || socket.state() == QLocalSocket::UnconnectedState;
                },
                int(deadline.remainingTime())));
            answer += socket.readAll();
            if (answer == InstanceRequest::kAnswer)
                return true;
        }
        QTest::qWait(50);
    }
    return false;
}

void stop(QProcess* process)
{
    if (process && process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(kWaitMs);
    }
}

void stop(ConsoleProcess* console)
{
    stop(&console->process());
}

} // namespace

class TstSingleInstanceGuard : public QObject
{
    Q_OBJECT
private slots:
    void nameJoinsPrefixTitleAndUser();
    void secondGuardOfTheSameNameIsRefused();
    void otherNamesDoNotSeeEachOther();
    void lockIsFreedWhenTheFirstEnds();
    void secondRealCopyEndsWithZero();
    void secondRealCopyRestoresTheFirstWindow();
    void crashedCopyLeavesNoStaleLock();
    void anotherUsersFolderIsNeverTrusted_data();
    void anotherUsersFolderIsNeverTrusted();
    void noPrivateFolderIsRefusedWithAMessage();
    void twoUsersRunACopyEach();
    void laterCopyEndsWithZeroOnlyWhenAnswered();
    void foreignBytesOnTheSocketRaiseNothing_data();
    void foreignBytesOnTheSocketRaiseNothing();

    void init();
    void cleanup();

private:
    // This test's runtime, temporary and cache folders, shared by every copy it starts and, where it
    // plays or looks for a copy itself, by the test process (the other users' tests keep the machine's
    // temporary folder, which those users can reach).
    std::unique_ptr<ConsoleProcess> m_folders;
};

void TstSingleInstanceGuard::init()
{
    m_folders = std::make_unique<ConsoleProcess>();
    QVERIFY(m_folders->isValid());
}

void TstSingleInstanceGuard::cleanup()
{
    m_folders.reset();
}

void TstSingleInstanceGuard::nameJoinsPrefixTitleAndUser()
{
    const QString name = SingleInstanceGuard::nameFor(QStringLiteral("Kelvarin"));
    QVERIFY(name.startsWith(QLatin1String(SingleInstanceGuard::kPrefix) + QStringLiteral("Kelvarin")));
    QVERIFY(name.size() > int(qstrlen(SingleInstanceGuard::kPrefix)) + 8);
    QCOMPARE(SingleInstanceGuard::defaultName(), SingleInstanceGuard::nameFor(KelvarinApplication::title()));
    QVERIFY(SingleInstanceGuard::nameFor(QStringLiteral("Kelvarin"))
        != SingleInstanceGuard::nameFor(QStringLiteral("Outro")));
}

void TstSingleInstanceGuard::secondGuardOfTheSameNameIsRefused()
{
    const QString name = guardNameOf(uniqueFileName());
    SingleInstanceGuard first(name);
    QVERIFY(first.tryAcquire());
    QVERIFY(first.isFirst());
    QSignalSpy asked(&first, &SingleInstanceGuard::activationRequested);

    SingleInstanceGuard second(name);
    QVERIFY(!second.tryAcquire());
    QVERIFY(!second.isFirst());
    QVERIFY(asked.wait(kWaitMs) || asked.size() > 0);
    QCOMPARE(lockHolder(first.lockFilePath()), QCoreApplication::applicationPid());
}

void TstSingleInstanceGuard::otherNamesDoNotSeeEachOther()
{
    SingleInstanceGuard a(guardNameOf(uniqueFileName()));
    SingleInstanceGuard b(guardNameOf(uniqueFileName()));
    QVERIFY(a.tryAcquire());
    QVERIFY(b.tryAcquire());
    QVERIFY(a.lockFilePath() != b.lockFilePath());
}

void TstSingleInstanceGuard::lockIsFreedWhenTheFirstEnds()
{
    const QString name = guardNameOf(uniqueFileName());
    {
        SingleInstanceGuard first(name);
        QVERIFY(first.tryAcquire());
    }
    SingleInstanceGuard next(name);
    QVERIFY(next.tryAcquire());
}

void TstSingleInstanceGuard::secondRealCopyEndsWithZero()
{
    m_folders->useFoldersInThisProcess();
    const QString fileName = uniqueFileName();
    ConsoleCopy copy(fileName);
    QVERIFY(copy.isValid());
    const QString lockPath = SingleInstanceGuard(guardNameOf(fileName)).lockFilePath();

    auto first = copy.start(*m_folders);
    QVERIFY(first->process().waitForStarted(kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(lockHolder(lockPath), first->process().processId(), kWaitMs);
    QVERIFY(answersLaterCopies(SingleInstanceGuard(guardNameOf(fileName)).serverName()));

    auto second = copy.start(*m_folders);
    QVERIFY(second->process().waitForStarted(kWaitMs));
    QVERIFY(second->process().waitForFinished(kWaitMs));
    QCOMPARE(second->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->process().exitCode(), 0);
    QCOMPARE(first->process().state(), QProcess::Running);

    // A copy of the same name in a folder without a database: had it gone past the guard, it
    // would have opened the database and stopped at a modal error box.
    ConsoleCopy elsewhere(fileName, false);
    QVERIFY(elsewhere.isValid());
    auto third = elsewhere.start(*m_folders);
    QVERIFY(third->process().waitForStarted(kWaitMs));
    QVERIFY(third->process().waitForFinished(kWaitMs));
    QCOMPARE(third->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(third->process().exitCode(), 0);
    QVERIFY(!QFileInfo::exists(QFileInfo(elsewhere.path()).dir().filePath(QStringLiteral("Banco"))));
    QCOMPARE(first->process().state(), QProcess::Running);
    QCOMPARE(lockHolder(lockPath), first->process().processId());

    stop(first.get());
}

void TstSingleInstanceGuard::secondRealCopyRestoresTheFirstWindow()
{
    m_folders->useFoldersInThisProcess();
    // The test itself is the first copy under the name of a console copy, with a minimised
    // window that the guard's request brings forward the way start-up wires it.
    const QString fileName = uniqueFileName();
    ConsoleCopy copy(fileName);
    QVERIFY(copy.isValid());

    QWidget window;
    window.setWindowTitle(QStringLiteral("first copy"));
    window.resize(200, 100);
    window.showMinimized();
    QTRY_VERIFY(window.isMinimized());

    SingleInstanceGuard guard(guardNameOf(fileName));
    QVERIFY(guard.tryAcquire());
    connect(&guard, &SingleInstanceGuard::activationRequested, &window,
        [&window] { Skin::bringForward(&window); });

    auto later = copy.start(*m_folders);
    QVERIFY(later->process().waitForStarted(kWaitMs));
    // The later copy ends on its own, with 0, while this one keeps running.
    QTRY_VERIFY_WITH_TIMEOUT(later->process().state() == QProcess::NotRunning, kWaitMs);
    QCOMPARE(later->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(later->process().exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!window.isMinimized(), kWaitMs);
    QVERIFY(window.isVisible());
    QCOMPARE(lockHolder(guard.lockFilePath()), QCoreApplication::applicationPid());
}

void TstSingleInstanceGuard::crashedCopyLeavesNoStaleLock()
{
    m_folders->useFoldersInThisProcess();
    const QString fileName = uniqueFileName();
    ConsoleCopy copy(fileName);
    QVERIFY(copy.isValid());
    const QString lockPath = SingleInstanceGuard(guardNameOf(fileName)).lockFilePath();

    auto crashed = copy.start(*m_folders);
    QVERIFY(crashed->process().waitForStarted(kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(lockHolder(lockPath), crashed->process().processId(), kWaitMs);
    crashed->process().kill(); // SIGKILL: nothing of the copy gets to clean up
    QVERIFY(crashed->process().waitForFinished(kWaitMs));
    QVERIFY(QFile::exists(lockPath));

    auto next = copy.start(*m_folders);
    QVERIFY(next->process().waitForStarted(kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(lockHolder(lockPath), next->process().processId(), kWaitMs);
    QCOMPARE(next->process().state(), QProcess::Running);

    // And it is the one running copy now: another start still ends with 0.
    QVERIFY(answersLaterCopies(SingleInstanceGuard(guardNameOf(fileName)).serverName()));
    auto another = copy.start(*m_folders);
    QVERIFY(another->process().waitForFinished(kWaitMs));
    QCOMPARE(another->process().exitCode(), 0);
    QCOMPARE(next->process().state(), QProcess::Running);

    stop(next.get());
}

// ---- Other users ------------------------------------------------------------------------------

namespace {

constexpr uint kAttacker = 54321;
constexpr uint kOperator = 54322;

bool isRoot()
{
    return ::geteuid() == 0;
}

bool chownTree(const QString& path, uint uid)
{
    return ::chown(QFile::encodeName(path).constData(), uid_t(uid), gid_t(uid)) == 0;
}

bool makeFolder(const QString& path, uint uid, mode_t mode)
{
    return QDir().mkpath(path) && chownTree(path, uid)
        && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// A shared temp folder like /tmp (everyone may create, nobody may remove another's), a home
// of the operator's own, and a console copy every user may run.
class TwoUsers
{
public:
    TwoUsers()
    {
        m_ok = m_dir.isValid() && ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0
            && makeFolder(tmp(), 0, 01777) && makeFolder(home(), kOperator, 0700)
            && makeFolder(m_dir.filePath(QStringLiteral("prog")), 0, 0755);
        m_program = m_dir.filePath(QStringLiteral("prog/") + m_fileName);
        m_ok = m_ok && QFile::copy(QStringLiteral(KELVARIN_BIN_DIR "/kelvarin"), m_program)
            && ::chmod(QFile::encodeName(m_program).constData(), 0755) == 0;
        // The operator's own database beside the copy.
        const QString banco = m_dir.filePath(QStringLiteral("prog/Banco"));
        m_ok = m_ok
            && QProcess::execute(QStringLiteral(KELVARIN_BIN_DIR "/kelvarin-banco"),
                   { QStringLiteral("--banco"), banco, QStringLiteral("init") })
                == 0
            && chownTree(banco, kOperator) && chownTree(Database::filePath(banco), kOperator);
    }

    bool isValid() const { return m_ok; }
    QString fileName() const { return m_fileName; }
    QString tmp() const { return m_dir.filePath(QStringLiteral("tmp")); }
    QString home() const { return m_dir.filePath(QStringLiteral("home")); }
    // Where the operator's guard may go, in its order: the temp folder's, then the cache's.
    QString tmpFolder() const { return QDir(tmp()).filePath(QStringLiteral("kelvarin-%1").arg(kOperator)); }
    QString cacheFolder() const
    {
        QString host = QSysInfo::machineHostName();
        for (QChar& c : host) {
            if (!(c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u'.'))
                c = u'_';
        }
        return QDir(home()).filePath(QStringLiteral(".cache/kelvarin-") + host.left(32));
    }
    QString lockIn(const QString& folder) const
    {
        return QDir(folder).filePath(QStringLiteral("kelvarin-one-%1-%2.lock")
                                         .arg(KelvarinApplication::titleFor(m_fileName))
                                         .arg(kOperator));
    }
    // The operator's guard socket in that folder: its file is named by the guard's name alone.
    QString serverIn(const QString& folder) const
    {
        const QString name = QStringLiteral("%1%2-%3").arg(QLatin1String(SingleInstanceGuard::kPrefix),
            KelvarinApplication::titleFor(m_fileName), QString::number(kOperator));
        return QDir(folder).filePath(QFileInfo(SingleInstanceGuard(name).serverName()).fileName());
    }

    // The console copy as that user, in a session without a runtime folder (su, cron).
    std::unique_ptr<QProcess> start(uint uid) const
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TMPDIR"), tmp());
        env.insert(QStringLiteral("HOME"), home());
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.remove(QStringLiteral("XDG_CACHE_HOME"));
        env.remove(QStringLiteral("KELVARIN_SCREENSHOT"));
        env.remove(QStringLiteral("KELVARIN_BANCO"));
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(tmp());
        process->start(QStringLiteral("setpriv"),
            { QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid),
                QStringLiteral("--clear-groups"), QStringLiteral("--"), m_program,
                QStringLiteral("--agent-port"), QStringLiteral("0") });
        return process;
    }

private:
    QTemporaryDir m_dir;
    QString m_fileName = uniqueFileName();
    QString m_program;
    bool m_ok = false;
};

qint64 ownerOf(const QString& path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_uid) : -1;
}

int modeOf(const QString& path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

} // namespace

void TstSingleInstanceGuard::anotherUsersFolderIsNeverTrusted_data()
{
    QTest::addColumn<QString>("planted"); // what the other user left at the temp folder's place
    QTest::newRow("a folder of the other user's") << "folder";
    QTest::newRow("an open folder of the other user's") << "open folder";
    QTest::newRow("a file") << "file";
    QTest::newRow("a link to a folder of ours") << "link";
}

void TstSingleInstanceGuard::anotherUsersFolderIsNeverTrusted()
{
    if (!isRoot())
        QSKIP("needs root to act as two users (setpriv)");
    QFETCH(QString, planted);
    TwoUsers users;
    QVERIFY(users.isValid());
    const QString place = users.tmpFolder();
    if (planted == QLatin1String("folder") || planted == QLatin1String("open folder"))
        QVERIFY(makeFolder(place, kAttacker, planted == QLatin1String("folder") ? 0700 : 0777));
    if (planted == QLatin1String("file")) {
        QFile file(place);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(chownTree(place, kAttacker));
    }
    if (planted == QLatin1String("link")) {
        QVERIFY(makeFolder(users.home() + QStringLiteral("/mine"), kOperator, 0700));
        QVERIFY(QFile::link(users.home() + QStringLiteral("/mine"), place));
    }
    // And, for the way the guard used to be, a lock at the bare name in the temp folder that a
    // live process seems to hold.
    const QString oldLock = QDir(users.tmp())
                                .filePath(QStringLiteral("kelvarin-one-%1-%2.lock")
                                              .arg(KelvarinApplication::titleFor(users.fileName()))
                                              .arg(kOperator));
    {
        QFile file(oldLock);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n'
            + QCoreApplication::applicationName().toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8()
            + '\n');
        file.close();
        QVERIFY(chownTree(oldLock, kAttacker));
    }

    // The operator's copy is not fooled: it runs, from a private folder of its own.
    auto first = users.start(kOperator);
    QVERIFY(first->waitForStarted(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(lockHolder(users.lockIn(users.cacheFolder())) == first->processId()
            || first->state() == QProcess::NotRunning,
        kWaitMs);
    QVERIFY2(first->state() == QProcess::Running, first->readAllStandardError().constData());
    QCOMPARE(ownerOf(users.cacheFolder()), qint64(kOperator));
    QCOMPARE(modeOf(users.cacheFolder()), 0700);
    // What the other user left is left alone.
    QCOMPARE(ownerOf(place), qint64(planted == QLatin1String("link") ? 0 : kAttacker));
    QCOMPARE(ownerOf(oldLock), qint64(kAttacker));

    // A second copy of the operator's finds the first there, is answered and ends with 0.
    QVERIFY(answersLaterCopies(users.serverIn(users.cacheFolder())));
    auto second = users.start(kOperator);
    QVERIFY(second->waitForFinished(kWaitMs));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);
    stop(first.get());
}

void TstSingleInstanceGuard::noPrivateFolderIsRefusedWithAMessage()
{
    if (!isRoot())
        QSKIP("needs root to act as two users (setpriv)");
    TwoUsers users;
    QVERIFY(users.isValid());
    // Both places taken by the other user: the temp folder's and the cache's.
    QVERIFY(makeFolder(users.tmpFolder(), kAttacker, 0700));
    QVERIFY(makeFolder(users.home() + QStringLiteral("/.cache"), kOperator, 0700));
    QVERIFY(makeFolder(users.cacheFolder(), kAttacker, 0755));

    auto copy = users.start(kOperator);
    copy->setReadChannel(QProcess::StandardError);
    QVERIFY(copy->waitForStarted(kWaitMs));
    QByteArray said;
    QVERIFY(QTest::qWaitFor(
        [&] {
            copy->waitForReadyRead(50);
            said += copy->readAllStandardError();
            return said.contains("pertence a outro usu") || copy->state() == QProcess::NotRunning;
        },
        kWaitMs));
    const QString text = QString::fromLocal8Bit(said);
    QVERIFY2(text.contains(QStringLiteral("não há uma pasta particular deste usuário")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("a pasta %1 pertence a outro usuário (uid %2)")
                               .arg(users.tmpFolder())
                               .arg(kAttacker)),
        qPrintable(text));
    // The error box is up, waiting for the operator: the copy neither ran on nor ended with 0.
    QTest::qWait(500);
    QCOMPARE(copy->state(), QProcess::Running);
    QVERIFY(!QFileInfo::exists(users.lockIn(users.tmpFolder())));
    QVERIFY(!QFileInfo::exists(users.lockIn(users.cacheFolder())));
    stop(copy.get());
}

void TstSingleInstanceGuard::twoUsersRunACopyEach()
{
    if (!isRoot())
        QSKIP("needs root to act as two users (setpriv)");
    TwoUsers users;
    QVERIFY(users.isValid());
    // The other user runs the same program first; the operator's copy still starts.
    auto theirs = users.start(kAttacker);
    QVERIFY(theirs->waitForStarted(kWaitMs));
    const QString theirFolder = QDir(users.tmp()).filePath(QStringLiteral("kelvarin-%1").arg(kAttacker));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(theirFolder), kWaitMs);
    auto mine = users.start(kOperator);
    QVERIFY(mine->waitForStarted(kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(lockHolder(users.lockIn(users.tmpFolder())), mine->processId(), kWaitMs);
    QCOMPARE(modeOf(users.tmpFolder()), 0700);
    QCOMPARE(ownerOf(users.tmpFolder()), qint64(kOperator));
    QCOMPARE(theirs->state(), QProcess::Running);
    stop(theirs.get());
    stop(mine.get());
}

void TstSingleInstanceGuard::laterCopyEndsWithZeroOnlyWhenAnswered()
{
    // A "running copy" that holds the lock and takes the request, but never answers: the later
    // copy does not end with 0 as if all were well.
    const QString name = guardNameOf(uniqueFileName());
    SingleInstanceGuard probe(name);
    const QString folder = probe.folder();
    QVERIFY(!folder.isEmpty());
    QLockFile lock(probe.lockFilePath());
    QVERIFY(lock.tryLock(0));
    QLocalServer mute;
    QLocalServer::removeServer(probe.serverName());
    QVERIFY(mute.listen(probe.serverName()));
    QList<QLocalSocket*> taken;
    connect(&mute, &QLocalServer::newConnection, this, [&] { taken << mute.nextPendingConnection(); });

    SingleInstanceGuard later(name);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(later.acquire(), SingleInstanceGuard::Outcome::Refused);
    QVERIFY(clock.elapsed() >= SingleInstanceGuard::kContactTimeoutMs * 9 / 10);
    QVERIFY(!taken.isEmpty());
    QVERIFY2(later.refusal().contains(QStringLiteral("mas não respondeu")), qPrintable(later.refusal()));
    QVERIFY2(later.refusal().contains(QString::number(QCoreApplication::applicationPid())),
        qPrintable(later.refusal()));
    QVERIFY(!later.isFirst());
}

void TstSingleInstanceGuard::foreignBytesOnTheSocketRaiseNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("another line") << QByteArray("raise\n");
    QTest::newRow("request with more after it") << QByteArray("kelvarin-raise\nkelvarin-raise\n");
    QTest::newRow("endless line") << QByteArray(100000, 'k');
    QTest::newRow("nothing at all") << QByteArray();
}

void TstSingleInstanceGuard::foreignBytesOnTheSocketRaiseNothing()
{
    QFETCH(QByteArray, bytes);
    SingleInstanceGuard first(guardNameOf(uniqueFileName()));
    QVERIFY(first.tryAcquire());
    QSignalSpy asked(&first, &SingleInstanceGuard::activationRequested);
    QLocalSocket socket;
    socket.connectToServer(first.serverName());
    QVERIFY(socket.waitForConnected(kWaitMs));
    socket.write(bytes);
    QByteArray answer;
    QVERIFY(QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return socket.state() == QLocalSocket::UnconnectedState;
        },
        SingleInstanceGuard::kRequestTimeoutMs + 2000));
    QCOMPARE(asked.size(), 0);
    QVERIFY(answer.isEmpty());
}

QTEST_MAIN(TstSingleInstanceGuard)
#include "tst_singleinstanceguard.moc"
