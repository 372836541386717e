// SPDX-License-Identifier: GPL-3.0-or-later
// The audit log's table: added to an older register by its first write, what is written read back (the
// origin, the time in UTC), the filters, retention by a clock the test sets, and a register that refuses
// the writes: the events wait in memory, bounded, and go in once it takes them again.

#include "core/CoreError.h"
#include "data/AuditLog.h"
#include "data/AuditSettings.h"
#include "data/AuditWriter.h"
#include "data/Database.h"
#include "data/StationRegister.h"
#include "support/SideConnection.h"
#include "support/TempDatabase.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QtTest>

namespace {

const QDateTime kNow = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

AuditEvent makeEvent(const QString& action, int cod, const QString& name, const QDateTime& when = kNow)
{
    AuditEvent made;
    made.whenUtc = when;
    made.console = QStringLiteral("console-a");
    made.origin.kind = CommandOrigin::Kind::Console;
    made.origin.user = QStringLiteral("ana");
    made.action = action;
    made.stationCod = cod;
    made.stationName = name;
    made.outcome = QStringLiteral("enviado");
    return made;
}

QStringList actions(const QList<AuditEvent>& events)
{
    QStringList names;
    for (const AuditEvent& one : events)
        names << one.action + QLatin1Char('/') + one.stationName;
    return names;
}

// Holds the register's write lock from another connection until it goes.
class HeldLock
{
public:
    explicit HeldLock(const QString& file)
        : m_side(file)
    {
        if (m_side.isPostgres()) {
            m_error = m_side.exec(QStringLiteral("begin"));
            if (m_error.isEmpty())
                m_error = m_side.exec(QStringLiteral("lock table eventos in access exclusive mode"));
        } else {
            m_error = m_side.exec(QStringLiteral("begin exclusive"));
        }
    }
    ~HeldLock() { release(); }
    QString error() const { return m_error; }
    void release()
    {
        if (!m_released)
            m_side.exec(QStringLiteral("rollback"));
        m_released = true;
    }

private:
    SideConnection m_side;
    QString m_error;
    bool m_released = false;
};

} // namespace

class TstAuditLog : public QObject
{
    Q_OBJECT

private slots:
    void firstWriteAddsTheTableAndReadsBack();
    void filtersPickByTimeStationAndAction();
    void settingsDefaultAndStore();
    void retentionRemovesOnlyOlderEvents();
    void refusedWritesWaitInMemoryAndGoInLater();
    void memoryIsBoundedOldestDropped();
    void closedRegisterKeepsEventsUntilOpened();
    void registerAnnouncesItsOwnChanges();
};

void TstAuditLog::firstWriteAddsTheTableAndReadsBack()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    QVERIFY(!AuditLog().hasTable());
    QVERIFY(AuditLog().read().isEmpty());
    QVERIFY(!AuditLog().hasTable()); // reading adds nothing

    AuditEvent given = makeEvent(QStringLiteral("Reiniciar"), 7, QStringLiteral("SALA01"));
    given.origin.kind = CommandOrigin::Kind::CommandLine;
    given.detail = QStringLiteral("d");
    AuditLog().append({ given });

    SideConnection side(db.filePath());
    QCOMPARE(side.scalar(QStringLiteral("select count(*) from eventos")).toInt(), 1);
    QCOMPARE(side.scalar(QStringLiteral("select ORIGEM from eventos")).toString(),
        QStringLiteral("linha de comando"));
    QCOMPARE(side.scalar(QStringLiteral("select QUANDO from eventos")).toString(),
        QStringLiteral("2026-06-01 12:00:00.000"));
    const QList<AuditEvent> back = AuditLog().read();
    QCOMPARE(back.size(), 1);
    QCOMPARE(back.first().whenUtc, kNow);
    QCOMPARE(back.first().whenUtc.timeSpec(), Qt::UTC);
    QCOMPARE(back.first().console, QStringLiteral("console-a"));
    QCOMPARE(back.first().origin.user, QStringLiteral("ana"));
    QCOMPARE(back.first().origin.kind, CommandOrigin::Kind::CommandLine);
    QCOMPARE(back.first().stationCod, 7);
    QCOMPARE(back.first().stationName, QStringLiteral("SALA01"));
    QCOMPARE(back.first().outcome, QStringLiteral("enviado"));
    QCOMPARE(back.first().detail, QStringLiteral("d"));
}

