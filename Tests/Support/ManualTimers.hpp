#pragma once
// Timers that fire only when a test moves time, for code that pauses
// through a timer seam (a function that is given a duration and a wake-up
// callback): the pauses of the view model, exact and never timed.
//
//     test::ManualTimers timers;
//     settings.timer = timers.timer();
//     ...                                  // the code asks for a 5 s pause
//     EXPECT_EQ(timers.requested(), (std::vector<std::chrono::milliseconds>{5s}));
//     timers.advance(5s);                  // its wake-up runs now
//
// The clock is a ManualClock shared with whatever else the test hands it to.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Support/ManualClock.hpp"

namespace orvenkast::test {

class ManualTimers {
public:
    using Timer = std::function<void(std::chrono::milliseconds duration, std::function<void()> wake)>;

    explicit ManualTimers(std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>());

    /// The seam: records the pause and its wake-up, due `duration` from now.
    Timer timer();

    /// Moves the clock forward, calling every wake-up that falls due on the
    /// way, in order of due time (equal times in the order asked), each with
    /// the clock at its due time. Wake-ups run on the calling thread.
    void advance(std::chrono::milliseconds duration);
    /// Moves the clock to the earliest pending due time and runs what is
    /// due then; false when nothing is pending.
    bool advanceToNext();

    /// Every pause asked for, in order.
    std::vector<std::chrono::milliseconds> requested() const;
    /// Wake-ups not yet run.
    std::size_t pending() const;
    /// How long until the earliest pending wake-up; none when nothing waits.
    std::optional<std::chrono::milliseconds> nextIn() const;

    const std::shared_ptr<ManualClock>& clock() const { return clock_; }

private:
    struct Entry {
        std::chrono::steady_clock::time_point due;
        std::size_t order;
        std::function<void()> wake;
    };
    /// Takes the earliest entry due at or before `limit`.
    std::optional<Entry> takeDue(std::chrono::steady_clock::time_point limit);

    std::shared_ptr<ManualClock> clock_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<std::chrono::milliseconds> requested_;
    std::size_t next_ = 0;
};

}  // namespace orvenkast::test
