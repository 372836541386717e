// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up sequence: order and progress values, the splash period, a missing database and the end of the
// run.

#include "app/SingleInstanceGuard.h"
#include "app/SplashProgressBar.h"
#include "app/StartUp.h"
#include "app/TfrmSplash.h"
#include "core/CoreError.h"
#include "data/ApiSettings.h"
#include "data/Database.h"
#include "data/OperatorRegister.h"
#include "data/StationStore.h"
#include "support/ConsoleProcess.h"
#include "support/SideConnection.h"
#include "support/TempDatabase.h"
#include "ui/AppTitle.h"
#include "ui/KelvarinApplication.h"
#include "ui/MessageBox.h"
#include "ui/TfrmAgendamentos.h"
#include "ui/TfrmConfiguracoes.h"
#include "ui/TfrmEstacoes.h"
#include "ui/TfrmInicial.h"
#include "ui/TokenPrompt.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTableView>
#include <QTreeView>
#include <QUuid>
#include <QWindow>
#include <QtTest>

namespace {

// What the windows looked like when the bar took a value.
struct Snapshot
{
    int progress = -1;
    bool splashVisible = false;
    bool consoleExists = false;
    bool consoleVisible = false;
    bool consoleEnabled = false;
    bool registryExists = false;
    bool settingsExists = false;
    bool databaseOpen = false;
    int listRows = -1;
};

QString uniqueGuardName()
{
    return SingleInstanceGuard::nameFor(
        QStringLiteral("Tststartup") + QUuid::createUuid().toString(QUuid::Id128));
}

StartUpOptions optionsFor(const QString& folder, int periodMs)
{
    StartUpOptions options;
    options.console.databaseFolder = folder;
    options.console.agentPort = 0;
    options.console.agentAddress = QHostAddress(QHostAddress::LocalHost);
    options.splashPeriodMs = periodMs;
    options.guardName = uniqueGuardName();
    return options;
}

void addStation(const QString& nome, const QString& ip)
{
    Station station;
    station.nome = nome;
    station.host = nome.toLower();
    station.ip = ip;
    station.macAdress = QStringLiteral("0011223344AA");
    StationStore().insertStation(station);
}

// Runs the event loop until the condition holds, the way an open modal box would.
void spinUntil(const std::function<bool()>& condition, int timeoutMs = 15000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition() && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

} // namespace

class TstStartUp : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void orderAndProgressValues();
    void consoleDisabledDuringSplashPeriod();
    void longStartUpEndsSplashOnceTheLoopRuns_data();
    void longStartUpEndsSplashOnceTheLoopRuns();
    void missingDatabaseReportsTheEnginesError();
    void databaseCreatedWhileRunningIsUsed();
    void configWithoutSomeColumns_data();
    void configWithoutSomeColumns();
    void secondCopyBuildsNothing();
    void laterCopyBringsTheConsoleForward();
    void closingTheConsoleEndsTheRun();
    void operatorTokenAtStart_data();
    void operatorTokenAtStart();
};

void TstStartUp::initTestCase()
{
    MessageBox::setTestMode(true, MessageBox::Answer::Ok);
}

void TstStartUp::init()
{
    MessageBox::clearShown();
}

