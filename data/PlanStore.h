// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The power plans of the register, the holidays they skip and the runs already taken: tables added on
// the first write, on both engines, and read as empty while they are not there.

#include "core/PowerPlan.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <optional>

class PlanStore
{
public:
    struct Holiday
    {
        QDate data;
        QString descricao;
    };

    // db: the program's connection unless given.
    PlanStore();
    explicit PlanStore(const QSqlDatabase& db);

    // What is wrong with a plan before it may be stored (name, days, time, wave, spacing, rooms); empty
    // when nothing is.
    static QString problem(const PowerPlan& plan);

    // Every plan by name; none while no plan was ever stored. CoreError on a database error.
    QList<PowerPlan> plans() const;
    std::optional<PowerPlan> plan(const QString& nome) const;
    // Stores the plan under its name, replacing the one of that name, stamped with the time it was stored;
    // true when it replaced one. CoreError on a bad plan (problem()) or a database error.
    bool save(const PowerPlan& plan);
    // False when there was none of that name.
    bool remove(const QString& nome);
    bool setActive(const QString& nome, bool ativo);

    QList<Holiday> holidays() const;
    QSet<QDate> holidayDates() const;
    // Adds or replaces the day's description.
    void addHoliday(const QDate& date, const QString& descricao);
    bool removeHoliday(const QDate& date);

    // Takes the run of plan nome at its scheduled local time for this console: true for the one caller
    // (of every console and program on the register) whose row went in, false for every later one.
    // The run's key is unique in its table, so the check and the take are one statement, which the
    // engine serialises however many consoles try at once.
    bool claim(const QString& nome, const QDateTime& scheduled, const QString& console) const;
    // Who took that run (empty: nobody yet).
    QString claimedBy(const QString& nome, const QDateTime& scheduled) const;

private:
    bool hasTables() const;
    void ensureTables() const;

    QSqlDatabase m_db;
};
