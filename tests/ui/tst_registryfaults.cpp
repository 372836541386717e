// SPDX-License-Identifier: GPL-3.0-or-later
// The station registry window when the storage under it fails: the database locked by another
// process, the database made read-only, and the program killed in the middle of a burst of
// writes. Real SQLite files, a real sqlite3 shell, real child processes.

#include "ConsoleFixture.h"
#include "data/Database.h"
#include "data/StationStore.h"
#include "resources/Resources.h"
#include "support/ExternalLock.h"
#include "support/SideConnection.h"
#include "support/TempDatabase.h"
#include "ui/AppTitle.h"
#include "ui/KelvarinApplication.h"
#include "ui/MessageBox.h"
#include "ui/TfrmEstacoes.h"
#include "ui/TfrmInicial.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>
#include <QTreeView>

#include <cstdio>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// The child modes this test binary runs in, told by this variable.
constexpr const char* kChildVariable = "KELVARIN_REGISTRY_FAULT_CHILD";
constexpr const char* kFolderVariable = "KELVARIN_REGISTRY_FAULT_FOLDER";
constexpr const char* kPrefixVariable = "KELVARIN_REGISTRY_FAULT_PREFIX";
const QString kWriteBurst = QStringLiteral("write-burst");
const QString kReadOnlyWhileRunning = QStringLiteral("read-only-while-running");
const QString kReadOnlyAtStart = QStringLiteral("read-only-at-start");

const QString kCadastrada = QStringLiteral("Estação cadastrada com sucesso!");
const QString kAlterada = QStringLiteral("Estação Alterada com sucesso!");
const QString kExcluida = QStringLiteral("Estação excluida com Sucesso!");
const QByteArray kConfirmedTag("CONFIRMED ");

QString childMode()
{
    return qEnvironmentVariable(kChildVariable);
}

QList<MessageBox::Record> shownOf(MessageBox::Kind kind)
{
    QList<MessageBox::Record> found;
    for (const MessageBox::Record& record : MessageBox::shown()) {
        if (record.kind == kind)
            found.append(record);
    }
    return found;
}

bool wasShown(const QString& text)
{
    for (const MessageBox::Record& record : MessageBox::shown()) {
        if (record.text == text)
            return true;
    }
    return false;
}

} // namespace

class TstRegistryFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lockedDatabase_data();
    void lockedDatabase();
    void readOnlyDatabase_data();
    void readOnlyDatabase();
    void killedDuringWriteBurst();

    // The children of the two tests above; in an ordinary run they skip.
    void readOnlyChild();
    void writeBurstChild();

private:
    void openConsole();
    void closeConsole();
    void showWindow();
    QLineEdit* box(const char* name) const;
    void fill(const QString& nome, const QString& host, const QString& ip, const QString& mac);
    QStringList boxTexts() const;
    void confirm();
    QStringList consoleNames() const;
    int addStation(const QString& nome, const QString& host, const QString& ip, const QString& mac);
    std::optional<Station> storedByName(const QString& nome) const;
    int rowCount() const;

    std::unique_ptr<ConsoleFixture> m_fixture;
    // The fixture's console and its register window while they are open.
    TfrmInicial* m_console = nullptr;
    TfrmEstacoes* m_window = nullptr;
};

// ---- Fixture ----------------------------------------------------------------------------

void TstRegistryFaults::initTestCase()
{
    kelvarinInitResources();
}

void TstRegistryFaults::init()
{
    // The parent's database: the child only opens it.
    if (childMode() == kWriteBurst) {
        m_fixture = ConsoleFixture::onFolder(qEnvironmentVariable(kFolderVariable));
    } else {
        m_fixture = std::make_unique<ConsoleFixture>();
        QVERIFY2(m_fixture->database().isValid(), qPrintable(m_fixture->database().error()));
    }
    MessageBox::setTestMode(true, MessageBox::Answer::Yes);
    openConsole();
}

void TstRegistryFaults::cleanup()
{
    closeConsole();
    m_fixture.reset();
}

void TstRegistryFaults::openConsole()
{
    const QString error = m_fixture->open();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_console = &m_fixture->console();
    m_window = &m_fixture->registryWindow();
}

