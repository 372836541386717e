// SPDX-License-Identifier: GPL-3.0-or-later
// When a power plan is due: its days and time, the holidays it skips, how late a missed time may still run,
// and the texts its days are written in.

#include "core/PlanSchedule.h"

#include <QtTest>

namespace {

// Monday 6 January 2031 and the days after it.
const QDate kMonday(2031, 1, 6);

PowerPlan workingDaysAt0730()
{
    PowerPlan plan;
    plan.nome = QStringLiteral("LAB1");
    plan.dias = *PlanSchedule::parseDays(QStringLiteral("seg-sex"));
    plan.hora = QTime(7, 30);
    return plan;
}

QDateTime at(int dayAfterMonday, int hour, int minute, int second = 0)
{
    return QDateTime(kMonday.addDays(dayAfterMonday), QTime(hour, minute, second));
}

} // namespace

class TstPlanSchedule : public QObject
{
    Q_OBJECT

private slots:
    void dueOnItsDaysAtItsTime_data();
    void dueOnItsDaysAtItsTime();
    void holidayAndSwitchedOffAreNeverDue();
    void aTimeBeforeThePlanWasStoredIsNotMadeUp();
    void nextSkipsHolidaysAndOtherDays();
    void daysReadAndWritten_data();
    void daysReadAndWritten();
    void badDaysTimesAndActionsAreRefused();
};

void TstPlanSchedule::dueOnItsDaysAtItsTime_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("due");
    QTest::newRow("Monday at the time") << at(0, 7, 30) << true;
    QTest::newRow("Friday 5 minutes late") << at(4, 7, 35) << true;
    QTest::newRow("9 minutes 59 late") << at(0, 7, 39, 59) << true;
    QTest::newRow("10 minutes late") << at(0, 7, 40) << false;
    QTest::newRow("15 minutes late") << at(0, 7, 45) << false;
    QTest::newRow("a second early") << at(0, 7, 29, 59) << false;
    QTest::newRow("Saturday") << at(5, 7, 30) << false;
    QTest::newRow("Sunday") << at(6, 7, 31) << false;
}

void TstPlanSchedule::dueOnItsDaysAtItsTime()
{
    QFETCH(QDateTime, now);
    QFETCH(bool, due);
    const std::optional<QDateTime> found = PlanSchedule::due(workingDaysAt0730(), {}, now);
    QCOMPARE(found.has_value(), due);
    if (due)
        QCOMPARE(*found, QDateTime(now.date(), QTime(7, 30)));
}

void TstPlanSchedule::holidayAndSwitchedOffAreNeverDue()
{
    PowerPlan plan = workingDaysAt0730();
    QVERIFY(!PlanSchedule::due(plan, { kMonday }, at(0, 7, 30)));
    QVERIFY(PlanSchedule::due(plan, { kMonday }, at(1, 7, 30)));
    plan.ativo = false;
    QVERIFY(!PlanSchedule::due(plan, {}, at(1, 7, 30)));
    QVERIFY(!PlanSchedule::next(plan, {}, at(1, 7, 0)));

    // Just after midnight, yesterday's time late enough is still due; a holiday yesterday is not.
    PowerPlan night = workingDaysAt0730();
    night.hora = QTime(23, 55);
    QCOMPARE(*PlanSchedule::due(night, {}, at(1, 0, 2)), at(0, 23, 55));
    QVERIFY(!PlanSchedule::due(night, { kMonday }, at(1, 0, 2)));
}

void TstPlanSchedule::aTimeBeforeThePlanWasStoredIsNotMadeUp()
{
    PowerPlan plan = workingDaysAt0730();
    plan.alteradoUtc = at(0, 7, 33).toUTC();
    QVERIFY(!PlanSchedule::due(plan, {}, at(0, 7, 35)));
    QVERIFY(PlanSchedule::due(plan, {}, at(1, 7, 35)));
}

void TstPlanSchedule::nextSkipsHolidaysAndOtherDays()
{
    const PowerPlan plan = workingDaysAt0730();
    QCOMPARE(*PlanSchedule::next(plan, {}, at(0, 7, 0)), at(0, 7, 30));
    QCOMPARE(*PlanSchedule::next(plan, {}, at(0, 7, 30)), at(1, 7, 30));
    // Friday evening: Monday; with Monday a holiday, Tuesday.
    QCOMPARE(*PlanSchedule::next(plan, {}, at(4, 18, 0)), at(7, 7, 30));
    QCOMPARE(*PlanSchedule::next(plan, { kMonday.addDays(7) }, at(4, 18, 0)), at(8, 7, 30));
}

void TstPlanSchedule::daysReadAndWritten_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("dias");
    QTest::addColumn<QString>("written");
    QTest::newRow("range") << QStringLiteral("seg-sex") << 0x1f << QStringLiteral("seg-sex");
    QTest::newRow("list") << QStringLiteral("Seg, qua,SEX") << 0x15 << QStringLiteral("seg,qua,sex");
    QTest::newRow("weekend with accent") << QStringLiteral("sáb,dom") << 0x60 << QStringLiteral("sáb,dom");
    QTest::newRow("weekend without") << QStringLiteral("sab-dom") << 0x60 << QStringLiteral("sáb,dom");
    QTest::newRow("numbers") << QStringLiteral("1-3,7") << 0x47 << QStringLiteral("seg-qua,dom");
    QTest::newRow("every day") << QStringLiteral("todos") << 0x7f << QStringLiteral("todos");
    QTest::newRow("working days") << QStringLiteral("úteis") << 0x1f << QStringLiteral("seg-sex");
}

void TstPlanSchedule::daysReadAndWritten()
{
    QFETCH(QString, text);
    QFETCH(int, dias);
    QFETCH(QString, written);
    QCOMPARE(PlanSchedule::parseDays(text).value_or(-1), dias);
    QCOMPARE(PlanSchedule::daysText(dias), written);
    QCOMPARE(PlanSchedule::parseDays(written).value_or(-1), dias);
}

void TstPlanSchedule::badDaysTimesAndActionsAreRefused()
{
    for (const char* bad : { "", "segunda", "sex-seg", "0", "8", "seg--ter", "seg,", "todos,seg" })
        QVERIFY2(!PlanSchedule::parseDays(QString::fromUtf8(bad)), bad);
    for (const char* bad : { "", "7", "24:00", "07:60", "7h30", "07:30:10" })
        QVERIFY2(!PlanSchedule::parseTime(QString::fromUtf8(bad)), bad);
    QCOMPARE(*PlanSchedule::parseTime(QStringLiteral("7:05")), QTime(7, 5));
    QCOMPARE(*PlanSchedule::parseAction(QStringLiteral("desligar")), StationCommand::Desligar);
    QVERIFY(!PlanSchedule::parseAction(QStringLiteral("Capturar Mac Adress")));
    QVERIFY(!PlanSchedule::parseAction(QStringLiteral("Suspender")));
    QCOMPARE(PlanSchedule::parseDate(QStringLiteral("25/12/2031")), QDate(2031, 12, 25));
    QCOMPARE(PlanSchedule::parseDate(QStringLiteral("2031-12-25")), QDate(2031, 12, 25));
    QVERIFY(!PlanSchedule::parseDate(QStringLiteral("31/02/2031")).isValid());
}

QTEST_APPLESS_MAIN(TstPlanSchedule)
#include "tst_planschedule.moc"
