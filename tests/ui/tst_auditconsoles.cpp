// SPDX-License-Identifier: GPL-3.0-or-later
// The audit log with real processes on one register: a command given at a console (a real agent takes it),
// one given at a second console, and a change made by kelvarin-banco each leave one event naming this user,
// the console and the outcome; a console started again shows them in "Histórico da estação". Each console
// is this test program run again as a console of its own, driven line by line; run on a SQLite file and
// on a register on the test's own PostgreSQL server.

#include "data/AuditLog.h"
#include "data/Database.h"
#include "data/StationStore.h"
#include "resources/Resources.h"
#include "support/AgentProcess.h"
#include "support/ConsoleProcess.h"
#include "support/HeldPort.h"
#include "support/TempDatabase.h"
#include "ui/MessageBox.h"
#include "ui/TfrmHistorico.h"
#include "ui/TfrmInicial.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTableWidget>
#include <QTest>
#include <cstdio>

namespace {

constexpr const char* kRoleVariable = "KELVARIN_AUDIT_ROLE";
constexpr const char* kFolderVariable = "KELVARIN_AUDIT_FOLDER";
constexpr const char* kPortVariable = "KELVARIN_AUDIT_PORT";
constexpr int kEventuallyMs = 20000;

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

int runConsole()
{
    kelvarinInitResources();
    MessageBox::setTestMode(true, MessageBox::Answer::Yes);
    ConsoleOptions options;
    options.agentPort = quint16(qEnvironmentVariableIntValue(kPortVariable));
    options.agentAddress = QHostAddress(QHostAddress::LocalHost);
    options.agentTlsPort = 0;
    options.wolAddress = QHostAddress(QHostAddress::LocalHost);
    options.databaseFolder = qEnvironmentVariable(kFolderVariable);
    TfrmInicial console(options);
    try {
        console.FormCreate();
    } catch (const std::exception& error) {
        say(QStringLiteral("error: ") + QString::fromUtf8(error.what()));
        return 4;
    }
    QFile input;
    input.open(stdin, QIODevice::ReadOnly);
    QSocketNotifier notifier(0, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        const QString line = QString::fromUtf8(input.readLine()).trimmed();
        if (line.isEmpty() && input.atEnd()) {
            QCoreApplication::exit(0);
            return;
        }
        notifier.setEnabled(false);
        const QStringList words = line.split(QLatin1Char(' '));
        const QString& command = words.value(0);
        const int row = console.rowNamed(words.value(1));
        if (command == QLatin1String("connected")) {
            const bool shown = QTest::qWaitFor(
                [&] {
                    return console.rowIcon(console.rowNamed(words.value(1))) == TfrmInicial::kIconConnected;
                },
                kEventuallyMs);
            say(shown ? QStringLiteral("ok") : QStringLiteral("no"));
        } else if (command == QLatin1String("reiniciar") && row >= 0) {
            console.setFocusedRow(row);
            console.highlightRow(row);
            console.PmReiniciarClick();
            say(QStringLiteral("ok"));
        } else if (command == QLatin1String("history") && row >= 0) {
            console.setFocusedRow(row);
            console.highlightRow(row);
            console.PmHistoricoClick();
            QStringList rows;
            if (TfrmHistorico* window = console.historyWindow()) {
                QTableWidget* table = window->table();
                for (int i = 0; i < table->rowCount(); ++i)
                    rows << table->item(i, 1)->text() + QLatin1Char('/') + table->item(i, 2)->text();
                window->close();
            }
            say(QStringLiteral("history ") + rows.join(QLatin1Char(';')));
        } else if (command == QLatin1String("quit")) {
            QCoreApplication::exit(0);
        } else {
            say(QStringLiteral("unknown ") + line);
        }
        notifier.setEnabled(true);
    });
    say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}

// A console of the test's own, talked to line by line.
class RoleConsole
{
public:
    bool start(const QString& folder, quint16 port)
    {
        m_console.environment().insert(QString::fromLatin1(kRoleVariable), QStringLiteral("1"));
        m_console.environment().insert(QString::fromLatin1(kFolderVariable), folder);
        m_console.environment().insert(QString::fromLatin1(kPortVariable), QString::number(port));
        m_console.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_console.setProgram(QCoreApplication::applicationFilePath());
        return m_console.start({}) && ask(QString(), 60000) == QLatin1String("ready");
    }
    QString ask(const QString& line, int timeoutMs = kEventuallyMs + 5000)
    {
        if (!line.isEmpty())
            m_console.writeLine(line.toUtf8());
        const QString answer = m_console.readLine(timeoutMs);
        return answer.isNull() ? QStringLiteral("(no answer)") : answer;
    }
    void stop()
    {
        if (!m_console.isRunning())
            return;
        m_console.writeLine("quit");
        if (!m_console.process().waitForFinished(10000))
            m_console.stop();
    }
    ~RoleConsole() { stop(); }

private:
    ConsoleProcess m_console;
};

