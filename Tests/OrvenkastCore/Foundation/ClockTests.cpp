/*
 * Tests the real clock's interruptible sleep, then the manual clock that other tests can use in
 * its place. The manual clock's sleep returns without waiting: it moves steady and wall time
 * forward, records the duration and then calls the hook. A stop requested beforehand makes either
 * clock throw CancellationError.
 */
#include "Foundation/Clock.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stop_token>
#include <thread>
#include <vector>

#include "Foundation/Errors.hpp"
#include "Support/ManualClock.hpp"

namespace orvenkast {
namespace {

using namespace std::chrono_literals;

TEST(Clock, SystemSleepEndsAtOnceWhenAStopIsRequested) {
    const auto clock = Clock::system();
    EXPECT_EQ(clock.get(), Clock::system().get()) << "one instance for the process";

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(clock->sleep(1h, stopped.get_token()), CancellationError) << "a stop before the wait";

    // An hour's sleep that a stop from another thread ends: were the wait not
    // woken, the test would hang here.
    std::stop_source source;
    // launch::async forces a thread of its own. A deferred task would run inside get(), after the
    // stop, and would not test waking a sleeper.
    auto sleeper = std::async(std::launch::async, [&] {
        try {
            clock->sleep(1h, source.get_token());
            return std::string("returned");
        } catch (const CancellationError&) {
            return std::string("cancelled");
        }
    });
    // Gives the sleeper time to enter its wait. Should it be late, it finds the stop already
    // requested and ends the same way.
    std::this_thread::sleep_for(20ms);
    source.request_stop();
    EXPECT_EQ(sleeper.get(), "cancelled");

    const auto before = clock->now();
    clock->sleep(1ms, {});
    EXPECT_GE(clock->now() - before, 1ms);
    clock->sleep(-1s, {});  // nothing to wait for
}

TEST(ManualClock, MovesOnlyWhenAdvancedOrAskedToSleep) {
    test::ManualClock clock;
    EXPECT_EQ(clock.now(), test::ManualClock::steadyOrigin);
    EXPECT_EQ(clock.wallNow(), test::ManualClock::wallOrigin);

    clock.advance(90s);
    clock.sleep(1s, {});
    clock.sleep(250ms, {});
    // 90 s advanced plus 1 s and 0.25 s slept make 91.25 s, on both time scales. The list of
    // sleeps below leaves out the advance.
    EXPECT_EQ(clock.now(), test::ManualClock::steadyOrigin + 91250ms);
    EXPECT_EQ(clock.wallNow(), test::ManualClock::wallOrigin + 91250ms);
    EXPECT_EQ(clock.elapsed(), 91250ms);
    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::steady_clock::duration>{1s, 250ms}));

    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(clock.sleep(5s, source.get_token()), CancellationError);
    EXPECT_EQ(clock.elapsed(), 91250ms) << "a cancelled sleep does not move the clock";
    EXPECT_EQ(clock.sleeps().size(), 2u) << "nor is it recorded";

    const auto date = std::chrono::system_clock::time_point(1'767'225'600s);
    clock.setWallNow(date);
    // Moves steady time alone: elapsed goes back to 0 while the wall time keeps the date just set.
    clock.setNow(test::ManualClock::steadyOrigin);
    EXPECT_EQ(clock.wallNow(), date);
    EXPECT_EQ(clock.elapsed(), 0s);
    EXPECT_EQ(test::ManualClock(date).wallNow(), date);
}

TEST(ManualClock, ASleepHookSeesTheMovedClockAndCanStopTheSleeper) {
    test::ManualClock clock;
    std::stop_source source;
    std::vector<std::chrono::steady_clock::duration> seen;
    // The hook runs after the clock has moved, so it sees 1 s and then 1 + 2 = 3 s. The stop it
    // requests during the second sleep does not end that sleep; the third one throws before the
    // hook is reached.
    clock.onSleep([&](std::chrono::steady_clock::duration duration) {
        seen.push_back(clock.elapsed());
        if (duration == 2s) source.request_stop();
    });
    clock.sleep(1s, source.get_token());
    clock.sleep(2s, source.get_token());
    EXPECT_THROW(clock.sleep(4s, source.get_token()), CancellationError);
    EXPECT_EQ(seen, (std::vector<std::chrono::steady_clock::duration>{1s, 3s}));
    clock.onSleep(nullptr);
    clock.sleep(1s, {});
    EXPECT_EQ(seen.size(), 2u);
}

TEST(ManualClock, SleepsFromManyThreadsAddUp) {
    const auto clock = std::make_shared<test::ManualClock>();
    // Sleeping through a pointer to const Clock checks that the interface lets shared users sleep
    // without write access.
    const std::shared_ptr<const Clock> asClock = clock;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) asClock->sleep(1ms, {});
        });
    }
    for (auto& thread : threads) thread.join();
    // 8 threads * 1000 sleeps * 1 ms. A lost update would show as a smaller sum or a shorter list.
    EXPECT_EQ(clock->elapsed(), 8s);
    EXPECT_EQ(clock->sleeps().size(), 8000u);
}

}  // namespace
}  // namespace orvenkast
