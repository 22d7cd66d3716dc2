#include "Foundation/Clock.hpp"

#include <condition_variable>
#include <mutex>

#include "Foundation/Errors.hpp"

namespace orvenkast {
namespace {

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::now(); }

    void sleep(std::chrono::steady_clock::duration duration, std::stop_token stop) const override {
        if (stop.stop_requested()) throw CancellationError();
        // A wait of its own per call: nothing is shared between sleepers, and
        // the stop callback that condition_variable_any registers wakes it.
        std::mutex mutex;
        std::condition_variable_any wakeUp;
        std::unique_lock lock(mutex);
        wakeUp.wait_for(lock, stop, duration, [] { return false; });
        if (stop.stop_requested()) throw CancellationError();
    }
};

}  // namespace

Clock::~Clock() = default;

std::shared_ptr<const Clock> Clock::system() {
    // Never destroyed, so a thread still sleeping during exit keeps a valid clock.
    static const auto* const clock = new std::shared_ptr<const Clock>(std::make_shared<SystemClock>());
    return *clock;
}

}  // namespace orvenkast
