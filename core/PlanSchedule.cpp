// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/PlanSchedule.h"

#include <QStringList>

namespace {

// The week from Monday, as the operator writes it; the second spelling is the one without accents.
const char* const kDayNames[7] = { "seg", "ter", "qua", "qui", "sex", "sáb", "dom" };
const char* const kPlainDayNames[7] = { "seg", "ter", "qua", "qui", "sex", "sab", "dom" };
constexpr int kAllDays = 0x7f;
constexpr int kWorkingDays = 0x1f;
constexpr int kDaysLookedAhead = 370;

QString plain(const QString& text)
{
    QString folded = text.trimmed().toCaseFolded();
    folded.replace(QChar(0x00e1), QLatin1Char('a')); // á
    folded.replace(QChar(0x00fa), QLatin1Char('u')); // ú
    return folded;
}

// A day's number 1 (Monday) to 7, 0 for none.
int dayNumber(const QString& token)
{
    bool isNumber = false;
    const int number = token.toInt(&isNumber);
    if (isNumber)
        return number >= 1 && number <= 7 ? number : 0;
    for (int i = 0; i < 7; ++i) {
        if (token == QLatin1String(kPlainDayNames[i]))
            return i + 1;
    }
    return 0;
}

bool counts(const PowerPlan& plan, const QSet<QDate>& holidays, const QDate& date)
{
    return plan.runsOn(date.dayOfWeek()) && !holidays.contains(date);
}

} // namespace

std::optional<QDateTime> PlanSchedule::due(
    const PowerPlan& plan, const QSet<QDate>& holidays, const QDateTime& now)
{
    if (!plan.ativo || plan.dias == 0 || !plan.hora.isValid())
        return std::nullopt;
    // Yesterday's time can still be due just after midnight.
    for (const QDate& date : { now.date(), now.date().addDays(-1) }) {
        const QDateTime scheduled(date, plan.hora, now.timeSpec());
        const qint64 late = scheduled.msecsTo(now);
        if (late < 0 || late >= kMaxLateMs || !counts(plan, holidays, date))
            continue;
        if (plan.alteradoUtc.isValid() && scheduled.toUTC() < plan.alteradoUtc)
            continue;
        return scheduled;
    }
    return std::nullopt;
}

std::optional<QDateTime> PlanSchedule::next(
    const PowerPlan& plan, const QSet<QDate>& holidays, const QDateTime& after)
{
    if (!plan.ativo || plan.dias == 0 || !plan.hora.isValid())
        return std::nullopt;
    for (int day = 0; day < kDaysLookedAhead; ++day) {
        const QDate date = after.date().addDays(day);
        const QDateTime scheduled(date, plan.hora, after.timeSpec());
        if (scheduled > after && counts(plan, holidays, date))
            return scheduled;
    }
    return std::nullopt;
}

QString PlanSchedule::runKey(const QDateTime& scheduled)
{
    return scheduled.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

std::optional<int> PlanSchedule::parseDays(const QString& text)
{
    const QString all = plain(text);
    if (all == QLatin1String("todos"))
        return kAllDays;
    if (all == QLatin1String("uteis"))
        return kWorkingDays;
    int dias = 0;
    for (const QString& part : all.split(QLatin1Char(','))) {
        const QStringList ends = part.split(QLatin1Char('-'));
        if (ends.size() > 2)
            return std::nullopt;
        const int first = dayNumber(ends.first().trimmed());
        const int last = dayNumber(ends.last().trimmed());
        if (first == 0 || last == 0 || last < first)
            return std::nullopt;
        for (int day = first; day <= last; ++day)
            dias |= 1 << (day - 1);
    }
    return dias == 0 ? std::nullopt : std::optional<int>(dias);
}

QString PlanSchedule::daysText(int dias)
{
    if ((dias & kAllDays) == kAllDays)
        return QStringLiteral("todos");
    QStringList parts;
    int day = 0;
    while (day < 7) {
        if (!((dias >> day) & 1)) {
            ++day;
            continue;
        }
        int end = day;
        while (end + 1 < 7 && ((dias >> (end + 1)) & 1))
            ++end;
        if (end - day >= 2) {
            parts.append(
                QString::fromUtf8(kDayNames[day]) + QLatin1Char('-') + QString::fromUtf8(kDayNames[end]));
        } else {
            for (int each = day; each <= end; ++each)
                parts.append(QString::fromUtf8(kDayNames[each]));
        }
        day = end + 1;
    }
    return parts.join(QLatin1Char(','));
}

std::optional<QTime> PlanSchedule::parseTime(const QString& text)
{
    const QTime time = QTime::fromString(text.trimmed(), QStringLiteral("H:mm"));
    if (!time.isValid())
        return std::nullopt;
    return time;
}

std::optional<StationCommand::Id> PlanSchedule::parseAction(const QString& text)
{
    for (StationCommand::Id id :
        { StationCommand::Ligar, StationCommand::Desligar, StationCommand::Reiniciar }) {
        if (text.trimmed().compare(actionText(id), Qt::CaseInsensitive) == 0)
            return id;
    }
    return std::nullopt;
}

QString PlanSchedule::actionText(StationCommand::Id id)
{
    return StationCommand::of(id).text();
}

QDate PlanSchedule::parseDate(const QString& text)
{
    const QString trimmed = text.trimmed();
    QDate date = QDate::fromString(trimmed, QStringLiteral("dd/MM/yyyy"));
    if (!date.isValid())
        date = QDate::fromString(trimmed, QStringLiteral("yyyy-MM-dd"));
    return date;
}