void TstRegistryFaults::closeConsole()
{
    m_window = nullptr;
    m_console = nullptr;
    if (m_fixture)
        m_fixture->close();
}

void TstRegistryFaults::showWindow()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    MessageBox::clearShown();
}

QLineEdit* TstRegistryFaults::box(const char* name) const
{
    auto* edit = m_window->findChild<QLineEdit*>(QString::fromLatin1(name));
    if (!edit)
        qFatal("no box %s", name);
    return edit;
}

void TstRegistryFaults::fill(const QString& nome, const QString& host, const QString& ip, const QString& mac)
{
    box("edNome")->setText(nome);
    box("edHost")->setText(host);
    box("edIP")->setText(ip);
    box("edMacAdress")->setText(mac);
}

QStringList TstRegistryFaults::boxTexts() const
{
    return { box("edNome")->text(), box("edHost")->text(), box("edIP")->text(), box("edMacAdress")->text() };
}

void TstRegistryFaults::confirm()
{
    auto* button = m_window->findChild<QAbstractButton*>(QStringLiteral("btConfirmarOp"));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

QStringList TstRegistryFaults::consoleNames() const
{
    return m_fixture->listedNames();
}

int TstRegistryFaults::addStation(
    const QString& nome, const QString& host, const QString& ip, const QString& mac)
{
    Station station;
    station.nome = nome;
    station.host = host;
    station.ip = ip;
    station.macAdress = mac;
    const int cod = StationStore().insertStation(station);
    m_console->ListaEstacoes();
    return cod;
}

std::optional<Station> TstRegistryFaults::storedByName(const QString& nome) const
{
    for (const Station& station : StationStore().activeStations() + StationStore().deletedStations()) {
        if (station.nome == nome)
            return station;
    }
    return std::nullopt;
}

int TstRegistryFaults::rowCount() const
{
    return int(StationStore().activeStations().size() + StationStore().deletedStations().size());
}

// ---- Locked by another process ----------------------------------------------------------

void TstRegistryFaults::lockedDatabase_data()
{
    QTest::addColumn<ExternalLock::Kind>("kind");
    QTest::addColumn<bool>("change");
    // A write transaction still lets the duplicate checks read; an exclusive one stops them too.
    QTest::newRow("write lock, new station") << ExternalLock::Kind::Reserved << false;
    QTest::newRow("write lock, change") << ExternalLock::Kind::Reserved << true;
    QTest::newRow("exclusive lock, new station") << ExternalLock::Kind::Exclusive << false;
    QTest::newRow("exclusive lock, change") << ExternalLock::Kind::Exclusive << true;
}

void TstRegistryFaults::lockedDatabase()
{
    QFETCH(ExternalLock::Kind, kind);
    QFETCH(bool, change);
    if (!ExternalLock::available())
        QSKIP("the sqlite3 shell is not installed");

    addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"));
    showWindow();
    if (change) {
        m_window->btEditarClick();
        QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("ALTERAR"));
        box("edHost")->setText(QStringLiteral("sala01-novo"));
    } else {
        fill(QStringLiteral("SALA02"), QStringLiteral("sala02"), QStringLiteral("10.0.0.2"),
            QStringLiteral("aabbccddee02"));
    }
    const QStringList typed = boxTexts();
    const QString operation = m_window->OperacaoAtual();
    const int rowsBefore = rowCount();

    ExternalLock lock;
    QVERIFY(lock.acquire(m_fixture->database().filePath(), kind));
    MessageBox::clearShown();
    QElapsedTimer clock;
    clock.start();
    confirm();
    const qint64 waitedMs = clock.elapsed();
    qInfo("locked database (%s): the error box came after %lld ms", QTest::currentDataTag(), waitedMs);

    // The engine's own error, in the error box of the top-level handler, and nothing else.
    const QList<MessageBox::Record> errors = shownOf(MessageBox::Kind::Error);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().caption, AppTitle::caption());
    QVERIFY2(
        errors.first().text.contains(QStringLiteral("database is locked")), qPrintable(errors.first().text));
    QVERIFY2(!wasShown(kCadastrada) && !wasShown(kAlterada), qPrintable(ConsoleFixture::shownTexts()));
    // The lock was waited for before giving up, not refused at once (and not for ever).
    QVERIFY2(waitedMs >= Database::kBusyTimeoutMs - 100, qPrintable(QString::number(waitedMs)));
    QVERIFY2(waitedMs < 30000, qPrintable(QString::number(waitedMs)));

    lock.release();
    // Nothing half-written, and the operator's typing is still there to try again.
    QCOMPARE(rowCount(), rowsBefore);
    const std::optional<Station> untouched = storedByName(QStringLiteral("SALA01"));
    QVERIFY(untouched);
    QCOMPARE(untouched->host, QStringLiteral("sala01"));
    QVERIFY(!storedByName(QStringLiteral("SALA02")));
    QCOMPARE(boxTexts(), typed);
    QCOMPARE(m_window->OperacaoAtual(), operation);

    MessageBox::clearShown();
    confirm();
    QVERIFY2(shownOf(MessageBox::Kind::Error).isEmpty(), qPrintable(ConsoleFixture::shownTexts()));
    QVERIFY2(wasShown(change ? kAlterada : kCadastrada), qPrintable(ConsoleFixture::shownTexts()));
    if (change) {
        QCOMPARE(rowCount(), rowsBefore);
        QCOMPARE(storedByName(QStringLiteral("SALA01"))->host, QStringLiteral("sala01-novo"));
    } else {
        QCOMPARE(rowCount(), rowsBefore + 1);
        const std::optional<Station> added = storedByName(QStringLiteral("SALA02"));
        QVERIFY(added);
        QCOMPARE(added->macAdress, QStringLiteral("AABBCCDDEE02"));
        QCOMPARE(consoleNames(), QStringList({ QStringLiteral("SALA01"), QStringLiteral("SALA02") }));
    }
    SideConnection side(m_fixture->database().filePath());
    QCOMPARE(side.scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
}

