// SPDX-License-Identifier: GPL-3.0-or-later
// kelvarin-banco eventos, the real program on a real register: the tool's own changes on record with the
// command line as origin, this user and this machine; the filters by local day, station and action; the
// CSV; and a wrong date or option refused with exit status 2.

#include "data/AuditLog.h"
#include "data/Database.h"
#include "support/ConsoleProcess.h"
#include "support/SideConnection.h"
#include "support/TempDatabase.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

namespace {

struct Outcome
{
    int exitCode = -1;
    QString out;
    QString err;
};

AuditEvent stored(const QString& action, const QString& station, const QDateTime& whenUtc)
{
    AuditEvent event;
    event.whenUtc = whenUtc;
    event.console = QStringLiteral("outro-console");
    event.origin.user = QStringLiteral("ana");
    event.action = action;
    event.stationCod = 3;
    event.stationName = station;
    event.outcome = QStringLiteral("enviado");
    event.detail = QStringLiteral("com, vírgula");
    return event;
}

} // namespace

class TstBancoEventos : public QObject
{
    Q_OBJECT

private slots:
    void toolChangesAreOnRecord();
    void filtersByLocalDayStationAndAction();
    void csvAsTheExportWritesIt();
    void wrongInputIsUsageError_data();
    void wrongInputIsUsageError();

private:
    Outcome banco(const TempDatabase& db, const QStringList& arguments, const QByteArray& timeZone = "UTC");
};

Outcome TstBancoEventos::banco(
    const TempDatabase& db, const QStringList& arguments, const QByteArray& timeZone)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QString::fromLatin1(timeZone));
    process.setProcessEnvironment(environment);
    process.start(
        ConsoleProcess::bancoProgram(), QStringList { QStringLiteral("--banco"), db.folder() } + arguments);
    Outcome outcome;
    if (!process.waitForFinished(60000))
        return outcome;
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

void TstBancoEventos::toolChangesAreOnRecord()
{
    TempDatabase db(TempDatabase::engineUnderTest(), true, false);
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    QCOMPARE(banco(db, { QStringLiteral("porta-wol"), QStringLiteral("9") }).exitCode, 0);
    const QString csv = db.folder() + QStringLiteral("novas.csv");
    QFile file(csv);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("NOME,HOST,IP,MACADRESS\nSALA01,sala01,10.0.0.1,00:11:22:33:44:55\nSALA02,sala02,10.0.0.2,00:"
               "11:22:33:44:56\n");
    file.close();
    QCOMPARE(banco(db, { QStringLiteral("import"), csv }).exitCode, 0);
    // Reading changes nothing and is not on record itself.
    QCOMPARE(banco(db, { QStringLiteral("porta-wol") }).exitCode, 0);

    Database::open(db.folder());
    const QList<AuditEvent> events = AuditLog().read();
    Database::close();
    QCOMPARE(events.size(), 2);
    for (const AuditEvent& event : events) {
        QCOMPARE(event.origin.kind, CommandOrigin::Kind::CommandLine);
        QCOMPARE(event.origin.user, AuditLog::osUser());
        QCOMPARE(event.console, AuditLog::hostName());
        QCOMPARE(event.outcome, QStringLiteral("gravado"));
        QVERIFY(qAbs(event.whenUtc.secsTo(QDateTime::currentDateTimeUtc())) < 120);
    }
    QCOMPARE(events.at(0).action, QStringLiteral("Configuração alterada"));
    QCOMPARE(events.at(0).detail, QStringLiteral("porta-wol = 9"));
    QCOMPARE(events.at(1).action, QStringLiteral("Importação"));
    QVERIFY2(events.at(1).detail.startsWith(QStringLiteral("2 estações")), qPrintable(events.at(1).detail));

    const Outcome shown = banco(db, { QStringLiteral("eventos") });
    QCOMPARE(shown.exitCode, 0);
    QVERIFY2(shown.out.contains(QStringLiteral("linha de comando")), qPrintable(shown.out));
    QVERIFY2(shown.out.contains(QStringLiteral("porta-wol = 9")), qPrintable(shown.out));
}