void TstStartUp::orderAndProgressValues()
{
    TempDatabase db(true, false);
    {
        Database::open(db.folder());
        addStation(QStringLiteral("RECEPCAO"), QStringLiteral("127.0.0.2"));
        addStation(QStringLiteral("CAIXA"), QStringLiteral("127.0.0.3"));
        Database::close();
    }

    StartUp startUp(optionsFor(db.folder(), 60000));
    QList<Snapshot> snapshots;
    connect(&startUp, &StartUp::progressChanged, this, [&](int progress) {
        Snapshot s;
        s.progress = progress;
        s.splashVisible = startUp.splash() && startUp.splash()->isVisible();
        s.consoleExists = startUp.console() != nullptr;
        s.consoleVisible = s.consoleExists && startUp.console()->isVisible();
        s.consoleEnabled = s.consoleExists && startUp.console()->isEnabled();
        s.registryExists = startUp.registryWindow() != nullptr;
        s.settingsExists = startUp.settingsWindow() != nullptr;
        s.databaseOpen = Database::isOpen();
        s.listRows = s.consoleExists ? startUp.console()->rowCount() : -1;
        // The bar shows the value already, before any event is processed.
        QCOMPARE(startUp.splash()->progressBar()->position(), progress);
        snapshots.append(s);
    });

    QVERIFY(startUp.run());

    QCOMPARE(snapshots.size(), 5);
    const QList<int> values { 0, 25, 50, 75, 100 };
    for (int i = 0; i < 5; ++i)
        QCOMPARE(snapshots.at(i).progress, values.at(i));

    // 0 and 25: only the splash exists, hidden, and nothing has opened the database.
    for (int i : { 0, 1 }) {
        QVERIFY(!snapshots.at(i).splashVisible);
        QVERIFY(!snapshots.at(i).consoleExists);
        QVERIFY(!snapshots.at(i).databaseOpen);
    }
    // 50: the console was created (hidden); its creation step showed the splash, which opened
    // the database, and then filled the list.
    QVERIFY(snapshots.at(2).consoleExists);
    QVERIFY(!snapshots.at(2).consoleVisible);
    QVERIFY(snapshots.at(2).splashVisible);
    QVERIFY(snapshots.at(2).databaseOpen);
    QCOMPARE(snapshots.at(2).listRows, 2);
    QVERIFY(!snapshots.at(2).registryExists);
    // 75: the registry window, not yet the settings window.
    QVERIFY(snapshots.at(3).registryExists);
    QVERIFY(!snapshots.at(3).settingsExists);
    QVERIFY(!snapshots.at(3).consoleVisible);
    // 100: everything built; the console is on screen, disabled, behind the splash.
    QVERIFY(snapshots.at(4).settingsExists);
    QVERIFY(snapshots.at(4).consoleVisible);
    QVERIFY(!snapshots.at(4).consoleEnabled);
    QVERIFY(snapshots.at(4).splashVisible);

    QVERIFY(MessageBox::shown().isEmpty());
    QVERIFY(!startUp.registryWindow()->isVisible());
    QVERIFY(!startUp.settingsWindow()->isVisible());
    // The first three lines of the log were written by the creation step.
    QCOMPARE(startUp.console()->memoLog()->document()->blockCount(), 3);
    // The plans run from here on, their window behind Sistema > Agendamentos; with none stored, the
    // register keeps its layout.
    QVERIFY(startUp.plans());
    QVERIFY(startUp.plansWindow());
    QVERIFY(!startUp.plansWindow()->isVisible());
    QVERIFY(startUp.console()->findChild<QAction*>(QStringLiteral("SubMenuAgendamentos")));
    QVERIFY(!Database::connection().tables().contains(QStringLiteral("agendamentos")));
}

void TstStartUp::consoleDisabledDuringSplashPeriod()
{
    TempDatabase db(true, false);
    // The period counts from inside the start-up: long enough that a start-up slowed by a busy
    // machine still leaves most of it for the checks below.
    constexpr int kPeriodMs = 4000;
    QElapsedTimer clock;
    clock.start();
    StartUp startUp(optionsFor(db.folder(), kPeriodMs));
    QVERIFY(startUp.run());
    TfrmInicial* console = startUp.console();

    // The message loop runs, the period is not over: input is refused, the splash stays.
    QTest::qWait(200);
    QVERIFY2(!startUp.splash()->periodExpired(),
        qPrintable(QStringLiteral("over after %1 ms of a %2 ms period").arg(clock.elapsed()).arg(kPeriodMs)));
    QVERIFY(console->isVisible());
    QVERIFY(!console->isEnabled());
    QVERIFY(startUp.splash()->isVisible());
    // A click on the top-bar button does not reach it while the console is disabled.
    QTest::mouseClick(console->listEstacoes()->viewport(), Qt::LeftButton);
    QTest::keyClick(console, Qt::Key_Tab);
    QVERIFY(!startUp.registryWindow()->isVisible());

    QTRY_VERIFY_WITH_TIMEOUT(console->isEnabled(), 15000);
    QVERIFY(!startUp.splash()->isVisible());
    QVERIFY(!startUp.splash()->TimeSplash()->isActive());
    // Hidden, not destroyed: the connection it holds is still open.
    QVERIFY(Database::isOpen());

    // The splash never comes back.
    QTest::qWait(200);
    QVERIFY(!startUp.splash()->isVisible());
    QVERIFY(console->isEnabled());
}

