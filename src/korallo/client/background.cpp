// The client's background work: acknowledgements, the periodic ping, future
// salts and difference poll, and the account's update state with the
// difference fetches that fill its gaps.

#include "korallo/client/client_impl.h"

#include "korallo/tg/tg_error.h"
#include "korallo/tg/tl_requests.h"

namespace korallo::client {

namespace {

// The armed flag is cleared before the checks, so a flush that cannot send leaves the
// acknowledgements in the session and still lets the next scheduleAcks arm a fresh timer.
void flushAcks(const Self& self) {
    self->ackTimerArmed = false;
    if (!self->session.hasAcks() || !self->healthy() || !self->session.hasAuthKey())
        return;
    for (QByteArray& body : self->session.takeAcks())
        kelpbox::detach(fireAndForgetRaw(self, std::move(body)), "acknowledgements");
}

// Holds the client weakly while it sleeps, so a waiting timer does not keep a dropped client
// alive.
QCoro::Task<> ackTimer(std::weak_ptr<Impl> weak, kelpbox::Sleeper& sleeper, std::chrono::milliseconds delay,
                       kelpbox::StopToken stop) {
    if (!co_await sleeper.sleepOrStop(delay, stop))
        co_return;
    // The flag is down when a flush went out while this slept; there is then nothing left for this
    // timer to do.
    if (auto self = weak.lock(); self && self->ackTimerArmed && !self->closed())
        flushAcks(self);
}

// A healthy transport is not enough: during a recovery the new socket may already be open while
// its key is still being made, so the tick is skipped until the recovery ends.
QCoro::Task<> pingTick(Self self) {
    if (!self->healthy() || self->recovering())
        co_return;
    const tg::PingDelayDisconnectRequest ping(randomInt64(*self->config.random));
    co_await fireAndForgetRaw(self, encoded(ping));
}

QCoro::Task<> saltsTick(Self self) {
    if (!self->healthy() || self->recovering())
        co_return;
    try {
        // The session keeps the list the answer brings.
        co_await invokeClient(self, std::make_shared<tg::GetFutureSaltsRequest>());
    } catch (const std::exception& e) {
        self->logger.info(QStringLiteral("future salts not fetched: ") + QString::fromUtf8(e.what()));
    }
    // Reached after a failed fetch too; the session file is marked for writing only when the swap
    // reports a change.
    if (self->session.swapSaltIfNeeded())
        markSessionDirty(self);
}

// Run by both the difference timer and the update hook. The running flag admits one fetch at a
// time, and a second caller returns at once instead of waiting for the first.
QCoro::Task<> runGetDifference(Self self) {
    if (!self->timersRunning || self->closed() || !self->healthy() || self->recovering() || self->differenceRunning)
        co_return;
    // A zero pts or date means there is no state yet to ask a difference from.
    if (self->updates.pts == 0 || self->updates.date == 0)
        co_return;
    if (self->differenceBlockedUntil && self->now() < *self->differenceBlockedUntil)
        co_return;
    self->differenceRunning = true;
    // Lowers the flag on every way out, exceptions included; otherwise one failed fetch would
    // block all later ones.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{self->differenceRunning};
    try {
        // Each round asks from the state the previous answer left, which is why pts and date are
        // tested again after every wait. Twenty rounds bound one run; a later tick or hook
        // continues from there.
        for (int round = 0; round < 20 && self->updates.pts != 0 && self->updates.date != 0; ++round) {
            auto request = std::make_shared<tg::UpdatesGetDifferenceRequest>(self->updates.pts, self->updates.date,
                                                                             self->updates.qts);
            const TlObjectPtr answer = co_await invokeClient(self, request);
            if (!self->updates.applyDifference(answer))
                break;
        }
        self->differenceBlockedUntil.reset();
    } catch (const TgError& e) {
        // A flood answer silences later runs until its wait is over: a 30 s wait received at 100 s
        // on the monotonic clock makes calls before 130 s return early.
        if (const auto wait = e.waitDuration(); e.isFlood() && wait)
            self->differenceBlockedUntil = self->now() + *wait;
    } catch (const std::exception& e) {
        self->logger.info(QStringLiteral("getDifference failed: ") + QString::fromUtf8(e.what()));
    }
}

// One fetch at a time per channel, while different channels may be fetched side by side.
QCoro::Task<> fetchChannelDifference(Self self, std::int64_t channelId, std::optional<std::int32_t> startPts) {
    if (self->channelsFetching.count(channelId) != 0)
        co_return;
    const std::int64_t accessHash = self->peers.getChannelAccessHash(channelId);
    // Without an access hash, only a caller that names a starting pts gets a request sent, and it
    // then carries a hash of 0.
    if (accessHash == 0 && !startPts)
        co_return;
    self->channelsFetching.insert(channelId);
    struct Done {
        std::set<std::int64_t>& set;
        std::int64_t id;
        ~Done() { set.erase(id); }
    } done{self->channelsFetching, channelId};
    const auto known = self->updates.channelPts.find(channelId);
    // The caller's start wins over the stored one, and 1 is the last resort: with 70 stored, a
    // start of 50 asks from 50, no start asks from 70, and an unknown channel asks from 1.
    std::int32_t pts = startPts ? *startPts : known != self->updates.channelPts.end() ? known->second : 1;
    try {
        for (int round = 0; round < 20; ++round) {
            auto request = std::make_shared<tg::UpdatesGetChannelDifferenceRequest>(
                std::make_shared<tg::InputChannelObj>(channelId, accessHash), pts);
            const TlObjectPtr answer = co_await invokeClient(self, request);
            const auto next = self->updates.applyChannelDifference(channelId, answer);
            if (!next)
                break;
            pts = *next;
        }
    } catch (const TgError& e) {
        // An invalid or private channel: the fetch ends quietly.
        self->logger.info(QStringLiteral("channel difference stopped: ") + e.message());
    }
}

// One background timer: `tick` every period until the timers stop. It holds
// the client weakly across its sleeps.
QCoro::Task<> everyPeriod(std::weak_ptr<Impl> weak, std::uint64_t generation, kelpbox::Sleeper& sleeper,
                          std::chrono::milliseconds period, QCoro::Task<> (*tick)(Self), kelpbox::StopToken stop) {
    // Sleeps first, so the first tick comes one period after the start. The next sleep begins only
    // when the tick has finished, so ticks of one timer never overlap.
    for (;;) {
        if (!co_await sleeper.sleepOrStop(period, stop))
            co_return;
        auto self = weak.lock();
        // A timer started as generation 3 ends here once the counter has moved on, even if newer
        // timers are already running.
        if (!self || self->closed() || self->timerGeneration != generation)
            co_return;
        co_await tick(self);
    }
}

} // namespace

void scheduleAcks(const Self& self) {
    if (self->session.ackFlushDue()) {
        flushAcks(self);
    } else if (self->session.hasAcks() && !self->ackTimerArmed) {
        // Raised before the timer starts, so packets arriving during the delay share this one
        // timer.
        self->ackTimerArmed = true;
        kelpbox::detach(ackTimer(self, self->sleeper(), self->timings.ackDelay, self->stop.token()),
                        "acknowledgement timer");
    }
}

// Sleeping timers are not woken; they find the generation changed and end. Clearing updatesStarted
// lets startUpdatesLoop run again, so a reconnection must read that flag before calling this.
void stopTimers(Impl& c) {
    ++c.timerGeneration;
    c.timersRunning = false;
    c.updatesStarted = false;
    c.session.dropAcks();
}

void startTimers(const Self& self) {
    ++self->timerGeneration;
    self->timersRunning = true;
    const auto generation = self->timerGeneration;
    const auto every = [&](std::chrono::milliseconds period, QCoro::Task<> (*tick)(Self), const char* what) {
        kelpbox::detach(everyPeriod(self, generation, self->sleeper(), period, tick, self->stop.token()), what);
    };
    every(self->timings.pingPeriod, &pingTick, "ping timer");
    every(self->timings.saltsPeriod, &saltsTick, "salts timer");
    every(self->timings.differencePeriod, &runGetDifference, "difference timer");
}

// Once per client: the account's update state, then the background timers.
QCoro::Task<> startUpdatesLoop(Self self) {
    if (self->updatesStarted)
        co_return;
    // Set before the first wait, so a second call made meanwhile returns at once.
    self->updatesStarted = true;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        try {
            const TlObjectPtr state = co_await invokeClient(self, std::make_shared<tg::UpdatesGetStateRequest>());
            // An answer of another type leaves the state untouched and still ends the attempts.
            if (const auto* s = dynamic_cast<const tg::UpdatesStateObj*>(state.get()))
                self->updates.setState(*s);
            break;
        } catch (const std::exception& e) {
            // Closed while it waited: nothing to tell, and what the client's
            // logger reads (its clock) may be gone with its owner.
            if (self->closed())
                co_return;
            self->logger.info(QStringLiteral("updates.getState failed: ") + QString::fromUtf8(e.what()));
        }
        // Waits 500 ms after the first failure and 1000 ms after the second; the third is followed
        // by no wait.
        if (attempt < 3)
            if (!co_await self->sleeper().sleepOrStop(std::chrono::milliseconds(500 * attempt), self->stop.token()))
                co_return;
    }
    // The timers start even if every attempt failed: pings and salts do not need the update state,
    // and the difference tick returns while there is none.
    if (!self->closed() && !self->timersRunning)
        startTimers(self);
    // The channels heard of before a reconnection, from where they stood.
    std::vector<std::int64_t> channels;
    // The ids are copied out so that the loop starting the fetches does not walk a map those
    // fetches may change.
    for (const auto& [channelId, pts] : self->updates.channelPts)
        channels.push_back(channelId);
    for (const std::int64_t channelId : channels)
        kelpbox::detach(fetchChannelDifference(self, channelId, std::nullopt), "channel difference");
}

void installUpdateHooks(const Self& self) {
    // The hooks are stored inside the client's own state; a strong pointer here would form a cycle
    // and keep the client alive forever.
    std::weak_ptr<Impl> weak = self;
    self->updates.setHooks({[weak] {
                                if (auto s = weak.lock())
                                    kelpbox::detach(runGetDifference(s), "getDifference");
                            },
                            [weak](std::int64_t channelId, std::optional<std::int32_t> startPts) {
                                if (auto s = weak.lock())
                                    kelpbox::detach(fetchChannelDifference(s, channelId, startPts),
                                                    "channel difference");
                            }});
}

} // namespace korallo::client
