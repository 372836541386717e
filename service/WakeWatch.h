// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Watches the stations a "Ligar" woke until each comes up (its agent connects, here or at another console,
// or a probe answers) or the wait is over, sending the wake again at set moments; then tells each station's
// verified outcome: came up (after how many seconds), did not come up.

#include "core/Station.h"
#include "service/StationOutcome.h"
#include "service/StationState.h"

#include <QList>
#include <QObject>
#include <functional>
#include <memory>

class WakeClock;

class WakeWatch : public QObject
{
    Q_OBJECT
public:
    using Outcomes = QList<StationOutcome>;
    using Ended = std::function<void(const Outcomes&)>;

    // stateOf: what is known now of a station being on. resend: wakes the stations again, as the
    // first wake did, without log lines.
    WakeWatch(WakeClock* clock, std::function<StationState(int)> stateOf,
        std::function<void(const QList<Station>&)> resend, QObject* parent = nullptr);

    // Watches the stations of a batch's sent outcomes whose wake went out (here, relayed, only to
    // a directed broadcast, or at another console); those still off are woken again at each of
    // resendAfterSeconds within the wait. ended gets the outcomes with each watched station's
    // CameUp or NotUp (the others as given), once the last has one: at once when none is watched.
    void watch(const Outcomes& sent, int waitSeconds, const QList<int>& resendAfterSeconds, Ended ended);
    // A station's state changed.
    void check(int cod);
    // Any station's state may have changed (the stations were tied anew).
    void checkAll();
    // Batches still waited for.
    int watching() const { return int(m_watches.size()); }

    static bool isUp(const StationState& state);
    // Whether a sent outcome is one to wait for (and to wake again).
    static bool isWatched(StationOutcome::Result result);

private:
    struct Watch;

    void checkWatch(const std::shared_ptr<Watch>& watch);
    void resendFor(const std::shared_ptr<Watch>& watch);
    void giveUp(const std::shared_ptr<Watch>& watch);
    void end(const std::shared_ptr<Watch>& watch);

    WakeClock* m_clock;
    std::function<StationState(int)> m_stateOf;
    std::function<void(const QList<Station>&)> m_resend;
    QList<std::shared_ptr<Watch>> m_watches;
};
