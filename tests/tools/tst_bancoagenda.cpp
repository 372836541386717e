// SPDX-License-Identifier: GPL-3.0-or-later
// kelvarin-banco agenda: plans and holidays stored and listed, bad command lines refused with exit 2, a
// Ligar plan run from this machine in waves (inside a network namespace, the datagrams' arrival times
// checked), and the timer's run of the plans due taking each run once in the register.

#include "core/MacAddress.h"
#include "core/PlanSchedule.h"
#include "data/Database.h"
#include "data/PlanStore.h"
#include "data/StationStore.h"
#include "net/MagicPacket.h"
#include "support/LanNamespaces.h"
#include "support/NetNamespace.h"
#include "support/SideConnection.h"
#include "support/StampedReceiver.h"
#include "support/TempDatabase.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <cstdio>
#include <memory>

namespace {

const QString kWavesChildMode = QStringLiteral("banco-agenda-waves");

struct Outcome
{
    int exitCode = -1;
    QString out;
    QString err;
};

Outcome banco(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(KELVARIN_BIN_DIR "/kelvarin-banco"), arguments);
    Outcome outcome;
    if (!process.waitForStarted(30000) || !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        outcome.err = QStringLiteral("kelvarin-banco did not finish");
        return outcome;
    }
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

void addStation(const QString& nome, const QString& ip, const QString& mac, const QString& sala = QString())
{
    Station station;
    station.sala = sala;
    station.nome = nome;
    station.host = nome.toLower();
    station.ip = ip;
    station.macAdress = mac;
    StationStore().insertStation(station);
}

int childFailure(int code, const QString& what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    return code;
}

// One LAN. Three stations in waves of two, one second apart: the first two packets together, the third a
// second later, by the kernel's arrival stamps. Then the timer's run of a plan due now wakes them once.
int runWavesChild()
{
    if (!NetNamespace::insidePrivateNamespace())
        return childFailure(10, QStringLiteral("not inside a private network namespace: nothing sent"));
    LanNamespaces lans;
    const int lan = lans.addLan({ QStringLiteral("10.5.0.1/24") }, { QStringLiteral("10.5.0.2/24") });
    if (lan < 0 || !lans.ip({ "route", "del", "255.255.255.255/32", "dev", "lo" })
        || !lans.ip({ "route", "add", "default", "via", "10.5.0.2" }))
        return childFailure(11, lans.error());
    const std::unique_ptr<QUdpSocket> socket = lans.udpSocketIn(lan, QHostAddress::AnyIPv4, 2052);
    if (!socket)
        return childFailure(12, lans.error());
    StampedReceiver stamped(socket->socketDescriptor());
    TempDatabase db;
    if (!db.isValid() || !stamped.isValid())
        return childFailure(13, QStringLiteral("no database or no arrival stamps"));
    addStation(QStringLiteral("EST1"), QStringLiteral("10.5.0.11"), QStringLiteral("00AA00000011"),
        QStringLiteral("LAB1"));
    addStation(QStringLiteral("EST2"), QStringLiteral("10.5.0.12"), QStringLiteral("00AA00000012"),
        QStringLiteral("LAB1"));
    // Another room: never woken by the plan.
    addStation(QStringLiteral("OUTRA"), QStringLiteral("10.5.0.14"), QStringLiteral("00AA00000014"),
        QStringLiteral("LAB2"));
    addStation(QStringLiteral("EST3"), QStringLiteral("10.5.0.13"), QStringLiteral("00AA00000013"),
        QStringLiteral("Lab1"));
    Database::close();
    const QStringList onDb { QStringLiteral("--banco"), db.folder() };
    if (banco(onDb + QStringList { "porta-wol", "2052" }).exitCode != 0)
        return childFailure(14, QStringLiteral("the port was not stored"));
    const Outcome added = banco(onDb
        + QStringList { "agenda", "add", "ONDAS", "--acao", "Ligar", "--dias", "todos", "--hora", "07:30",
            "--onda", "2", "--intervalo", "1", "--salas", "lab1" });
    if (added.exitCode != 0)
        return childFailure(15, added.err);

    const Outcome run = banco(onDb + QStringList { "agenda", "run", "ONDAS" });
    QList<StampedReceiver::Datagram> received;
    QDeadlineTimer deadline(10000);
    while (received.size() < 3 && !deadline.hasExpired()) {
        stamped.wait(200);
        received += stamped.take();
    }
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (run.exitCode != 0 || lines.size() != 4 || !lines.last().startsWith(QLatin1String("Ligar ONDAS "))
        || !lines.last().endsWith(QLatin1String(": pacote enviado a 3 de 3")))
        return childFailure(
            16, QStringLiteral("exit %1, output:\n%2%3").arg(run.exitCode).arg(run.out, run.err));
    stamped.wait(300);
    received += stamped.take();
    if (received.size() != 3)
        return childFailure(17, QStringLiteral("%1 datagrams").arg(received.size()));
    for (int i = 0; i < 3; ++i) {
        if (received.at(i).data
            != MagicPacket::build(
                *MacAddress::parse(QStringLiteral("00AA0000001%1").arg(i + 1)), QByteArray()))
            return childFailure(18, QStringLiteral("datagram %1 is not EST%1's").arg(i + 1));
    }
    // The spacing is the lower bound that matters; how much later the machine gets round to it is its own.
    const qint64 together = StampedReceiver::msBetween(received.at(0), received.at(1));
    const qint64 apart = StampedReceiver::msBetween(received.at(1), received.at(2));
    if (together > 500 || apart < 990)
        return childFailure(19, QStringLiteral("waves %1 ms and %2 ms apart").arg(together).arg(apart));

    // Due now: stored a while ago for this minute. The timer's run wakes it; a second run finds it taken.
    const QDateTime now = QDateTime::currentDateTime();
    {
        SideConnection side(db.filePath());
        const QString hora = now.toString(QStringLiteral("HH:mm"));
        if (!side.exec(QStringLiteral("update agendamentos set HORA = ?, ONDA = 20, ALTERADO = ?"),
                     { hora, now.toUTC().addDays(-1).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")) })
                 .isEmpty())
            return childFailure(20, QStringLiteral("the plan could not be moved to now"));
    }
    const Outcome due = banco(onDb + QStringList { "agenda", "run", "--devidos" });
    received.clear();
    deadline.setRemainingTime(10000);
    while (received.size() < 3 && !deadline.hasExpired()) {
        stamped.wait(200);
        received += stamped.take();
    }
    if (due.exitCode != 0 || received.size() != 3)
        return childFailure(21,
            QStringLiteral("exit %1, %2 datagrams, output:\n%3%4")
                .arg(due.exitCode)
                .arg(received.size())
                .arg(due.out, due.err));
    const Outcome again = banco(onDb + QStringList { "agenda", "run", "--devidos" });
    // Nothing more comes: a packet would be here well within half a second on this one link.
    stamped.wait(500);
    const QList<StampedReceiver::Datagram> extra = stamped.take();
    const bool more = !extra.isEmpty();
    if (again.exitCode != 0 || !again.out.contains(QStringLiteral("já executado por kelvarin-banco@"))
        || more)
        return childFailure(22,
            QStringLiteral("exit %1, %2 more datagrams (%3), output:\n%4%5")
                .arg(again.exitCode)
                .arg(extra.size())
                .arg(extra.isEmpty() ? QString() : QString::fromLatin1(extra.first().data.left(6).toHex()))
                .arg(again.out, again.err));
    return 0;
}

} // namespace

class TstBancoAgenda : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void badCommandLinesAreRefused_data();
    void badCommandLinesAreRefused();
    void plansAndHolidaysAreStoredListedAndRemoved();
    void switchingOffIsLeftToTheConsoles();
    void dueRunsAreTakenOnceAndSayNothingWhenNoneIsDue();
    void ligarGoesInWavesFromThisMachine();
};

void TstBancoAgenda::initTestCase()
{
    if (NetNamespace::childMode() == kWavesChildMode)
        NetNamespace::exitChild(runWavesChild());
}

void TstBancoAgenda::badCommandLinesAreRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QStringList add { "agenda", "add", "LAB1" };
    QTest::newRow("no subcommand") << QStringList { "agenda" }
                                   << "agenda espera list, add, remove, run ou feriado";
    QTest::newRow("unknown subcommand")
        << QStringList { "agenda", "mostrar" } << "agenda não tem o comando mostrar";
    QTest::newRow("add without fields") << add << "agenda add precisa de --acao, --dias e --hora";
    QTest::newRow("add without a name") << QStringList { "agenda", "add", "--acao", "Ligar", "--dias", "seg",
        "--hora", "07:30" } << "agenda add espera um NOME";
    QTest::newRow("bad action") << add
            + QStringList { "--acao", "Suspender", "--dias", "seg", "--hora", "07:30" }
                                << "--acao aceita Ligar, Desligar ou Reiniciar";
    QTest::newRow("bad days") << add
            + QStringList { "--acao", "Ligar", "--dias", "segunda", "--hora", "07:30" }
                              << "--dias aceita";
    QTest::newRow("bad time") << add + QStringList { "--acao", "Ligar", "--dias", "seg", "--hora", "7h30" }
                              << "--hora espera HH:MM";
    QTest::newRow("bad wave") << add
            + QStringList { "--acao", "Ligar", "--dias", "seg", "--hora", "07:30", "--onda", "0" }
                              << "--onda espera de 1 a 1000";
    QTest::newRow("bad spacing") << add
            + QStringList { "--acao", "Ligar", "--dias", "seg", "--hora", "07:30", "--intervalo", "x" }
                                 << "--intervalo espera de 0 a 600";
    QTest::newRow("blank room") << add
            + QStringList { "--acao", "Ligar", "--dias", "seg", "--hora", "07:30", "--salas", "LAB1,,LAB2" }
                                << "--salas tem uma sala em branco";
    QTest::newRow("sparing users for Ligar")
        << add + QStringList { "--acao", "Ligar", "--dias", "seg", "--hora", "07:30", "--pular-usuario" }
        << "--pular-usuario só vale para Desligar";
    QTest::newRow("fields for list") << QStringList { "agenda", "list", "--hora", "07:30" }
                                     << "só valem com agenda add";
    QTest::newRow("fields elsewhere")
        << QStringList { "list", "--dias", "seg" } << "só valem com o comando agenda add";
    QTest::newRow("--acao elsewhere")
        << QStringList { "list", "--acao", "Ligar" } << "--acao só vale com os comandos eventos e agenda add";
    QTest::newRow("--devidos elsewhere")
        << QStringList { "agenda", "list", "--devidos" } << "--devidos só vale com agenda run";
    QTest::newRow("run without a name")
        << QStringList { "agenda", "run" } << "agenda run espera um NOME ou --devidos";
    QTest::newRow("--devidos with a name")
        << QStringList { "agenda", "run", "LAB1", "--devidos" } << "agenda run --devidos não leva NOME";
    QTest::newRow("bad holiday") << QStringList { "agenda", "feriado", "add", "31/02/2031" }
                                 << "data inválida";
    QTest::newRow("holiday without date")
        << QStringList { "agenda", "feriado", "add" } << "use agenda feriado add";
}

