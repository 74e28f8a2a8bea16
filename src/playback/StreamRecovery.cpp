// SPDX-License-Identifier: GPL-3.0-or-later
#include "playback/StreamRecovery.h"

#include <algorithm>
#include <utility>

namespace wavlet
{

using Action = RecoveryDecision::Action;

StreamRecovery::StreamRecovery(Clock clock) : StreamRecovery(std::move(clock), Rules{}) {}

// clock_ is declared first and so initialised first, which pausedAt_ needs because it calls the
// clock at once; lastProgress_ copies that reading.
StreamRecovery::StreamRecovery(Clock clock, Rules rules)
    : clock_(std::move(clock)), rules_(rules), backoff_(rules.retry), pausedAt_(clock_()), lastProgress_(pausedAt_),
      goneBackoff_(rules.goneRetry)
{
}

// The only way into Running. Whatever drops a running stream leaves that phase first, so late
// faults and polls from the old stream are ignored until this call. backoff_ is not reset here, so
// rebuilds that fail in a row wait longer, up to the cap.
RecoveryDecision StreamRecovery::streamStarted()
{
    phase_ = Phase::Running;
    everProgressed_ = false;
    steadySince_.reset();
    downloadErrors_.clear();
    restartStallClock();
    if (playing_)
        return {};
    pausedAt_ = clock_();
    return {Action::ReleaseAfter, rules_.releaseAfterPause};
}

void StreamRecovery::seeked()
{
    restartStallClock();
}

RecoveryDecision StreamRecovery::play()
{
    playing_ = true;
    if (phase_ != Phase::Running) {
        // Waiting for a retry, given up or released: the user asks now, and a stream given up as
        // gone gets its whole time again.
        onAirAgain();
        return {Action::RebuildNow};
    }
    restartStallClock();
    return {};
}

RecoveryDecision StreamRecovery::pause()
{
    const bool wasPlaying = playing_;
    playing_ = false;
    if (phase_ == Phase::Waiting) {
        phase_ = Phase::Stopped; // rebuilt by the next play
        return {Action::GiveUpUntilPlay};
    }
    if (phase_ != Phase::Running)
        return {};
    const TimePoint now = clock_();
    // Only the first pause sets the time: paused again after 4 s, the stream has 6 s left, not 10.
    if (wasPlaying)
        pausedAt_ = now;
    const auto left = rules_.releaseAfterPause - std::chrono::duration_cast<std::chrono::milliseconds>(now - pausedAt_);
    return {Action::ReleaseAfter, std::max(left, std::chrono::milliseconds(0))};
}

RecoveryDecision StreamRecovery::transientFault()
{
    if (phase_ != Phase::Running)
        return {};
    // A server error between client errors: the origin is not plainly gone.
    if (!goneRetrying_)
        goneSince_.reset();
    return fail();
}

RecoveryDecision StreamRecovery::goneFault()
{
    if (phase_ != Phase::Running)
        return {};
    const TimePoint now = clock_();
    if (!goneSince_)
        goneSince_ = now;
    // The first client error measures 0 s and gets the usual retry. One that comes 30 s or more
    // later, with nothing resetting goneSince_ in between, marks the stream as gone.
    if (now - *goneSince_ >= rules_.goneAfter)
        goneRetrying_ = true;
    return fail();
}

RecoveryDecision StreamRecovery::endOfStream()
{
    // A live stream has no end: the server ended the list or went away.
    return transientFault();
}

RecoveryDecision StreamRecovery::permanentFault()
{
    if (phase_ != Phase::Running)
        return {};
    phase_ = Phase::Stopped;
    return {Action::GiveUpUntilPlay};
}

RecoveryDecision StreamRecovery::downloadError()
{
    // Counted while paused too: a paused stream still downloads ahead, and hammers as hard.
    if (phase_ != Phase::Running)
        return {};
    const TimePoint now = clock_();
    downloadErrors_.push_back(now);
    // An error exactly 3 s old still counts: errors at 0, 1 and 3 s reach the limit of 3, while at
    // 0, 1 and 3.1 s the first is dropped and two remain.
    while (!downloadErrors_.empty() && now - downloadErrors_.front() > rules_.downloadErrorWindow)
        downloadErrors_.pop_front();
    if (downloadErrors_.size() < rules_.downloadErrorLimit)
        return {};
    return fail();
}

RecoveryDecision StreamRecovery::position(std::optional<std::int64_t> nanoseconds)
{
    if (phase_ != Phase::Running || !playing_)
        return {};
    const TimePoint now = clock_();
    // Two known readings must differ, in either direction, to count as progress; the first after a
    // start or seek only gives something to compare with. An unknown position is no progress, so
    // the stall clock runs on.
    if (nanoseconds && lastPosition_ && *nanoseconds != *lastPosition_) {
        lastProgress_ = now;
        everProgressed_ = true;
        onAirAgain();
        if (!steadySince_)
            steadySince_ = now;
        if (now - *steadySince_ >= rules_.stableAfter)
            backoff_.reset();
    }
    if (nanoseconds)
        lastPosition_ = nanoseconds;
    const auto limit = everProgressed_ ? rules_.stallAfterProgress : rules_.stallBeforeProgress;
    if (now - lastProgress_ >= limit) {
        steadySince_.reset();
        return fail();
    }
    if (now - lastProgress_ >= rules_.unsteadyAfter)
        steadySince_.reset();
    return {};
}

RecoveryDecision StreamRecovery::timerDue()
{
    // The time is checked again because a timer may outlive its pause. Paused at 0 s, resumed at 5
    // and paused at 8, the timer due at 10 finds 2 s and does nothing.
    if (phase_ == Phase::Running && !playing_ && clock_() - pausedAt_ >= rules_.releaseAfterPause) {
        phase_ = Phase::Stopped;
        return {Action::Release};
    }
    return {};
}

RecoveryDecision StreamRecovery::fail()
{
    if (goneRetrying_)
        return cannotPlay();
    const auto delay = backoff_.next();
    if (!playing_) {
        phase_ = Phase::Stopped;
        return {Action::GiveUpUntilPlay};
    }
    phase_ = Phase::Waiting;
    return {Action::RebuildAfter, delay};
}

// Gone: whatever fails until there is sound again only pushes the next try further out.
RecoveryDecision StreamRecovery::cannotPlay()
{
    const auto delay = goneBackoff_.next();
    if (!playing_) {
        phase_ = Phase::Stopped;
        return {Action::GiveUpUntilPlay};
    }
    phase_ = Phase::Waiting;
    return {Action::CannotPlayRetryAfter, delay};
}

void StreamRecovery::onAirAgain()
{
    goneSince_.reset();
    goneRetrying_ = false;
    goneBackoff_.reset();
}

// Forgetting the position keeps the jump of a seek, or a rebuilt stream's new position, from
// passing for progress.
void StreamRecovery::restartStallClock()
{
    lastProgress_ = clock_();
    lastPosition_.reset();
}

// With 1000 ms queued and a reserve of 300 the answer is 700 ms; at 300 or less, or when unknown,
// it is to pause now.
std::optional<std::chrono::milliseconds>
StreamRecovery::playOnWhileBuffering(std::optional<std::chrono::nanoseconds> queued) const
{
    if (!queued || *queued <= rules_.bufferingReserve)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(*queued - rules_.bufferingReserve);
}

} // namespace wavlet
