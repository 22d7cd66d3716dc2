// The main-thread model: the FIFO queue and its closing, workers on threads
// of their own, contexts that drop results, yield, the sleep seam and the
// shared task.

#include <QThreadPool>

#include <thread>

#include "Foundation/Errors.hpp"
#include "ViewModelTestSupport.hpp"

namespace orvenkast {
namespace {

using namespace std::chrono_literals;
using mainthread::MainQueue;
using mainthread::onWorker;
using mainthread::Task;
using mainthread::Workers;

class MainThread : public test::ViewModelTest {};

// A coroutine that reports two lines from its worker, then writes its own.
Task<> reportThenWrite(std::vector<std::string>* seen) {
    auto work = onWorker([seen] {
        MainQueue::shared().post([seen] { seen->push_back("worker 1"); });
        MainQueue::shared().post([seen] { seen->push_back("worker 2"); });
    });
    co_await work;
    seen->push_back("after");
}

TEST_F(MainThread, AWorkersLinesAreAppliedBeforeItsCallerGoesOn) {
    std::vector<std::string> seen;
    test::finish(reportThenWrite(&seen));
    EXPECT_EQ(seen, (std::vector<std::string>{"worker 1", "worker 2", "after"}));
}

TEST_F(MainThread, PostsFromAnyThreadRunInPostingOrder) {
    std::vector<int> order;
    std::mutex posting;
    int next = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                // The lock makes the posting order known: `next` increases with it.
                std::lock_guard guard(posting);
                const int number = next++;
                MainQueue::shared().post([&order, number] { order.push_back(number); });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    test::settle();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(order[i], i);
}

TEST_F(MainThread, AClosedQueueDropsWhatWasQueuedAndEverythingLater) {
    int ran = 0;
    MainQueue::shared().post([&] { ++ran; });
    MainQueue::shared().close();
    MainQueue::shared().post([&] { ++ran; });
    test::runUntil([] { return false; }, 50ms);
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(MainQueue::shared().isClosed());
    EXPECT_EQ(MainQueue::shared().pending(), 0u);
}

Task<> awaitWork(bool* resumed, std::thread::id* workerThread) {
    auto work = onWorker([workerThread] { *workerThread = std::this_thread::get_id(); });
    co_await work;
    *resumed = true;
}

TEST_F(MainThread, AResumptionDroppedAtQuitKeepsItsFrame) {
    test::Gate gate;
    bool resumed = false;
    const std::size_t keptBefore = mainthread::abandonedCount();
    {
        auto task = [](test::Gate* gate, bool* resumed) -> Task<> {
            auto work = onWorker([gate] { gate->wait(); });
            co_await work;
            *resumed = true;
        }(&gate, &resumed);
        ASSERT_TRUE(test::runUntil([&] { return gate.waiting() == 1; }));
        MainQueue::shared().close();
        gate.open();
        EXPECT_TRUE(Workers::shared().waitUntilIdle(10s));
    }
    test::runUntil([] { return false; }, 50ms);
    EXPECT_FALSE(resumed);
    EXPECT_EQ(mainthread::abandonedCount(), keptBefore + 1);
}

TEST_F(MainThread, WorkRunsOnThreadsOfItsOwnNeverQtsSharedPool) {
    bool resumed = false;
    std::thread::id workerThread;
    test::finish(awaitWork(&resumed, &workerThread));
    EXPECT_TRUE(resumed);
    EXPECT_NE(workerThread, std::this_thread::get_id());

    // Forty blocking calls at once each get a thread: a fixed pool would
    // leave some of them queued behind the others.
    test::Gate gate;
    std::vector<Task<>> tasks;
    int done = 0;
    for (int i = 0; i < 40; ++i) {
        tasks.push_back([](test::Gate* gate, int* done) -> Task<> {
            auto work = onWorker([gate] { gate->wait(); });
            co_await work;
            ++*done;
        }(&gate, &done));
    }
    EXPECT_TRUE(test::runUntil([&] { return gate.waiting() == 40; }, 20s));
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
    gate.open();
    EXPECT_TRUE(test::runUntil([&] { return done == 40; }));
}

Task<> awaitFailure(std::string* caught) {
    try {
        auto work = onWorker([]() -> int { throw LauncherError("sin red"); });
        co_await work;
    } catch (const LauncherError& error) {
        *caught = error.message();
    }
}

TEST_F(MainThread, AWorkersExceptionReachesTheAwaitingCoroutine) {
    std::string caught;
    test::finish(awaitFailure(&caught));
    EXPECT_EQ(caught, "sin red");
}

TEST_F(MainThread, AContextDestroyedMeanwhileDropsTheResult) {
    auto context = std::make_unique<QObject>();
    test::Gate gate;
    bool resumed = false;
    auto task = [](QObject* context, test::Gate* gate, bool* resumed) -> Task<> {
        auto work = onWorker(context, [gate] { gate->wait(); });
        co_await work;
        *resumed = true;
    }(context.get(), &gate, &resumed);
    ASSERT_TRUE(test::runUntil([&] { return gate.waiting() == 1; }));
    context.reset();
    gate.open();
    test::settle();
    EXPECT_FALSE(resumed);
}

TEST_F(MainThread, YieldLetsWhatWasQueuedRunFirst) {
    std::vector<std::string> seen;
    auto task = [](std::vector<std::string>* seen) -> Task<> {
        MainQueue::shared().post([seen] { seen->push_back("queued"); });
        auto turn = mainthread::yield();
        co_await turn;
        seen->push_back("resumed");
    }(&seen);
    test::settle();
    EXPECT_EQ(seen, (std::vector<std::string>{"queued", "resumed"}));
}

TEST_F(MainThread, SleepResumesOnlyWhenItsTimeHasCome) {
    bool resumed = false;
    auto task = [](mainthread::Timer timer, bool* resumed) -> Task<> {
        auto pause = mainthread::sleep(std::move(timer), 5s);
        co_await pause;
        *resumed = true;
    }(timers.timer(), &resumed);
    EXPECT_EQ(timers.requested(), (std::vector<std::chrono::milliseconds>{5s}));
    timers.advance(4999ms);
    test::settle();
    EXPECT_FALSE(resumed);
    timers.advance(1ms);
    test::settle();
    EXPECT_TRUE(resumed);
}

Task<int> countedBody(int* runs) {
    ++*runs;
    auto turn = mainthread::yield();
    co_await turn;
    co_return 7;
}

Task<> awaitShared(mainthread::SharedTask<int> shared, std::vector<int>* results) {
    auto wait = shared.wait(nullptr);
    const int value = co_await wait;
    results->push_back(value);
}

TEST_F(MainThread, ASharedTaskRunsOnceAndGivesEveryAwaiterItsResult) {
    int runs = 0;
    std::vector<int> results;
    const auto shared = mainthread::SharedTask<int>::of(countedBody(&runs));
    auto first = awaitShared(shared, &results);
    auto second = awaitShared(shared, &results);
    test::settle();
    EXPECT_TRUE(shared.isDone());
    auto late = awaitShared(shared, &results);
    test::settle();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(results, (std::vector<int>{7, 7, 7}));
    EXPECT_EQ(shared.result(), 7);
}

TEST_F(MainThread, AStopForAllReachesRunningWork) {
    test::Gate gate;
    std::string caught;
    auto task = [](test::Gate* gate, std::string* caught) -> Task<> {
        try {
            auto work = onWorker([gate](std::stop_token stop) { gate->wait(stop); });
            co_await work;
        } catch (const CancellationError&) {
            *caught = "cancelled";
        }
    }(&gate, &caught);
    ASSERT_TRUE(test::runUntil([&] { return gate.waiting() == 1; }));
    Workers::shared().requestStopAll();
    EXPECT_TRUE(test::runUntil([&] { return !caught.empty(); }));
    EXPECT_EQ(caught, "cancelled");
}

}  // namespace
}  // namespace orvenkast