void TstAuditLog::filtersPickByTimeStationAndAction()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    AuditLog().append({
        makeEvent(QStringLiteral("Ligar"), 1, QStringLiteral("A"), kNow.addDays(-3)),
        makeEvent(QStringLiteral("Reiniciar"), 2, QStringLiteral("B"), kNow.addDays(-2)),
        makeEvent(QStringLiteral("Ligar"), 2, QStringLiteral("B"), kNow.addDays(-1)),
        makeEvent(QStringLiteral("Desligar"), 1, QStringLiteral("A"), kNow),
    });
    const struct
    {
        const char* name;
        AuditLog::Filter filter;
        QStringList expected;
    } cases[] = {
        { "all", {}, { "Ligar/A", "Reiniciar/B", "Ligar/B", "Desligar/A" } },
        { "from", { kNow.addDays(-2), {}, 0, {}, {}, 0 }, { "Reiniciar/B", "Ligar/B", "Desligar/A" } },
        { "until (before)", { {}, kNow.addDays(-1), 0, {}, {}, 0 }, { "Ligar/A", "Reiniciar/B" } },
        { "station name, case aside", { {}, {}, 0, QStringLiteral("b"), {}, 0 },
            { "Reiniciar/B", "Ligar/B" } },
        { "station cod", { {}, {}, 1, {}, {}, 0 }, { "Ligar/A", "Desligar/A" } },
        { "action", { {}, {}, 0, {}, QStringLiteral("LIGAR"), 0 }, { "Ligar/A", "Ligar/B" } },
        { "newest two, oldest first", { {}, {}, 0, {}, {}, 2 }, { "Ligar/B", "Desligar/A" } },
    };
    for (const auto& one : cases)
        QVERIFY2(actions(AuditLog().read(one.filter)) == one.expected,
            qPrintable(QStringLiteral("%1: %2").arg(
                QLatin1String(one.name), actions(AuditLog().read(one.filter)).join(' '))));
}

void TstAuditLog::settingsDefaultAndStore()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    QCOMPARE(AuditSettings().read().retentionDays, 180);
    QCOMPARE(AuditSettings().read().agentConnections, true);
    AuditSettings().store({ 30, false });
    QCOMPARE(AuditSettings().read().retentionDays, 30);
    QCOMPARE(AuditSettings().read().agentConnections, false);
    QVERIFY_THROWS_EXCEPTION(CoreError, AuditSettings().setRetentionDays(0));
    QCOMPARE(AuditSettings().read().retentionDays, 30);
}

void TstAuditLog::retentionRemovesOnlyOlderEvents()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    AuditLog().append({
        makeEvent(QStringLiteral("old"), 1, QStringLiteral("A"), kNow.addDays(-31)),
        makeEvent(QStringLiteral("edge"), 1, QStringLiteral("A"), kNow.addDays(-30).addSecs(1)),
        makeEvent(QStringLiteral("new"), 1, QStringLiteral("A"), kNow.addDays(-1)),
    });
    QDateTime clock = kNow;
    AuditWriter writer([] { return Database::connection(); });
    writer.setClock([&clock] { return clock; });
    writer.setRetentionDays(30);
    QCOMPARE(writer.trim(), 1);
    QCOMPARE(actions(AuditLog().read()), QStringList({ "edge/A", "new/A" }));
    // Two seconds later the edge one is past the retention too.
    clock = kNow.addSecs(2);
    QCOMPARE(writer.trim(), 1);
    QCOMPARE(actions(AuditLog().read()), QStringList({ "new/A" }));
}

void TstAuditLog::refusedWritesWaitInMemoryAndGoInLater()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    AuditLog().ensureTable();
    AuditWriter writer([] { return Database::connection(); });
    QSignalSpy unwritable(&writer, &AuditWriter::unwritable);
    QSignalSpy again(&writer, &AuditWriter::writtenAgain);
    {
        HeldLock lock(db.filePath());
        QCOMPARE(lock.error(), QString());
        writer.add(makeEvent(QStringLiteral("one"), 1, QStringLiteral("A")));
        QElapsedTimer took;
        took.start();
        QVERIFY(!writer.flush());
        // The window's thread waits no longer than the short lock wait (with room for a loaded machine).
        QVERIFY2(took.elapsed() < 1000, qPrintable(QString::number(took.elapsed())));
        writer.add(makeEvent(QStringLiteral("two"), 1, QStringLiteral("A")));
        QVERIFY(!writer.flush());
        QCOMPARE(unwritable.size(), 1); // said once
        QCOMPARE(writer.queuedCount(), 2);
    }
    QVERIFY(writer.flush());
    QCOMPARE(again.size(), 1);
    QCOMPARE(again.first().at(0).toInt(), 2);
    QCOMPARE(writer.queuedCount(), 0);
    QCOMPARE(actions(AuditLog().read()), QStringList({ "one/A", "two/A" }));
    // The connection's own lock wait is as it was: a later write waits for a lock as long as ever.
    if (db.engine() == TempDatabase::Engine::Sqlite) {
        QSqlQuery wait(Database::connection());
        QVERIFY(wait.exec(QStringLiteral("PRAGMA busy_timeout")) && wait.next());
        QCOMPARE(wait.value(0).toInt(), Database::kBusyTimeoutMs);
    }
}