void TstBancoEventos::filtersByLocalDayStationAndAction()
{
    TempDatabase db(TempDatabase::engineUnderTest());
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    // 01:30 UTC on 2 January is 22:30 of 1 January in São Paulo (UTC-3).
    AuditLog().append({
        stored(QStringLiteral("Ligar"), QStringLiteral("SALA01"),
            QDateTime(QDate(2026, 1, 2), QTime(1, 30), Qt::UTC)),
        stored(QStringLiteral("Reiniciar"), QStringLiteral("SALA02"),
            QDateTime(QDate(2026, 1, 2), QTime(15, 0), Qt::UTC)),
        stored(QStringLiteral("Ligar"), QStringLiteral("SALA02"),
            QDateTime(QDate(2026, 1, 3), QTime(15, 0), Qt::UTC)),
    });
    Database::close();
    const QByteArray saoPaulo = "America/Sao_Paulo";
    const struct
    {
        QStringList arguments;
        QStringList shown;
        QStringList hidden;
    } cases[] = {
        { { "--desde", "2026-01-02", "--ate", "02/01/2026" }, { "SALA02" }, { "SALA01", "2026-01-03" } },
        { { "--ate", "2026-01-01" }, { "2026-01-01 22:30:00", "SALA01" }, { "SALA02" } },
        { { "--estacao", "sala02" }, { "Reiniciar", "2026-01-03 12:00:00" }, { "SALA01" } },
        { { "--acao", "ligar" }, { "SALA01", "2026-01-03" }, { "Reiniciar" } },
    };
    for (const auto& one : cases) {
        const Outcome outcome
            = banco(db, QStringList { QStringLiteral("eventos") } + one.arguments, saoPaulo);
        QCOMPARE(outcome.exitCode, 0);
        for (const QString& text : one.shown)
            QVERIFY2(outcome.out.contains(text), qPrintable(one.arguments.join(' ') + ":\n" + outcome.out));
        for (const QString& text : one.hidden)
            QVERIFY2(!outcome.out.contains(text), qPrintable(one.arguments.join(' ') + ":\n" + outcome.out));
    }
    const Outcome none
        = banco(db, { QStringLiteral("eventos"), QStringLiteral("--estacao"), QStringLiteral("X") });
    QCOMPARE(none.exitCode, 0);
    QCOMPARE(none.out, QStringLiteral("Nenhum evento registrado com esses filtros\n"));
}

void TstBancoEventos::csvAsTheExportWritesIt()
{
    TempDatabase db(TempDatabase::engineUnderTest());
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    AuditLog().append({ stored(QStringLiteral("=Ligar"), QStringLiteral("SALA01"),
        QDateTime(QDate(2026, 1, 2), QTime(1, 30), Qt::UTC)) });
    Database::close();
    const Outcome outcome = banco(db, { QStringLiteral("eventos"), QStringLiteral("--csv") });
    QCOMPARE(outcome.exitCode, 0);
    QCOMPARE(outcome.out,
        QStringLiteral(
            "QUANDO,CONSOLE,USUARIO,ORIGEM,ACAO,COD,ESTACAO,RESULTADO,DETALHE\r\n"
            "2026-01-02 01:30:00,outro-console,ana,console,'=Ligar,3,SALA01,enviado,\"com, vírgula\"\r\n"));
}

void TstBancoEventos::wrongInputIsUsageError_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("month 13") << QStringList { "eventos", "--desde", "2026-13-01" }
                              << "--desde espera uma data";
    QTest::newRow("31 February") << QStringList { "eventos", "--ate", "31/02/2026" }
                                 << "--ate espera uma data";
    QTest::newRow("a word") << QStringList { "eventos", "--desde", "ontem" } << "\"ontem\"";
    QTest::newRow("short digits") << QStringList { "eventos", "--desde", "2026-1-2" }
                                  << "AAAA-MM-DD ou DD/MM/AAAA";
    QTest::newRow("after") << QStringList { "eventos", "--desde", "2026-02-02", "--ate", "2026-02-01" }
                           << "é depois de --ate";
    QTest::newRow("other command") << QStringList { "list", "--csv" }
                                   << "--csv só vale com o comando eventos";
    QTest::newRow("argument") << QStringList { "eventos", "SALA01" } << "não leva argumentos";
}

void TstBancoEventos::wrongInputIsUsageError()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    TempDatabase db(TempDatabase::engineUnderTest(), true, false);
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    const Outcome outcome = banco(db, arguments);
    QCOMPARE(outcome.exitCode, 2);
    QVERIFY2(outcome.err.contains(message), qPrintable(outcome.err));
    QVERIFY(outcome.out.isEmpty());
}

QTEST_GUILESS_MAIN(TstBancoEventos)
#include "tst_bancoeventos.moc"