void TstBancoAgenda::badCommandLinesAreRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // The folder does not exist: the command line is refused before any database is opened.
    QTemporaryDir dir;
    const Outcome outcome
        = banco(QStringList { "--banco", dir.filePath(QStringLiteral("nada")) } + arguments);
    QCOMPARE(outcome.exitCode, 2);
    QVERIFY2(outcome.err.contains(message), qPrintable(outcome.err));
    QVERIFY(outcome.out.isEmpty());
}

void TstBancoAgenda::plansAndHolidaysAreStoredListedAndRemoved()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    Database::close();
    const QStringList onDb { QStringLiteral("--banco"), db.folder() };
    QCOMPARE(banco(onDb + QStringList { "agenda", "list" }).out, QStringLiteral("Nenhum agendamento\n"));
    Outcome added = banco(onDb
        + QStringList { "agenda", "add", "LAB1 noite", "--acao", "desligar", "--dias", "seg-sex", "--hora",
            "19:00", "--salas", "LAB1, LAB2", "--pular-usuario" });
    QCOMPARE(added.exitCode, 0);
    QVERIFY2(
        added.out.startsWith(QStringLiteral("Agendamento incluído: LAB1 noite: Desligar, salas LAB1, LAB2, "
                                            "seg-sex 19:00, pula estações com usuário, ativo; próxima: ")),
        qPrintable(added.out));
    added = banco(onDb
        + QStringList { "agenda", "add", "LAB1 noite", "--acao", "Desligar", "--dias", "sáb", "--hora",
            "12:00", "--inativo" });
    QCOMPARE(added.out,
        QStringLiteral("Agendamento alterado: LAB1 noite: Desligar, todas as estações, sáb 12:00, "
                       "desativado\n"));
    QCOMPARE(banco(onDb + QStringList { "agenda", "feriado", "add", "25/12/2031", "Natal" }).exitCode, 0);
    QCOMPARE(banco(onDb + QStringList { "agenda", "feriado", "add", "2031-01-01" }).exitCode, 0);
    QCOMPARE(banco(onDb + QStringList { "agenda", "list" }).out,
        QStringLiteral("LAB1 noite: Desligar, todas as estações, sáb 12:00, desativado\n"
                       "Feriado: 01/01/2031\n"
                       "Feriado: 25/12/2031 Natal\n"));
    QCOMPARE(banco(onDb + QStringList { "agenda", "feriado", "remove", "01/01/2031" }).exitCode, 0);
    const Outcome noHoliday = banco(onDb + QStringList { "agenda", "feriado", "remove", "01/01/2031" });
    QCOMPARE(noHoliday.exitCode, 1);
    QVERIFY2(
        noHoliday.err.contains(QStringLiteral("não há feriado em 01/01/2031")), qPrintable(noHoliday.err));

    QCOMPARE(banco(onDb + QStringList { "agenda", "remove", "LAB1 noite" }).out,
        QStringLiteral("Agendamento excluído: LAB1 noite\n"));
    const Outcome gone = banco(onDb + QStringList { "agenda", "remove", "LAB1 noite" });
    QCOMPARE(gone.exitCode, 1);
    QVERIFY2(gone.err.contains(QStringLiteral("não existe o agendamento LAB1 noite")), qPrintable(gone.err));
}