void TstAuditLog::memoryIsBoundedOldestDropped()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    AuditLog().ensureTable();
    AuditWriter writer([] { return Database::connection(); });
    QSignalSpy again(&writer, &AuditWriter::writtenAgain);
    {
        HeldLock lock(db.filePath());
        QCOMPARE(lock.error(), QString());
        for (int i = 0; i < AuditWriter::kMaxKept + 5; ++i)
            writer.add(makeEvent(QString::number(i), 1, QStringLiteral("A")));
        QVERIFY(!writer.flush());
        QCOMPARE(writer.queuedCount(), AuditWriter::kMaxKept);
        QCOMPARE(writer.droppedCount(), qint64(5));
    }
    // The first batch now, the rest batch after batch, each from its own turn of the event loop.
    QVERIFY(writer.flush());
    QVERIFY(writer.queuedCount() > 0);
    QTRY_COMPARE(writer.queuedCount(), 0);
    QTRY_COMPARE(again.size(), 1);
    QCOMPARE(again.first().at(1).toLongLong(), qint64(5));
    const QList<AuditEvent> stored = AuditLog().read();
    QCOMPARE(stored.size(), AuditWriter::kMaxKept);
    QCOMPARE(stored.first().action, QStringLiteral("5"));
}

void TstAuditLog::closedRegisterKeepsEventsUntilOpened()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    Database::close();
    AuditWriter writer([] { return Database::connection(); });
    QSignalSpy unwritable(&writer, &AuditWriter::unwritable);
    writer.add(makeEvent(QStringLiteral("one"), 1, QStringLiteral("A")));
    QVERIFY(!writer.flush());
    QCOMPARE(unwritable.size(), 1);
    QCOMPARE(writer.queuedCount(), 1);
    QCOMPARE(writer.trim(), -1);
    Database::open(db.folder());
    QVERIFY(writer.flush());
    QCOMPARE(actions(AuditLog().read()), QStringList({ "one/A" }));
}

void TstAuditLog::registerAnnouncesItsOwnChanges()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    StationRegister stations;
    QSignalSpy stored(&stations, &StationRegister::changeStored);
    Station one;
    one.nome = QStringLiteral("SALA01");
    one.host = QStringLiteral("sala01");
    one.ip = QStringLiteral("10.0.0.1");
    const int cod = stations.insertStation(one);
    one = stations.activeStations().first();
    Station changed = one;
    changed.ip = QStringLiteral("10.0.0.2");
    QVERIFY(stations.updateStation(one, changed));
    QVERIFY(stations.setDeleted(changed, true));
    stations.setWolPassword(QByteArray::fromHex("0102030405AB"));
    stations.setAuditSettings({ 90, true });
    QCOMPARE(stored.size(), 5);
    QCOMPARE(stored.at(0).at(0).toString(), QStringLiteral("Estação incluída"));
    QCOMPARE(stored.at(0).at(1).value<Station>().cod, cod);
    QCOMPARE(stored.at(1).at(2).toString(), QStringLiteral("IP: 10.0.0.1 → 10.0.0.2"));
    QCOMPARE(stored.at(2).at(0).toString(), QStringLiteral("Estação excluída"));
    // The password is named, never written down.
    QVERIFY(!stored.at(3).at(2).toString().contains(QStringLiteral("0102")));
    QCOMPARE(stored.at(4).at(2).toString(), QStringLiteral("DIASAUDITORIA = 90"));
    // A change made elsewhere is that program's to record.
    stations.takeChangeElsewhere(QStringLiteral("estacoes"));
    QCOMPARE(stored.size(), 5);
}

QTEST_GUILESS_MAIN(TstAuditLog)
#include "tst_auditlog.moc"