// ---- Read-only ----------------------------------------------------------------------------

void TstRegistryFaults::readOnlyDatabase_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("made read-only while the console runs") << kReadOnlyWhileRunning;
    QTest::newRow("read-only when the console starts") << kReadOnlyAtStart;
}

void TstRegistryFaults::readOnlyDatabase()
{
    QFETCH(QString, mode);
    // root writes through any file mode, so as root the folder is covered by a read-only bind
    // mount, made in a mount namespace of the child's own; anyone else gets the modes taken off.
    QString program = QCoreApplication::applicationFilePath();
    QStringList arguments { QStringLiteral("readOnlyChild") };
    if (::geteuid() == 0) {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("mount")).isEmpty())
            QSKIP("root ignores file modes, and unshare or mount to make a read-only mount is missing");
        arguments = QStringList {
            QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"), program
        } + arguments;
        program = unshare;
    }

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildVariable), mode);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(program, arguments);
    QVERIFY(child.waitForStarted(10000));
    QVERIFY(QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 120000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    if (!output.contains(QStringLiteral("Start testing")))
        QSKIP(qPrintable(QStringLiteral("no mount namespace could be made: ") + output.trimmed()));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
    QVERIFY2(
        output.contains(QStringLiteral("PASS   : TstRegistryFaults::readOnlyChild()")), qPrintable(output));
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("read-only database:")))
            qInfo().noquote() << line.trimmed();
    }
}