void TstBancoAgenda::switchingOffIsLeftToTheConsoles()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    Database::close();
    const QStringList onDb { QStringLiteral("--banco"), db.folder() };
    QCOMPARE(banco(onDb
                 + QStringList { "agenda", "add", "NOITE", "--acao", "Desligar", "--dias", "todos", "--hora",
                     "19:00" })
                 .exitCode,
        0);
    const Outcome run = banco(onDb + QStringList { "agenda", "run", "NOITE" });
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral(
                 "só um console, com os agentes conectados, o executa (Sistema > Agendamentos > Executar "
                 "agora); daqui, pelo console aberto: kelvarin-banco desligar --sala SALA ou --todas")),
        qPrintable(run.err));
}

void TstBancoAgenda::dueRunsAreTakenOnceAndSayNothingWhenNoneIsDue()
{
    // No station has a MAC: nothing is sent from this machine's own network, whatever runs.
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    addStation(QStringLiteral("SEMMAC"), QStringLiteral("10.9.0.1"), QString());
    Database::close();
    const QStringList onDb { QStringLiteral("--banco"), db.folder() };
    // No plan: silent, as a timer's every minute should be.
    Outcome due = banco(onDb + QStringList { "agenda", "run", "--devidos" });
    QCOMPARE(due.exitCode, 0);
    QCOMPARE(due.out, QString());
    const QDateTime now = QDateTime::currentDateTime();
    QCOMPARE(banco(onDb
                 + QStringList { "agenda", "add", "LAB", "--acao", "Ligar", "--dias", "todos", "--hora",
                     now.toString(QStringLiteral("HH:mm")) })
                 .exitCode,
        0);
    // Stored this minute, after its time began: not made up.
    due = banco(onDb + QStringList { "agenda", "run", "--devidos" });
    QCOMPARE(due.out, QString());
    {
        SideConnection side(db.filePath());
        QCOMPARE(side.exec(QStringLiteral("update agendamentos set ALTERADO = ?"),
                     { now.toUTC().addDays(-1).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")) }),
            QString());
        // A console took this run first.
        QCOMPARE(
            side.exec(QStringLiteral(
                          "insert into agendamento_execucoes (NOME, PREVISTO, CONSOLE) values (?, ?, ?)"),
                { QStringLiteral("LAB"),
                    PlanSchedule::runKey(
                        QDateTime(now.date(), QTime(now.time().hour(), now.time().minute()))),
                    QStringLiteral("console-a") }),
            QString());
    }
    due = banco(onDb + QStringList { "agenda", "run", "--devidos" });
    QCOMPARE(due.exitCode, 0);
    QCOMPARE(due.out,
        QStringLiteral("LAB %1: já executado por console-a\n").arg(now.toString(QStringLiteral("HH:mm"))));
}

void TstBancoAgenda::ligarGoesInWavesFromThisMachine()
{
    const NetNamespace::Result child = NetNamespace::runSelf(kWavesChildMode);
    if (!child.ran)
        QSKIP(qPrintable(child.skipReason));
    QVERIFY2(!child.timedOut, "the child in the namespace did not finish");
    QVERIFY2(child.exitCode == 0, child.errors.constData());
}

QTEST_GUILESS_MAIN(TstBancoAgenda)
#include "tst_bancoagenda.moc"