void TstStartUp::longStartUpEndsSplashOnceTheLoopRuns_data()
{
    QTest::addColumn<int>("periodMs");
    QTest::addColumn<int>("holdAt");
    // The period runs out while a step is still going (as with an error box left open):
    // at the processing step, in the creation of the windows, or just before the console shows.
    QTest::newRow("expires in the processing step") << 0 << -1;
    QTest::newRow("box open at 25") << 30 << 25;
    QTest::newRow("box open at 50") << 30 << 50;
    QTest::newRow("box open at 75") << 30 << 75;
}

void TstStartUp::longStartUpEndsSplashOnceTheLoopRuns()
{
    QFETCH(int, periodMs);
    QFETCH(int, holdAt);

    TempDatabase db(true, false);
    StartUp startUp(optionsFor(db.folder(), periodMs));
    bool held = false;
    connect(&startUp, &StartUp::progressChanged, this, [&](int progress) {
        if (progress != holdAt)
            return;
        // A nested loop that outlives the period: the expiry arrives in it and must wait.
        spinUntil([&] { return startUp.splash()->periodExpired(); });
        QTest::qWait(50);
        held = startUp.splash()->periodExpired();
    });

    QVERIFY(startUp.run());
    if (holdAt >= 0)
        QVERIFY(held);

    // Right after the last step the console is shown and still disabled, the splash still up.
    TfrmInicial* console = startUp.console();
    QVERIFY(console->isVisible());
    QVERIFY(!console->isEnabled());
    QVERIFY(startUp.splash()->isVisible());

    // As soon as the message loop runs, the overdue period takes effect.
    QTRY_VERIFY_WITH_TIMEOUT(startUp.splash()->periodExpired(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(console->isEnabled(), 15000);
    QVERIFY(!startUp.splash()->isVisible());
    QVERIFY(MessageBox::shown().isEmpty());
}

void TstStartUp::missingDatabaseReportsTheEnginesError()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/Banco/");
    QString engineText;
    try {
        Database::open(folder);
    } catch (const CoreError& error) {
        engineText = error.text();
    }
    QVERIFY(!engineText.isEmpty());

    StartUp startUp(optionsFor(folder, 300));
    QList<bool> splashOnScreen;
    MessageBox::setTestObserver([&](const MessageBox::Record&) {
        TfrmSplash* splash = startUp.splash();
        splashOnScreen.append(splash && splash->windowHandle() && splash->windowHandle()->isVisible());
    });
    QVERIFY(startUp.run());
    MessageBox::setTestObserver({});
    // Every box opened over a splash already on screen.
    QVERIFY(!splashOnScreen.isEmpty());
    QVERIFY(!splashOnScreen.contains(false));

    // One box: the show step's, with the engine's words and the full path it tried. The
    // console's creation step adds none ("Driver not loaded" said nothing).
    const QList<MessageBox::Record> boxes = MessageBox::shown();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().kind, MessageBox::Kind::Error);
    QCOMPARE(boxes.first().caption, AppTitle::caption());
    QCOMPARE(boxes.first().text, engineText);
    QVERIFY2(engineText.contains(
                 QDir::toNativeSeparators(QFileInfo(Database::filePath(folder)).absoluteFilePath())),
        qPrintable(engineText));
    QVERIFY2(engineText.contains(QStringLiteral("unable to open database file")), qPrintable(engineText));

    // Start-up went on: everything was built, and the console comes up empty and usable,
    // showing where it looked.
    TfrmInicial* console = startUp.console();
    QVERIFY(startUp.registryWindow());
    QVERIFY(startUp.settingsWindow());
    QVERIFY(console->isVisible());
    QCOMPARE(console->rowCount(), 0);
    QCOMPARE(console->findChild<QLabel*>(QStringLiteral("lbDirBanco"))->text(), folder);
    QVERIFY(console->memoLog()->toPlainText().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(console->isEnabled(), 15000);
    QVERIFY(!startUp.splash()->isVisible());
    // Nothing was created in its place.
    QVERIFY(!QFileInfo::exists(folder));
}

void TstStartUp::databaseCreatedWhileRunningIsUsed()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/Banco/");
    StartUp startUp(optionsFor(folder, 200));
    QVERIFY(startUp.run());
    QCOMPARE(MessageBox::shown().size(), 1);
    TfrmInicial* console = startUp.console();
    TfrmEstacoes* registry = startUp.registryWindow();
    QTRY_VERIFY_WITH_TIMEOUT(console->isEnabled(), 15000);

    // Still missing: opening the register says so once, with the path, and opens nothing.
    MessageBox::clearShown();
    console->btEstacoesClick();
    QCOMPARE(MessageBox::shown().size(), 1);
    QVERIFY(MessageBox::shown().first().text.contains(QStringLiteral("kelvarin-banco --banco")));
    QVERIFY(!registry->isVisible());
    // And so does opening the settings.
    MessageBox::clearShown();
    console->SubMenuConfigClick();
    QCOMPARE(MessageBox::shown().size(), 1);
    QVERIFY(!startUp.settingsWindow()->isVisible());

    // The operator runs the real tool meanwhile, and imports a station.
    QTemporaryDir work;
    QFile csv(work.filePath(QStringLiteral("e.csv")));
    QVERIFY(csv.open(QIODevice::WriteOnly));
    csv.write("NOME,HOST,IP,MACADRESS\nRECEPCAO,recepcao,127.0.0.61,001A2B3C4D61\n");
    csv.close();
    for (const QStringList& arguments : { QStringList { QStringLiteral("init") },
             QStringList { QStringLiteral("import"), csv.fileName() } }) {
        ConsoleProcess tool(ConsoleProcess::bancoProgram());
        QVERIFY(tool.start(QStringList { QStringLiteral("--banco"), folder } + arguments));
        QVERIFY(tool.waitForEnd(30000));
        QVERIFY2(tool.succeeded(), tool.output().constData());
    }

    // The next opening of the register uses it: no restart, no box.
    MessageBox::clearShown();
    console->btEstacoesClick();
    QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(MessageBox::shown().value(0).text));
    QVERIFY(registry->isVisible());
    QCOMPARE(registry->gridEstacoes()->model()->rowCount(), 1);
    QCOMPARE(console->rowCount(), 1);
    QCOMPARE(console->rowText(0, TfrmInicial::ColNome), QStringLiteral("RECEPCAO"));
    QCOMPARE(console->tipoConex(), QStringLiteral("IP"));
    QVERIFY(console->serverSocket()->isListening());
    QVERIFY2(console->memoLog()->toPlainText().contains(QStringLiteral("Banco de dados aberto - ")),
        qPrintable(console->memoLog()->toPlainText()));
    registry->close();

    // Opened once: the settings window opens on it with nothing further to do.
    MessageBox::clearShown();
    console->SubMenuConfigClick();
    QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(MessageBox::shown().value(0).text));
    QVERIFY(startUp.settingsWindow()->isVisible());
    QCOMPARE(console->memoLog()->toPlainText().count(QStringLiteral("Banco de dados aberto - ")), 1);
    startUp.settingsWindow()->close();
}

