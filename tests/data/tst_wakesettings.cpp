// SPDX-License-Identifier: GPL-3.0-or-later
// The switch-on command's settings in config: defaults on databases that lack their columns, the columns
// added by the first write, and values out of range refused or read as the default.

#include "core/CoreError.h"
#include "data/Database.h"
#include "data/WakeSettings.h"
#include "support/SideConnection.h"
#include "support/TempDatabase.h"

#include <QtTest>

namespace {

QString errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const CoreError& error) {
        return error.text();
    }
    return QString();
}

} // namespace

class TstWakeSettings : public QObject
{
    Q_OBJECT

private slots:
    void newDatabaseReadsTheDefaults();
    void eachSettingIsStoredAndReadBack();
    void firstWriteAddsItsColumnOnly();
    void emptyConfigTableGetsARow();
    void outOfRangeIsRefusedAndNothingWritten_data();
    void outOfRangeIsRefusedAndNothingWritten();
    void storedValueOutOfRangeReadsAsTheDefault_data();
    void storedValueOutOfRangeReadsAsTheDefault();
};

void TstWakeSettings::newDatabaseReadsTheDefaults()
{
    TempDatabase db;
    QVERIFY(db.isValid());
    const WakeSettings::Values values = WakeSettings().read();
    QCOMPARE(values.repeats, 1);
    QCOMPARE(values.port, 2050);
    QCOMPARE(values.prefixLength, 24);
    QCOMPARE(values.waitSeconds, 180);
}

void TstWakeSettings::eachSettingIsStoredAndReadBack()
{
    TempDatabase db;
    QVERIFY(db.isValid());
    const WakeSettings settings;
    settings.setRepeats(5);
    settings.setPort(9);
    settings.setPrefixLength(16);
    settings.setWaitSeconds(3600);
    WakeSettings::Values values = settings.read();
    QCOMPARE(values.repeats, 5);
    QCOMPARE(values.port, 9);
    QCOMPARE(values.prefixLength, 16);
    QCOMPARE(values.waitSeconds, 3600);

    settings.setRepeats(1);
    settings.setPort(65535);
    settings.setPrefixLength(30);
    settings.setWaitSeconds(10);
    values = settings.read();
    QCOMPARE(values.repeats, 1);
    QCOMPARE(values.port, 65535);
    QCOMPARE(values.prefixLength, 30);
    QCOMPARE(values.waitSeconds, 10);
}

void TstWakeSettings::firstWriteAddsItsColumnOnly()
{
    TempDatabase db;
    QVERIFY(db.isValid());
    SideConnection side(db.filePath());
    QVERIFY(!side.columns(QStringLiteral("config")).contains(QStringLiteral("PORTAWOL")));

    WakeSettings().setPort(7);

    const QStringList columns = side.columns(QStringLiteral("config"));
    QVERIFY2(columns.contains(QStringLiteral("PORTAWOL")), qPrintable(columns.join(' ')));
    QVERIFY(!columns.contains(QStringLiteral("REPETICOESWOL")));
    QCOMPARE(side.scalar(QStringLiteral("select count(*) from config")).toInt(), 1);
    QCOMPARE(side.scalar(QStringLiteral("select PORTAWOL from config")).toInt(), 7);
    // The row's other values are untouched.
    QCOMPARE(side.scalar(QStringLiteral("select TIPOCONEX from config")).toString(), QStringLiteral("IP"));
    QCOMPARE(WakeSettings().read().repeats, 1);
}

void TstWakeSettings::emptyConfigTableGetsARow()
{
    TempDatabase db;
    QVERIFY(db.isValid());
    SideConnection side(db.filePath());
    QCOMPARE(side.exec(QStringLiteral("delete from config")), QString());
    QCOMPARE(WakeSettings().read().port, 2050);

    WakeSettings().setRepeats(3);

    QCOMPARE(side.scalar(QStringLiteral("select count(*) from config")).toInt(), 1);
    QCOMPARE(WakeSettings().read().repeats, 3);
}

void TstWakeSettings::outOfRangeIsRefusedAndNothingWritten_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("value");
    QTest::newRow("no repeat") << "repeats" << 0;
    QTest::newRow("six repeats") << "repeats" << 6;
    QTest::newRow("port 0") << "port" << 0;
    QTest::newRow("port 65536") << "port" << 65536;
    QTest::newRow("prefix /7") << "prefix" << 7;
    QTest::newRow("prefix /31") << "prefix" << 31;
    QTest::newRow("wait 9 s") << "wait" << 9;
    QTest::newRow("wait 3601 s") << "wait" << 3601;
}

void TstWakeSettings::outOfRangeIsRefusedAndNothingWritten()
{
    QFETCH(QString, setting);
    QFETCH(int, value);
    TempDatabase db;
    QVERIFY(db.isValid());
    SideConnection side(db.filePath());
    const QStringList before = side.columns(QStringLiteral("config"));

    const WakeSettings settings;
    const QString error = errorOf([&] {
        if (setting == QLatin1String("repeats"))
            settings.setRepeats(value);
        else if (setting == QLatin1String("port"))
            settings.setPort(value);
        else if (setting == QLatin1String("prefix"))
            settings.setPrefixLength(value);
        else
            settings.setWaitSeconds(value);
    });
    QVERIFY2(error.contains(QString::number(value)), qPrintable(error));
    QCOMPARE(side.columns(QStringLiteral("config")), before);
}

void TstWakeSettings::storedValueOutOfRangeReadsAsTheDefault_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("stored");
    QTest::newRow("repeats 9") << "REPETICOESWOL"
                               << "9";
    QTest::newRow("repeats NULL") << "REPETICOESWOL"
                                  << "NULL";
    QTest::newRow("port 0") << "PORTAWOL"
                            << "0";
    QTest::newRow("port 70000") << "PORTAWOL"
                                << "70000";
    QTest::newRow("prefix 32") << "PREFIXOWOL"
                               << "32";
    QTest::newRow("wait 0") << "ESPERAWOL"
                            << "0";
}

void TstWakeSettings::storedValueOutOfRangeReadsAsTheDefault()
{
    QFETCH(QString, column);
    QFETCH(QString, stored);
    TempDatabase db;
    QVERIFY(db.isValid());
    SideConnection side(db.filePath());
    QCOMPARE(side.exec(QStringLiteral("alter table config add column %1 INTEGER").arg(column)), QString());
    QCOMPARE(side.exec(QStringLiteral("update config set %1 = %2").arg(column, stored)), QString());

    const WakeSettings::Values values = WakeSettings().read();
    QCOMPARE(values.repeats, 1);
    QCOMPARE(values.port, 2050);
    QCOMPARE(values.prefixLength, 24);
    QCOMPARE(values.waitSeconds, 180);
}

QTEST_GUILESS_MAIN(TstWakeSettings)
#include "tst_wakesettings.moc"
