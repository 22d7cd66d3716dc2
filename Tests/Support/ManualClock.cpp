/*
 * Keeps a steady and a wall time behind one mutex and shifts them on request, so that waiting
 * costs no real time. `sleep` and `advance` move both by the same amount, while `setNow` and
 * `setWallNow` each move one and leave the other. `sleep` also logs its duration and then runs the
 * hook.
 */
#include "Support/ManualClock.hpp"

#include "Foundation/Errors.hpp"

namespace orvenkast::test {

ManualClock::ManualClock(std::chrono::system_clock::time_point wallNow) : wallNow_(wallNow) {}

std::chrono::steady_clock::time_point ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::chrono::system_clock::time_point ManualClock::wallNow() const {
    std::lock_guard lock(mutex_);
    return wallNow_;
}

void ManualClock::sleep(std::chrono::steady_clock::duration duration, std::stop_token stop) const {
    // The token is looked at once, on entry: a stop that the hook requests takes effect at the
    // next `sleep`.
    if (stop.stop_requested()) throw CancellationError();
    {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(duration);
        if (duration > duration.zero()) {
            now_ += duration;
            // The two clocks may count in different units, and chrono allows no implicit
            // conversion to a coarser one.
            wallNow_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
        }
    }
    // Outside the lock: the hook may read the clock.
    if (onSleep_) onSleep_(duration);
}

void ManualClock::onSleep(std::function<void(std::chrono::steady_clock::duration)> hook) { onSleep_ = std::move(hook); }

void ManualClock::advance(std::chrono::steady_clock::duration duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
    wallNow_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
}

void ManualClock::setNow(std::chrono::steady_clock::time_point time) {
    std::lock_guard lock(mutex_);
    now_ = time;
}

void ManualClock::setWallNow(std::chrono::system_clock::time_point time) {
    std::lock_guard lock(mutex_);
    wallNow_ = time;
}

// A `sleep` of 5 s followed by `advance(-2s)` gives 3 s.
std::chrono::steady_clock::duration ManualClock::elapsed() const {
    std::lock_guard lock(mutex_);
    return now_ - steadyOrigin;
}

std::vector<std::chrono::steady_clock::duration> ManualClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

}  // namespace orvenkast::test