void TstStartUp::configWithoutSomeColumns_data()
{
    QTest::addColumn<QString>("createConfig");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("tipoConex");
    // Made by hand or by another tool: the console needs only TIPOCONEX.
    QTest::newRow("no picture columns")
        << "create table config (CODIGO SMALLINT, TIPOCONEX VARCHAR(4))" << QStringList() << "HOST";
    QTest::newRow("no TIPOIMAGE")
        << "create table config (CODIGO SMALLINT, TIPOCONEX VARCHAR(4), FOTOINI BLOB)" << QStringList()
        << "HOST";
    QTest::newRow("no TIPOCONEX") << "create table config (CODIGO SMALLINT, FOTOINI BLOB, TIPOIMAGE CHAR(3))"
                                  << QStringList { QStringLiteral(
                                         "Campo inexistente na tabela config: TIPOCONEX") }
                                  << "";
}

void TstStartUp::configWithoutSomeColumns()
{
    QFETCH(QString, createConfig);
    QFETCH(QStringList, boxes);
    QFETCH(QString, tipoConex);
    TempDatabase db(true, false);
    {
        SideConnection side(db.filePath());
        QCOMPARE(side.exec(QStringLiteral("drop table config")), QString());
        QCOMPARE(side.exec(createConfig), QString());
        const bool hasTipoConex = createConfig.contains(QStringLiteral("TIPOCONEX"));
        QCOMPARE(side.exec(hasTipoConex
                         ? QStringLiteral("insert into config (CODIGO, TIPOCONEX) values (1, 'HOST')")
                         : QStringLiteral("insert into config (CODIGO) values (1)")),
            QString());
        QCOMPARE(side.exec(QStringLiteral("insert into estacoes (NOME, HOST, IP, MACADRESS, DEL) values "
                                          "('SALA01', 'sala01', '127.0.0.62', '001A2B3C4D62', 'N')")),
            QString());
    }

    StartUp startUp(optionsFor(db.folder(), 60000));
    QVERIFY(startUp.run());
    QStringList shown;
    for (const MessageBox::Record& box : MessageBox::shown())
        shown << box.text;
    QCOMPARE(shown, boxes);
    QVERIFY(startUp.splash()->imgInicial()->pixmap().isNull());
    // The stations are listed either way.
    QCOMPARE(startUp.console()->rowCount(), 1);
    QCOMPARE(startUp.console()->tipoConex(), tipoConex);
}