QList<AuditEvent> eventsOf(const QString& folder, const QString& action)
{
    Database::open(folder);
    AuditLog::Filter filter;
    filter.action = action;
    const QList<AuditEvent> events = AuditLog().read(filter);
    Database::close();
    return events;
}

} // namespace

class TstAuditConsoles : public QObject
{
    Q_OBJECT

private slots:
    void everyActionLeavesOneEvent();
};

void TstAuditConsoles::everyActionLeavesOneEvent()
{
    TempDatabase db(TempDatabase::engineUnderTest(), true, true);
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    Station one { 0, QStringLiteral("SALA01"), QStringLiteral("sala01"), QStringLiteral("127.0.0.21"),
        QString(), QStringLiteral("N"), QString(), QString() };
    Station two { 0, QStringLiteral("SALA02"), QStringLiteral("sala02"), QStringLiteral("127.0.0.22"),
        QString(), QStringLiteral("N"), QString(), QString() };
    StationStore().insertStation(one);
    StationStore().insertStation(two);
    Database::close();

    const HeldPort portA;
    const HeldPort portB;
    QVERIFY(portA.isValid() && portB.isValid());
    RoleConsole a;
    QVERIFY2(a.start(db.folder(), portA.port()), "console A did not start");
    AgentProcess agent(QStringLiteral("127.0.0.21"), portA.port());
    QVERIFY(agent.start());
    QCOMPARE(a.ask(QStringLiteral("connected SALA01")), QStringLiteral("ok"));

    // At the console: its agent takes it.
    QCOMPARE(a.ask(QStringLiteral("reiniciar SALA01")), QStringLiteral("ok"));
    QVERIFY2(agent.waitForLog(QStringLiteral("command REINICIAR")), qPrintable(agent.log()));
    // At a second console: no agent has that station.
    RoleConsole b;
    QVERIFY2(b.start(db.folder(), portB.port()), "console B did not start");
    QCOMPARE(b.ask(QStringLiteral("reiniciar SALA02")), QStringLiteral("ok"));
    // From the command line.
    QProcess tool;
    tool.start(ConsoleProcess::bancoProgram(),
        { QStringLiteral("--banco"), db.folder(), QStringLiteral("porta-wol"), QStringLiteral("9") });
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 0);

    // The consoles write from their event loops: a moment, never a wait of the window.
    QList<AuditEvent> restarts;
    QVERIFY(QTest::qWaitFor(
        [&] { return (restarts = eventsOf(db.folder(), QStringLiteral("Reiniciar"))).size() >= 2; },
        kEventuallyMs));
    QCOMPARE(restarts.size(), 2);
    const QString host = AuditLog::hostName();
    const struct
    {
        const char* station;
        const char* outcome;
    } expected[] = { { "SALA01", "enviado" }, { "SALA02", "sem agente" } };
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(restarts.at(i).stationName, QString::fromLatin1(expected[i].station));
        QCOMPARE(restarts.at(i).outcome, QString::fromUtf8(expected[i].outcome));
        QCOMPARE(restarts.at(i).origin.kind, CommandOrigin::Kind::Console);
        QCOMPARE(restarts.at(i).origin.user, AuditLog::osUser());
        QCOMPARE(restarts.at(i).console, host);
    }
    const QList<AuditEvent> settings = eventsOf(db.folder(), QStringLiteral("Configuração alterada"));
    QCOMPARE(settings.size(), 1);
    QCOMPARE(settings.first().origin.kind, CommandOrigin::Kind::CommandLine);
    QCOMPARE(settings.first().origin.user, AuditLog::osUser());
    QCOMPARE(settings.first().console, host);
    QCOMPARE(settings.first().detail, QStringLiteral("porta-wol = 9"));
    const QList<AuditEvent> connects = eventsOf(db.folder(), QStringLiteral("Agente conectado"));
    QVERIFY(!connects.isEmpty());
    QCOMPARE(connects.first().stationName, QStringLiteral("SALA01"));

    // Started again, the console shows what was done before, the last first.
    a.stop();
    RoleConsole again;
    QVERIFY2(again.start(db.folder(), portA.port()), "console A did not start again");
    const QString history = again.ask(QStringLiteral("history SALA01"));
    QVERIFY2(history.startsWith(QStringLiteral("history ")), qPrintable(history));
    const QStringList rows = history.mid(8).split(QLatin1Char(';'));
    QVERIFY2(rows.contains(QStringLiteral("Reiniciar/enviado")), qPrintable(history));
    QVERIFY2(rows.contains(QStringLiteral("Agente conectado/conectado")), qPrintable(history));
    QVERIFY2(
        !history.contains(QStringLiteral("sem agente")), qPrintable(history)); // SALA02's, not this one's
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kRoleVariable))
        return runConsole();
    TstAuditConsoles test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_auditconsoles.moc"