void TstRegistryFaults::readOnlyChild()
{
    const QString mode = childMode();
    if (mode != kReadOnlyWhileRunning && mode != kReadOnlyAtStart)
        QSKIP("runs only as the child of readOnlyDatabase");

    const QString folder = m_fixture->database().folder();
    const QString file = m_fixture->database().filePath();
    addStation(QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("10.0.0.1"),
        QStringLiteral("AABBCCDDEE01"));

    auto run = [](const QString& program, const QStringList& arguments) {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(program, arguments);
        const bool done = tool.waitForFinished(30000);
        return done && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0
            ? QString()
            : QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(tool.readAll()));
    };
    const bool root = ::geteuid() == 0;
    auto makeReadOnly = [&] {
        if (root)
            return run(QStringLiteral("mount"),
                { QStringLiteral("--bind"), QStringLiteral("-o"), QStringLiteral("ro"), folder, folder });
        const bool ok = QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther)
            && QFile::setPermissions(folder,
                QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                    | QFile::ExeOther);
        return ok ? QString() : QStringLiteral("chmod failed");
    };
    auto makeWritable = [&] {
        if (root)
            return run(QStringLiteral("umount"), { folder });
        const bool ok = QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
            && QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        return ok ? QString() : QStringLiteral("chmod failed");
    };

    if (mode == kReadOnlyAtStart) {
        closeConsole();
        const QString failure = makeReadOnly();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The console opens what it can read and shows the register as it is.
        MessageBox::clearShown();
        openConsole();
        QCOMPARE(consoleNames(), QStringList { QStringLiteral("SALA01") });
    } else {
        const QString failure = makeReadOnly();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    showWindow();
    QVERIFY2(
        !QFile(folder + QStringLiteral("probe")).open(QIODevice::WriteOnly), "the folder is still writable");

    // A new station: the engine's error in the error box, nothing stored, the typing kept.
    fill(QStringLiteral("SALA02"), QStringLiteral("sala02"), QStringLiteral("10.0.0.2"),
        QStringLiteral("AABBCCDDEE02"));
    confirm();
    QList<MessageBox::Record> errors = shownOf(MessageBox::Kind::Error);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().caption, AppTitle::caption());
    QVERIFY(!errors.first().text.trimmed().isEmpty());
    std::printf("read-only database: %s: the error box says \"%s\"\n", qPrintable(mode),
        qPrintable(errors.first().text));
    std::fflush(stdout);
    QVERIFY2(!wasShown(kCadastrada), qPrintable(ConsoleFixture::shownTexts()));
    QCOMPARE(rowCount(), 1);
    QVERIFY(!storedByName(QStringLiteral("SALA02")));
    QCOMPARE(boxTexts().first(), QStringLiteral("SALA02"));

    // A change and a delete of the stored station fail the same way and leave it as it was.
    m_window->btNovoClick();
    m_window->btEditarClick();
    box("edHost")->setText(QStringLiteral("sala01-novo"));
    MessageBox::clearShown();
    confirm();
    QCOMPARE(shownOf(MessageBox::Kind::Error).size(), 1);
    QVERIFY(!wasShown(kAlterada));
    MessageBox::clearShown();
    m_window->btExcluirClick();
    QCOMPARE(shownOf(MessageBox::Kind::Error).size(), 1);
    QVERIFY(!wasShown(kExcluida));
    const std::optional<Station> untouched = storedByName(QStringLiteral("SALA01"));
    QVERIFY(untouched);
    QCOMPARE(untouched->host, QStringLiteral("sala01"));
    QCOMPARE(untouched->del, QStringLiteral("N"));

    // The console still answers: the list reloads and the window starts afresh.
    m_console->ListaEstacoes();
    QCOMPARE(consoleNames(), QStringList { QStringLiteral("SALA01") });
    m_window->btNovoClick();
    QCOMPARE(m_window->OperacaoAtual(), QStringLiteral("INCLUIR"));

    // Writable again. A console that started on a read-only file holds it open read-only
    // and must be started anew; one that was running goes on with its next try.
    if (mode == kReadOnlyAtStart)
        closeConsole();
    const QString failure = makeWritable();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    if (mode == kReadOnlyAtStart) {
        openConsole();
        showWindow();
    }
    fill(QStringLiteral("SALA02"), QStringLiteral("sala02"), QStringLiteral("10.0.0.2"),
        QStringLiteral("AABBCCDDEE02"));
    MessageBox::clearShown();
    confirm();
    QVERIFY2(wasShown(kCadastrada), qPrintable(ConsoleFixture::shownTexts()));
    QCOMPARE(rowCount(), 2);
    QCOMPARE(consoleNames(), QStringList({ QStringLiteral("SALA01"), QStringLiteral("SALA02") }));
}

// ---- Killed in the middle of writes -------------------------------------------------------

