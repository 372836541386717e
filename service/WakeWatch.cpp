// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/WakeWatch.h"

#include "service/WakeClock.h"

struct WakeWatch::Watch
{
    Outcomes outcomes;
    // Indexes of the outcomes still waited for.
    QList<int> pending;
    qint64 startMs = 0;
    Ended ended;
    bool over = false;
};

WakeWatch::WakeWatch(WakeClock* clock, std::function<StationState(int)> stateOf,
    std::function<void(const QList<Station>&)> resend, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_stateOf(std::move(stateOf))
    , m_resend(std::move(resend))
{
}

bool WakeWatch::isUp(const StationState& state)
{
    return state.kind == StationState::Kind::AgentHere || state.kind == StationState::Kind::AgentElsewhere
        || state.kind == StationState::Kind::OnWithoutAgent;
}

bool WakeWatch::isWatched(StationOutcome::Result result)
{
    using Result = StationOutcome::Result;
    return result == Result::Sent || result == Result::Relayed || result == Result::DirectedOnly
        || result == Result::Routed;
}

void WakeWatch::watch(
    const Outcomes& sent, int waitSeconds, const QList<int>& resendAfterSeconds, Ended ended)
{
    auto watch = std::make_shared<Watch>();
    watch->outcomes = sent;
    watch->ended = std::move(ended);
    watch->startMs = m_clock->nowMs();
    for (int i = 0; i < sent.size(); ++i) {
        if (isWatched(sent.at(i).result))
            watch->pending.append(i);
    }
    if (watch->pending.isEmpty()) {
        end(watch);
        return;
    }
    m_watches.append(watch);
    const std::weak_ptr<Watch> weak = watch;
    for (int after : resendAfterSeconds) {
        if (after >= waitSeconds)
            continue;
        m_clock->callAt(watch->startMs + qint64(after) * 1000, this, [this, weak] {
            if (const auto watch = weak.lock(); watch && !watch->over)
                resendFor(watch);
        });
    }
    m_clock->callAt(watch->startMs + qint64(waitSeconds) * 1000, this, [this, weak] {
        if (const auto watch = weak.lock(); watch && !watch->over)
            giveUp(watch);
    });
    // A station handed to another console may be up by the time its answer came.
    checkWatch(watch);
}

void WakeWatch::check(int cod)
{
    // A copy: a watch that ends is taken out of the list meanwhile.
    const QList<std::shared_ptr<Watch>> watches = m_watches;
    for (const std::shared_ptr<Watch>& watch : watches) {
        for (int index : std::as_const(watch->pending)) {
            if (watch->outcomes.at(index).station.cod == cod) {
                checkWatch(watch);
                break;
            }
        }
    }
}

void WakeWatch::checkAll()
{
    const QList<std::shared_ptr<Watch>> watches = m_watches;
    for (const std::shared_ptr<Watch>& watch : watches)
        checkWatch(watch);
}

void WakeWatch::checkWatch(const std::shared_ptr<Watch>& watch)
{
    if (watch->over)
        return;
    const qint64 elapsedMs = m_clock->nowMs() - watch->startMs;
    for (int k = int(watch->pending.size()) - 1; k >= 0; --k) {
        StationOutcome& outcome = watch->outcomes[watch->pending.at(k)];
        if (!isUp(m_stateOf(outcome.station.cod)))
            continue;
        outcome.result = StationOutcome::Result::CameUp;
        outcome.seconds = int((elapsedMs + 500) / 1000);
        watch->pending.removeAt(k);
    }
    if (watch->pending.isEmpty())
        end(watch);
}

void WakeWatch::resendFor(const std::shared_ptr<Watch>& watch)
{
    // What came up without a word (a probe's answer missed) is not woken again.
    checkWatch(watch);
    if (watch->over)
        return;
    QList<Station> again;
    for (int index : std::as_const(watch->pending))
        again.append(watch->outcomes.at(index).station);
    if (!again.isEmpty() && m_resend)
        m_resend(again);
}

void WakeWatch::giveUp(const std::shared_ptr<Watch>& watch)
{
    checkWatch(watch);
    if (watch->over)
        return;
    for (int index : std::as_const(watch->pending))
        watch->outcomes[index].result = StationOutcome::Result::NotUp;
    watch->pending.clear();
    end(watch);
}

void WakeWatch::end(const std::shared_ptr<Watch>& watch)
{
    watch->over = true;
    m_watches.removeAll(watch);
    if (watch->ended)
        watch->ended(watch->outcomes);
}
