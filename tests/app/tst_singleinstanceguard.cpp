// The single-instance guard: one running copy per title and user, a later copy ends with 0 and brings the
// first forward, a crashed copy blocks nothing.

#include "app/SingleInstanceGuard.h"
#include "app/StartUp.h"
#include "ui/KelvarinApplication.h"
#include "ui/Skin.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <QWidget>
#include <QtTest>
#include <memory>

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

    // Starts the copy on an ephemeral agent port, without a display.
    std::unique_ptr<QProcess> start() const
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("KELVARIN_SCREENSHOT"));
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(m_path, { QStringLiteral("--agent-port"), QStringLiteral("0") });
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

void stop(QProcess* process)
{
    if (process && process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(kWaitMs);
    }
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
};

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
    const QString fileName = uniqueFileName();
    ConsoleCopy copy(fileName);
    QVERIFY(copy.isValid());
    const QString lockPath = SingleInstanceGuard(guardNameOf(fileName)).lockFilePath();

    auto first = copy.start();
    QVERIFY(first->waitForStarted(kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(lockHolder(lockPath), first->processId(), kWaitMs);

    auto second = copy.start();
    QVERIFY(second->waitForStarted(kWaitMs));
    QVERIFY(second->waitForFinished(kWaitMs));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);

    // A copy of the same name in a folder without a database: had it gone past the guard, it
    // would have opened the database and stopped at a modal error box.
    ConsoleCopy elsewhere(fileName, false);
    QVERIFY(elsewhere.isValid());
    auto third = elsewhere.start();
    QVERIFY(third->waitForStarted(kWaitMs));
    QVERIFY(third->waitForFinished(kWaitMs));
    QCOMPARE(third->exitStatus(), QProcess::NormalExit);
    QCOMPARE(third->exitCode(), 0);
    QVERIFY(!QFileInfo::exists(QFileInfo(elsewhere.path()).dir().filePath(QStringLiteral("Banco"))));
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(lockHolder(lockPath), first->processId());

    stop(first.get());
}

void TstSingleInstanceGuard::secondRealCopyRestoresTheFirstWindow()
{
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

    auto later = copy.start();
    QVERIFY(later->waitForStarted(kWaitMs));
    // The later copy ends on its own, with 0, while this one keeps running.
    QTRY_VERIFY_WITH_TIMEOUT(later->state() == QProcess::NotRunning, kWaitMs);
    QCOMPARE(later->exitStatus(), QProcess::NormalExit);
    QCOMPARE(later->exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!window.isMinimized(), kWaitMs);
    QVERIFY(window.isVisible());
    QCOMPARE(lockHolder(guard.lockFilePath()), QCoreApplication::applicationPid());
}

void TstSingleInstanceGuard::crashedCopyLeavesNoStaleLock()
{
    const QString fileName = uniqueFileName();
    ConsoleCopy copy(fileName);
    QVERIFY(copy.isValid());
    const QString lockPath = SingleInstanceGuard(guardNameOf(fileName)).lockFilePath();

    auto crashed = copy.start();
    QVERIFY(crashed->waitForStarted(kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(lockHolder(lockPath), crashed->processId(), kWaitMs);
    crashed->kill(); // SIGKILL: nothing of the copy gets to clean up
    QVERIFY(crashed->waitForFinished(kWaitMs));
    QVERIFY(QFile::exists(lockPath));

    auto next = copy.start();
    QVERIFY(next->waitForStarted(kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(lockHolder(lockPath), next->processId(), kWaitMs);
    QCOMPARE(next->state(), QProcess::Running);

    // And it is the one running copy now: another start still ends with 0.
    auto another = copy.start();
    QVERIFY(another->waitForFinished(kWaitMs));
    QCOMPARE(another->exitCode(), 0);
    QCOMPARE(next->state(), QProcess::Running);

    stop(next.get());
}

QTEST_MAIN(TstSingleInstanceGuard)
#include "tst_singleinstanceguard.moc"
