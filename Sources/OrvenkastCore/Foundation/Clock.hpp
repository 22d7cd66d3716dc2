#pragma once
// The one clock of the system: monotonic time for time limits and waits,
// wall-clock time for dates, and a sleep that a stop request ends. Services
// take a `std::shared_ptr<const Clock>` through their settings; the built-in
// settings use `Clock::system()`, tests a manual clock that moves only when
// they say (Tests/Support/ManualClock).

#include <chrono>
#include <memory>
#include <stop_token>

namespace orvenkast {

class Clock {
public:
    virtual ~Clock();

    /// Monotonic time: for measuring how long something took and for
    /// deadlines. Never goes back; unrelated to the date.
    virtual std::chrono::steady_clock::time_point now() const = 0;
    /// The date and time, for what is stored or shown (it may jump when the
    /// system's clock is set).
    virtual std::chrono::system_clock::time_point wallNow() const = 0;
    /// Blocks the calling thread for `duration` (a negative or zero duration
    /// returns at once). Throws CancellationError when a stop is requested
    /// before or during the wait; the system clock's wait wakes at once on a
    /// stop. Any thread; several threads may sleep at once.
    virtual void sleep(std::chrono::steady_clock::duration duration, std::stop_token stop) const = 0;

    /// The system's clocks (steady_clock, system_clock) and a real wait.
    /// One shared instance for the whole process, never destroyed.
    static std::shared_ptr<const Clock> system();
};

}  // namespace orvenkast
