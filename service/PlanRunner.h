// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Carries out the register's power plans in the running console: at each plan's time (or up to ten minutes
// late, when the console was off then), once across every console of the register, through the console
// service as a manual command would go; Ligar in waves. Each run ends in one outcome line in the event log
// and in the audit log.

#include "core/PowerPlan.h"
#include "core/Station.h"
#include "service/CommandOrigin.h"
#include "service/StationOutcome.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <memory>
#include <optional>

class ConsoleService;
class PlanClock;

class PlanRunner : public QObject
{
    Q_OBJECT
public:
    // The plans are read again this often, so one stored at another console or with kelvarin-banco is
    // followed; a plan's own time is kept to the millisecond all the same.
    static constexpr qint64 kCheckMs = 30000;

    // clock: the system's unless given (tests give theirs).
    explicit PlanRunner(ConsoleService* service, PlanClock* clock = nullptr, QObject* parent = nullptr);
    ~PlanRunner() override;

    // Another connection to the register than the program's (a test's second console).
    void setDatabase(const QSqlDatabase& db);
    // The name this console takes a run under; its sharing id on a shared register, else the host name.
    void setConsoleName(const QString& name) { m_consoleName = name; }
    QString consoleName() const;
    // How often the plans are read again (kCheckMs unless set; tests that move through days set hours).
    void setCheckInterval(qint64 ms) { m_checkMs = ms; }

    // Looks for a plan due now (one missed less than ten minutes ago included), then again at every plan's
    // next time and every kCheckMs.
    void start();
    void stop();
    // Looks now (after a plan was stored here, say) and sets the next look.
    void check();
    // Runs a plan at once, outside its times (the window's "Executar agora"): nothing is taken in the
    // register, so it also runs when its time comes.
    void runNow(const PowerPlan& plan, const QString& user);

    // The active stations the plan is for now, in the register's order, each once.
    QList<Station> stationsOf(const PowerPlan& plan) const;
    // The line a run ends in: "Ligar LAB1 07:30: 47 de 50 ligaram; não ligaram: …". skipped: the stations
    // a Desligar left out because someone was logged in.
    static QString outcomeLine(const PowerPlan& plan, const QDateTime& when,
        const QList<StationOutcome>& outcomes, const QList<Station>& skipped = {});

    ConsoleService* service() const { return m_service; }
    PlanClock* clock() const { return m_clock; }

signals:
    // A run began (its scheduled time; the time it was asked for when run at once).
    void runStarted(const QString& nome, const QDateTime& when);
    // A run ended with its line and every station's outcome (Ligar: the verified ones).
    void runFinished(const QString& nome, const QString& line, const QList<StationOutcome>& outcomes);

private:
    struct Run;

    void execute(const PowerPlan& plan, const QDateTime& when, const QString& user);
    void sendWave(const std::shared_ptr<Run>& run);
    void takeWave(const std::shared_ptr<Run>& run, int first, const QList<StationOutcome>& outcomes);
    void finishRun(const std::shared_ptr<Run>& run);
    void reportRegisterError(const QString& text);

    ConsoleService* m_service;
    PlanClock* m_clock;
    std::optional<QSqlDatabase> m_db;
    QString m_consoleName;
    qint64 m_checkMs = kCheckMs;
    bool m_running = false;
    // Each look sets one next look; a look made in between makes the older one void.
    quint64 m_generation = 0;
    // The runs this console already settled (taken, or found taken), "name\nkey": asked of the register once.
    QSet<QString> m_settled;
    QString m_lastError;
};
