// SPDX-License-Identifier: GPL-3.0-or-later
// The probe interval in config (SONDAGEM), on both engines: the default on a register without the column,
// the column added by the first write, 0 kept as "off", values out of range refused or read as the default.

#include "core/CoreError.h"
#include "data/Database.h"
#include "data/PresenceIntervalSetting.h"
#include "data/StationRegister.h"
#include "support/SideConnection.h"
#include "support/TempDatabase.h"

#include <QSignalSpy>
#include <QtTest>

class TstPresenceIntervalSetting : public QObject
{
    Q_OBJECT

private slots:
    void storedAndReadOnBothEngines_data();
    void storedAndReadOnBothEngines();
    void outOfRangeIsRefusedAndNothingWritten();
    void storedValueOutOfRangeReadsAsTheDefault();
};

void TstPresenceIntervalSetting::storedAndReadOnBothEngines_data()
{
    QTest::addColumn<TempDatabase::Engine>("engine");
    QTest::newRow("SQLite") << TempDatabase::Engine::Sqlite;
    QTest::newRow("PostgreSQL") << TempDatabase::Engine::Postgres;
}

void TstPresenceIntervalSetting::storedAndReadOnBothEngines()
{
    QFETCH(TempDatabase::Engine, engine);
    TempDatabase db(engine);
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    SideConnection side(db.filePath());
    QVERIFY(!side.columns(QStringLiteral("config")).contains(QStringLiteral("SONDAGEM")));
    StationRegister stationRegister(Database::connection());
    QCOMPARE(stationRegister.presenceInterval(), 60);
    // Reading adds nothing.
    QVERIFY(!side.columns(QStringLiteral("config")).contains(QStringLiteral("SONDAGEM")));

    QSignalSpy changed(&stationRegister, &StationRegister::configChanged);
    stationRegister.setPresenceInterval(15);
    QCOMPARE(changed.count(), 1);
    QVERIFY(side.columns(QStringLiteral("config")).contains(QStringLiteral("SONDAGEM")));
    QCOMPARE(side.scalar(QStringLiteral("select SONDAGEM from config")).toInt(), 15);
    QCOMPARE(side.scalar(QStringLiteral("select count(*) from config")).toInt(), 1);
    QCOMPARE(stationRegister.presenceInterval(), 15);
    // 0 is "off", not an empty value read as the default; both ends of the range are taken.
    stationRegister.setPresenceInterval(0);
    QCOMPARE(stationRegister.presenceInterval(), 0);
    stationRegister.setPresenceInterval(3600);
    QCOMPARE(stationRegister.presenceInterval(), 3600);
}

void TstPresenceIntervalSetting::outOfRangeIsRefusedAndNothingWritten()
{
    TempDatabase db;
    QVERIFY(db.isValid());
    SideConnection side(db.filePath());
    const QStringList before = side.columns(QStringLiteral("config"));
    for (int value : { -1, 3601 }) {
        QString error;
        try {
            PresenceIntervalSetting().setSeconds(value);
        } catch (const CoreError& e) {
            error = e.text();
        }
        QCOMPARE(error, QStringLiteral("SONDAGEM aceita de 0 a 3600, não %1").arg(value));
    }
    QCOMPARE(side.columns(QStringLiteral("config")), before);
}

void TstPresenceIntervalSetting::storedValueOutOfRangeReadsAsTheDefault()
{
    TempDatabase db;
    QVERIFY(db.isValid());
    SideConnection side(db.filePath());
    QCOMPARE(side.exec(QStringLiteral("alter table config add column SONDAGEM INTEGER")), QString());
    for (const char* stored : { "NULL", "-5", "99999" }) {
        QCOMPARE(side.exec(QStringLiteral("update config set SONDAGEM = %1").arg(QLatin1String(stored))),
            QString());
        QCOMPARE(PresenceIntervalSetting().seconds(), 60);
    }
}

QTEST_GUILESS_MAIN(TstPresenceIntervalSetting)
#include "tst_presenceintervalsetting.moc"
