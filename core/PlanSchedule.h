// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// When a power plan runs: its times in local time, the holidays it skips, how late a missed one may still
// be made up, and the texts its days, times and commands are written with.

#include "core/PowerPlan.h"

#include <QDate>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <optional>

class PlanSchedule
{
public:
    // A time missed (the console was off or busy) is made up only while it is less than this late.
    static constexpr qint64 kMaxLateMs = 10 * 60 * 1000;

    // The time of the plan due at now: the latest of its times not after now and less than kMaxLateMs
    // before it, on one of its days and not a holiday, and not before the plan was last stored. None
    // when the plan is switched off.
    static std::optional<QDateTime> due(
        const PowerPlan& plan, const QSet<QDate>& holidays, const QDateTime& now);
    // Its first time after `after` (holidays skipped), within the next year; none when it never runs.
    static std::optional<QDateTime> next(
        const PowerPlan& plan, const QSet<QDate>& holidays, const QDateTime& after);
    // The key of one run of a plan: its local date and time, "yyyy-MM-dd HH:mm".
    static QString runKey(const QDateTime& scheduled);

    // Days as text: "seg,ter,qua,qui,sex" (also ranges "seg-sex", "todos", the numbers 1 to 7 from
    // Monday, accents and letter case aside). None on anything else or no day at all.
    static std::optional<int> parseDays(const QString& text);
    // The days in the short form parseDays reads ("seg-sex", "sáb,dom", "todos").
    static QString daysText(int dias);
    // "HH:mm", 00:00 to 23:59.
    static std::optional<QTime> parseTime(const QString& text);
    // The three commands a plan can give, by their name ("Ligar", "Desligar", "Reiniciar"; letter case
    // aside).
    static std::optional<StationCommand::Id> parseAction(const QString& text);
    static QString actionText(StationCommand::Id id);
    // A holiday as the operator types it: "dd/MM/yyyy" or "yyyy-MM-dd".
    static QDate parseDate(const QString& text);
};
