// SPDX-License-Identifier: GPL-3.0-or-later
// The trusted agents' TLS port in config: the default on a database without the column, the column added
// by the first write, values out of range refused or read as the default, and the register's notice.

#include "core/CoreError.h"
#include "data/AgentTlsPortSetting.h"
#include "data/Database.h"
#include "data/StationRegister.h"
#include "support/SideConnection.h"
#include "support/TempDatabase.h"

#include <QSignalSpy>
#include <QtTest>

class TstAgentTlsPortSetting : public QObject
{
    Q_OBJECT

private slots:
    void databaseWithoutTheColumnReadsTheDefault();
    void firstWriteAddsTheColumnAndKeepsTheRow();
    void emptyConfigTableGetsARow();
    void outOfRangeIsRefusedAndNothingWritten_data();
    void outOfRangeIsRefusedAndNothingWritten();
    void storedValueOutOfRangeReadsAsTheDefault_data();
    void storedValueOutOfRangeReadsAsTheDefault();
    void theRegisterAnnouncesAStoredPortOnly();
};

void TstAgentTlsPortSetting::databaseWithoutTheColumnReadsTheDefault()
{
    TempDatabase db;
    QVERIFY(db.isValid());
    SideConnection side(db.filePath());
    QVERIFY(!side.columns(QStringLiteral("config")).contains(QStringLiteral("PORTATLS")));
    QCOMPARE(AgentTlsPortSetting().port(), quint16(201));
    QCOMPARE(StationRegister(Database::connection()).agentTlsPort(), quint16(201));
    // Reading adds nothing.
    QVERIFY(!side.columns(QStringLiteral("config")).contains(QStringLiteral("PORTATLS")));
}

void TstAgentTlsPortSetting::firstWriteAddsTheColumnAndKeepsTheRow()
{
    TempDatabase db;
    QVERIFY(db.isValid());
    SideConnection side(db.filePath());

    AgentTlsPortSetting().setPort(8201);

    const QStringList columns = side.columns(QStringLiteral("config"));
    QVERIFY2(columns.contains(QStringLiteral("PORTATLS")), qPrintable(columns.join(' ')));
    QCOMPARE(side.scalar(QStringLiteral("select count(*) from config")).toInt(), 1);
    QCOMPARE(side.scalar(QStringLiteral("select PORTATLS from config")).toInt(), 8201);
    QCOMPARE(side.scalar(QStringLiteral("select TIPOCONEX from config")).toString(), QStringLiteral("IP"));
    QCOMPARE(AgentTlsPortSetting().port(), quint16(8201));

    // Both ends of the range are taken.
    AgentTlsPortSetting().setPort(1);
    QCOMPARE(AgentTlsPortSetting().port(), quint16(1));
    AgentTlsPortSetting().setPort(65535);
    QCOMPARE(AgentTlsPortSetting().port(), quint16(65535));
    QCOMPARE(side.scalar(QStringLiteral("select count(*) from config")).toInt(), 1);
}

void TstAgentTlsPortSetting::emptyConfigTableGetsARow()
{
    TempDatabase db;
    QVERIFY(db.isValid());
    SideConnection side(db.filePath());
    QCOMPARE(side.exec(QStringLiteral("delete from config")), QString());
    QCOMPARE(AgentTlsPortSetting().port(), quint16(201));

    AgentTlsPortSetting().setPort(4433);

    QCOMPARE(side.scalar(QStringLiteral("select count(*) from config")).toInt(), 1);
    QCOMPARE(AgentTlsPortSetting().port(), quint16(4433));
}

void TstAgentTlsPortSetting::outOfRangeIsRefusedAndNothingWritten_data()
{
    QTest::addColumn<int>("value");
    QTest::newRow("0") << 0;
    QTest::newRow("-1") << -1;
    QTest::newRow("65536") << 65536;
}

void TstAgentTlsPortSetting::outOfRangeIsRefusedAndNothingWritten()
{
    QFETCH(int, value);
    TempDatabase db;
    QVERIFY(db.isValid());
    SideConnection side(db.filePath());
    const QStringList before = side.columns(QStringLiteral("config"));

    QString error;
    try {
        AgentTlsPortSetting().setPort(value);
    } catch (const CoreError& e) {
        error = e.text();
    }
    QCOMPARE(error, QStringLiteral("PORTATLS aceita de 1 a 65535, não %1").arg(value));
    QCOMPARE(side.columns(QStringLiteral("config")), before);

    // Refused through the register as well, with no notice.
    StationRegister stationRegister(Database::connection());
    QSignalSpy changed(&stationRegister, &StationRegister::configChanged);
    QVERIFY_THROWS_EXCEPTION(CoreError, stationRegister.setAgentTlsPort(value));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(side.columns(QStringLiteral("config")), before);
}

void TstAgentTlsPortSetting::storedValueOutOfRangeReadsAsTheDefault_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("NULL") << "NULL";
    QTest::newRow("0") << "0";
    QTest::newRow("70000") << "70000";
}

void TstAgentTlsPortSetting::storedValueOutOfRangeReadsAsTheDefault()
{
    QFETCH(QString, stored);
    TempDatabase db;
    QVERIFY(db.isValid());
    SideConnection side(db.filePath());
    QCOMPARE(side.exec(QStringLiteral("alter table config add column PORTATLS INTEGER")), QString());
    QCOMPARE(side.exec(QStringLiteral("update config set PORTATLS = %1").arg(stored)), QString());
    QCOMPARE(AgentTlsPortSetting().port(), quint16(201));
}

void TstAgentTlsPortSetting::theRegisterAnnouncesAStoredPortOnly()
{
    TempDatabase db;
    QVERIFY(db.isValid());
    StationRegister stationRegister(Database::connection());
    QSignalSpy changed(&stationRegister, &StationRegister::configChanged);
    stationRegister.setAgentTlsPort(5201);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(stationRegister.agentTlsPort(), quint16(5201));
    // Another connection reads what was stored.
    SideConnection side(db.filePath());
    QCOMPARE(side.scalar(QStringLiteral("select PORTATLS from config")).toInt(), 5201);
}

QTEST_GUILESS_MAIN(TstAgentTlsPortSetting)
#include "tst_agenttlsportsetting.moc"
