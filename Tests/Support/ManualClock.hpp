#pragma once
// A clock that moves only when a test (or the code under test, by sleeping)
// moves it, so that minutes of waiting take no time at all.

#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

#include "Foundation/Clock.hpp"

namespace orvenkast::test {

/// `now()` and `wallNow()` start at fixed points (1000 h of steady time;
/// 2023-11-14T22:13:20Z, 1,700,000,000 s after 1970) and move together
/// through `advance` or a `sleep`. `sleep` records the duration asked for,
/// moves the clock by it (a duration of zero or less moves nothing) and
/// returns at once; with a stop requested it throws CancellationError and
/// neither moves nor records. Every member is safe to call from any thread.
class ManualClock : public Clock {
public:
    static constexpr std::chrono::steady_clock::time_point steadyOrigin{std::chrono::hours(1000)};
    static constexpr std::chrono::system_clock::time_point wallOrigin{std::chrono::seconds(1'700'000'000)};

    ManualClock() = default;
    explicit ManualClock(std::chrono::system_clock::time_point wallNow);

    std::chrono::steady_clock::time_point now() const override;
    std::chrono::system_clock::time_point wallNow() const override;
    void sleep(std::chrono::steady_clock::duration duration, std::stop_token stop) const override;

    /// Moves both times forward (or back, for a negative duration).
    void advance(std::chrono::steady_clock::duration duration);
    void setNow(std::chrono::steady_clock::time_point time);
    void setWallNow(std::chrono::system_clock::time_point time);

    /// The steady time passed since the start (moves by `advance`, `sleep`
    /// and `setNow`).
    std::chrono::steady_clock::duration elapsed() const;
    /// The durations `sleep` was asked for, in call order (cancelled ones left out).
    std::vector<std::chrono::steady_clock::duration> sleeps() const;

    /// Called by every `sleep` that was recorded, after the clock moved
    /// and on the sleeping thread, with the duration: for a test that acts
    /// during a pause (changes files, requests a stop). Null: nothing. Set
    /// it while nothing sleeps.
    void onSleep(std::function<void(std::chrono::steady_clock::duration)> hook);

private:
    mutable std::mutex mutex_;
    mutable std::chrono::steady_clock::time_point now_ = steadyOrigin;
    mutable std::chrono::system_clock::time_point wallNow_ = wallOrigin;
    mutable std::vector<std::chrono::steady_clock::duration> sleeps_;
    std::function<void(std::chrono::steady_clock::duration)> onSleep_;
};

}  // namespace orvenkast::test