void TstRegistryFaults::killedDuringWriteBurst()
{
    // The child writes into this test's database; the console here lets go of it first.
    closeConsole();
    const QString folder = m_fixture->database().folder();
    const QString file = m_fixture->database().filePath();

    const int killAfter[] = { 3, 11, 24, 37, 52 };
    QStringList confirmed;
    int hotJournals = 0;
    int unconfirmedCommits = 0;
    for (int round = 0; round < int(std::size(killAfter)); ++round) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildVariable), kWriteBurst);
        environment.insert(QString::fromLatin1(kFolderVariable), folder);
        environment.insert(QString::fromLatin1(kPrefixVariable), QStringLiteral("R%1-").arg(round + 1));
        child.setProcessEnvironment(environment);
        QByteArray pending;
        QStringList thisRound;
        connect(&child, &QProcess::readyReadStandardOutput, &child, [&] {
            pending += child.readAllStandardOutput();
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(end).trimmed();
                pending.remove(0, end + 1);
                if (line.startsWith(kConfirmedTag))
                    thisRound.append(QString::fromUtf8(line.mid(kConfirmedTag.size())));
            }
            // Killed at once, from inside the read of the line, while the child is already
            // on its next write.
            if (thisRound.size() >= killAfter[round] && child.state() == QProcess::Running)
                child.kill();
        });
        child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("writeBurstChild") });
        QVERIFY(child.waitForStarted(10000));
        QVERIFY2(QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 120000),
            qPrintable(QString::fromLocal8Bit(child.readAllStandardError())));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY2(thisRound.size() >= killAfter[round],
            qPrintable(QString::fromLocal8Bit(child.readAllStandardError())));
        confirmed += thisRound;
        if (QFile::exists(file + QStringLiteral("-journal")))
            ++hotJournals;

        // The next open rolls a cut transaction back; the file is whole and holds every
        // write the operator was told about, and at most the one being made besides.
        SideConnection side(file);
        QVERIFY(side.isOpen());
        QCOMPARE(side.scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        for (const QString& nome : std::as_const(confirmed)) {
            QCOMPARE(side.scalar(QStringLiteral("select count(*) from estacoes where NOME = ? and DEL = 'N'"),
                             { nome })
                         .toInt(),
                1);
        }
        const int rows = side.scalar(QStringLiteral("select count(*) from estacoes")).toInt();
        QVERIFY2(rows == confirmed.size() || rows == confirmed.size() + 1,
            qPrintable(QStringLiteral("%1 rows for %2 confirmed").arg(rows).arg(confirmed.size())));
        if (rows > confirmed.size()) {
            // The commit of the cut write made it before the box did; it counts as the operator's
            // from here on, so the next round's checks see it too.
            ++unconfirmedCommits;
            confirmed.append(
                side.scalar(QStringLiteral("select NOME from estacoes order by COD desc limit 1"))
                    .toString());
        }
    }
    qInfo("killed during writes: %d rounds, %d confirmed writes all present, %d kills left a hot journal, "
          "%d kills came between a commit and its box",
        int(std::size(killAfter)), int(confirmed.size()), hotJournals, unconfirmedCommits);

    // And the program works on it again.
    openConsole();
    QCOMPARE(m_console->rowCount(), int(confirmed.size()));
}

void TstRegistryFaults::writeBurstChild()
{
    if (childMode() != kWriteBurst)
        QSKIP("runs only as the child of killedDuringWriteBurst");
    const QString prefix = qEnvironmentVariable(kPrefixVariable);
    const int round = prefix.mid(1, prefix.indexOf(QLatin1Char('-')) - 1).toInt();
    showWindow();
    // Bounded: the parent kills it long before the end.
    for (int i = 1; i <= 2000; ++i) {
        const QString nome = prefix + QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
        const quint64 serial = (quint64(round) << 16) | quint64(i);
        fill(nome, nome.toLower(), QStringLiteral("10.%1.%2.%3").arg(round).arg(i / 250).arg(i % 250 + 1),
            QStringLiteral("%1").arg(serial, 12, 16, QLatin1Char('0')).toUpper());
        MessageBox::clearShown();
        confirm();
        QVERIFY2(wasShown(kCadastrada), qPrintable(ConsoleFixture::shownTexts()));
        std::printf("%s%s\n", kConfirmedTag.constData(), qPrintable(nome));
        std::fflush(stdout);
    }
}

QTEST_MAIN(TstRegistryFaults)
#include "tst_registryfaults.moc"