void TstStartUp::secondCopyBuildsNothing()
{
    TempDatabase db(true, false);
    const StartUpOptions options = optionsFor(db.folder(), 60000);
    SingleInstanceGuard first(options.guardName);
    QVERIFY(first.tryAcquire());
    QSignalSpy asked(&first, &SingleInstanceGuard::activationRequested);

    StartUp second(options);
    QVERIFY(!second.run());
    QVERIFY(!second.splash());
    QVERIFY(!second.console());
    QVERIFY(!Database::isOpen());
    QVERIFY(MessageBox::shown().isEmpty());
    // It asked the first copy to come forward.
    QVERIFY(asked.wait(10000) || asked.size() > 0);
}

void TstStartUp::laterCopyBringsTheConsoleForward()
{
    TempDatabase db(true, false);
    const StartUpOptions options = optionsFor(db.folder(), 50);
    StartUp startUp(options);
    QVERIFY(startUp.run());
    TfrmInicial* console = startUp.console();
    QTRY_VERIFY_WITH_TIMEOUT(console->isEnabled(), 15000);

    console->showMinimized();
    QTRY_VERIFY(console->isMinimized());

    SingleInstanceGuard later(options.guardName);
    QVERIFY(!later.tryAcquire());
    QTRY_VERIFY_WITH_TIMEOUT(!console->isMinimized(), 10000);
    QVERIFY(console->isVisible());
}

void TstStartUp::closingTheConsoleEndsTheRun()
{
    TempDatabase db(true, false);
    StartUp startUp(optionsFor(db.folder(), 50));
    QVERIFY(startUp.run());
    TfrmInicial* console = startUp.console();
    QTRY_VERIFY_WITH_TIMEOUT(console->isEnabled(), 15000);

    // The registry window open and the splash hidden do not keep the program alive: the
    // message loop ends when the console closes.
    startUp.registryWindow()->show();
    QVERIFY(startUp.registryWindow()->isVisible());
    QVERIFY(!startUp.splash()->isVisible());
    QTimer::singleShot(0, console, [console] { console->close(); });
    // Ends the loop with another status if closing the console did not.
    QTimer::singleShot(15000, qApp, [] { QCoreApplication::exit(7); });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!console->isVisible());
}

void TstStartUp::operatorTokenAtStart_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("asked");
    QTest::newRow("the token") << QStringList { "tok-ana" } << true << 1;
    QTest::newRow("a wrong one, then the token") << QStringList { "errado", " tok-ana " } << true << 2;
    QTest::newRow("cancelled") << QStringList() << false << 1;
    QTest::newRow("three wrong ones") << QStringList { "a", "b", "c", "tok-ana" } << false << 3;
}

void TstStartUp::operatorTokenAtStart()
{
    QFETCH(QStringList, typed);
    QFETCH(bool, opens);
    QFETCH(int, asked);
    TempDatabase db;
    ApiSettings().setAskToken(true);
    OperatorRegister().add({ QStringLiteral("ana"), { QStringLiteral("LAB1") }, false }, "tok-ana");
    Database::close();

    TokenPrompt::setTestAnswers(typed);
    StartUp startUp(optionsFor(db.folder(), 50));
    QCOMPARE(startUp.run(), opens);
    QCOMPARE(TokenPrompt::asked(), asked);
    if (!opens) {
        QCOMPARE(startUp.exitCode(), 1);
        QVERIFY(MessageBox::shown().last().text.startsWith(QStringLiteral("Sem o token de um operador")));
        return;
    }
    QVERIFY(startUp.console()->actingOperator());
    QCOMPARE(startUp.console()->actingOperator()->nome, QStringLiteral("ana"));
}

QTEST_MAIN(TstStartUp)
#include "tst_startup.moc"
