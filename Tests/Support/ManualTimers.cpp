/*
 * Keeps wake-ups in an unsorted list and runs them as `advance` carries the shared clock to their
 * due times. `takeDue` removes one entry under the lock and `advance` calls it after the lock is
 * released, so a wake-up may itself ask for another timer.
 */
#include "Support/ManualTimers.hpp"

#include <algorithm>

namespace orvenkast::test {

ManualTimers::ManualTimers(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}

ManualTimers::Timer ManualTimers::timer() {
    // The function holds a plain `this`, so this object must outlive each copy of it.
    return [this](std::chrono::milliseconds duration, std::function<void()> wake) {
        std::lock_guard guard(mutex_);
        requested_.push_back(duration);
        entries_.push_back({clock_->now() + duration, next_++, std::move(wake)});
    };
}

std::optional<ManualTimers::Entry> ManualTimers::takeDue(std::chrono::steady_clock::time_point limit) {
    std::lock_guard guard(mutex_);
    auto earliest = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (earliest == entries_.end() || earliest->due > limit) return std::nullopt;
    Entry entry = std::move(*earliest);
    entries_.erase(earliest);
    return entry;
}

void ManualTimers::advance(std::chrono::milliseconds duration) {
    const auto end = clock_->now() + duration;
    // The list is searched afresh each round, so pauses asked for by a wake-up count too: in
    // `advance(5s)`, a wake-up at 2 s that asks for 2 s more has that one run at 4 s.
    while (auto entry = takeDue(end)) {
        if (entry->due > clock_->now()) clock_->setNow(entry->due);
        entry->wake();
    }
    if (end > clock_->now()) clock_->setNow(end);
}

bool ManualTimers::advanceToNext() {
    const auto wait = nextIn();
    if (!wait) return false;
    advance(*wait);
    return true;
}

std::vector<std::chrono::milliseconds> ManualTimers::requested() const {
    std::lock_guard guard(mutex_);
    return requested_;
}

std::size_t ManualTimers::pending() const {
    std::lock_guard guard(mutex_);
    return entries_.size();
}

std::optional<std::chrono::milliseconds> ManualTimers::nextIn() const {
    std::lock_guard guard(mutex_);
    if (entries_.empty()) return std::nullopt;
    auto due = entries_.front().due;
    for (const auto& entry : entries_) due = std::min(due, entry.due);
    const auto left = due - clock_->now();
    // An overdue entry gives 0, and `advanceToNext` then runs it without moving the clock.
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(left));
}

}  // namespace orvenkast::test
