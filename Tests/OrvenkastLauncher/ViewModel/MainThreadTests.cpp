// The main-thread model: posting order through Qt's queue and the closed
// door, workers on threads of their own, contexts that drop results and
// release their coroutines, yield, the sleep seam and the shared task.

#include <QThreadPool>

#include <thread>

#include "Foundation/Errors.hpp"
#include "ViewModelTestSupport.hpp"

namespace orvenkast {
namespace {

using namespace std::chrono_literals;
using mainthread::onWorker;
using mainthread::postTask;
using mainthread::Task;
using mainthread::Workers;

class MainThread : public test::ViewModelTest {};

// A coroutine that reports two lines from its worker, then writes its own.
Task<> reportThenWrite(std::vector<std::string>* seen) {
    // The worker doesn't touch the vector itself: it posts two closures, and these run from the
    // queue on the thread that later resumes the coroutine. So one thread does all three writes
    // and the vector needs no lock.
    auto work = onWorker([seen] {
        postTask([seen] { seen->push_back("worker 1"); });
        postTask([seen] { seen->push_back("worker 2"); });
    });
    co_await work;
    seen->push_back("after");
}

TEST_F(MainThread, AWorkersLinesAreAppliedBeforeItsCallerGoesOn) {
    std::vector<std::string> seen;
    test::finish(reportThenWrite(&seen));
    // If the work's end could overtake its own posts, "after" would stand before a worker line.
    // This order is what lets a caller read, after its await, everything the worker reported.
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
                // The number is copied into the closure, because `next` has moved on long before
                // the closure runs.
                const int number = next++;
                postTask([&order, number] { order.push_back(number); });
            }
        });
    }
    // Joined before the queue is drained: all the posts have been made by then, and the locals
    // that the threads use by reference are still alive.
    for (auto& thread : threads) thread.join();
    test::settle();
    ASSERT_EQ(order.size(), 200u);
    // Four threads of 50 posts give the numbers 0 to 199. With 200 entries, finding i at place i
    // rules out a lost, doubled or swapped post.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(order[i], i);
}

TEST_F(MainThread, AClosedDoorDropsWhatWasPostedAndEverythingLater) {
    int ran = 0;
    // No events are taken between this post and the close, so the closure is still queued when the
    // door shuts. The second post meets a door already shut.
    postTask([&] { ++ran; });
    mainthread::closeDoor();
    postTask([&] { ++ran; });
    // The condition stays false, so the event loop runs for the full 50 ms and a closure that
    // slipped through would get its turn.
    test::runUntil([] { return false; }, 50ms);
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(mainthread::isClosed());
    // Dropped closures must not linger in the count of undelivered ones.
    EXPECT_EQ(mainthread::undeliveredCount(), 0u);
}

Task<> awaitWork(bool* resumed, std::thread::id* workerThread) {
    // The worker writes the id and the test reads it after the coroutine has gone on past its
    // await, so the two don't race.
    auto work = onWorker([workerThread] { *workerThread = std::this_thread::get_id(); });
    co_await work;
    *resumed = true;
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
    // The tasks are kept here so that the forty coroutines stay held while the gate is shut.
    std::vector<Task<>> tasks;
    int done = 0;
    for (int i = 0; i < 40; ++i) {
        // The pointers are passed as parameters, not captured: parameters are copied into the
        // coroutine's frame, while captures would live in this temporary lambda, gone once the
        // statement ends.
        tasks.push_back([](test::Gate* gate, int* done) -> Task<> {
            auto work = onWorker([gate] { gate->wait(); });
            co_await work;
            ++*done;
        }(&gate, &done));
    }
    // Forty waiting at the same moment takes forty threads, since each one is blocked inside its
    // own call.
    EXPECT_TRUE(test::runUntil([&] { return gate.waiting() == 40; }, 20s));
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
    gate.open();
    EXPECT_TRUE(test::runUntil([&] { return done == 40; }));
}

Task<> awaitFailure(std::string* caught) {
    try {
        // The return type is spelled out because a body that just throws would be deduced as void.
        // The exception crosses from the worker and comes out of the `co_await`, so the `try` must
        // enclose the await.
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

// Awaits gated work with `context`; its frame holds `frame`, so the test sees
// when the frame is destroyed.
Task<> awaitGated(QObject* context, test::Gate* gate, bool* resumed, std::shared_ptr<int> frame) {
    auto work = onWorker(context, [gate] { gate->wait(); });
    co_await work;
    *resumed = true;
    (void)frame;
}

TEST_F(MainThread, ACoroutineNotResumedIsReleasedOrLeftAtTheDoor) {
    // Why it is not resumed, and whether its Task is still held when the
    // worker comes back. A gone context releases the frame: at once when
    // the Task was dropped, else when the Task goes. The closed door leaves
    // it as it is.
    enum class Reason { contextGone, doorClosed };
    // `goneAfterDelivery` is read once the worker is back, `goneWithTheTask` after the handle is
    // reset too. In the second row the held Task keeps the frame past the delivery (false), and
    // the reset ends it (true).
    struct Case {
        const char* name;
        Reason reason;
        bool taskHeld;
        bool goneAfterDelivery;
        bool goneWithTheTask;
    };
    const Case cases[] = {
        {"context gone, task dropped", Reason::contextGone, false, true, true},
        {"context gone, task held", Reason::contextGone, true, false, true},
        {"door closed, task dropped", Reason::doorClosed, false, false, false},
        {"door closed, task held", Reason::doorClosed, true, false, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A row that closes the door leaves it closed: the fourth row begins after the third has
        // shut it, so each row opens it first.
        mainthread::reopenForTesting();
        auto context = std::make_unique<QObject>();
        test::Gate gate;
        bool resumed = false;
        auto frame = std::make_shared<int>(0);
        // A weak pointer watches without owning. The shared one is moved into the coroutine, so
        // `expired` tells that the frame has gone.
        const std::weak_ptr<int> watch = frame;
        std::optional<Task<>> task = awaitGated(context.get(), &gate, &resumed, std::move(frame));
        // The work must be blocked at the gate before the context goes or the door closes.
        // Otherwise its result could be delivered first and the row would test nothing.
        ASSERT_TRUE(test::runUntil([&] { return gate.waiting() == 1; }));
        if (row.reason == Reason::contextGone) context.reset();
        if (row.reason == Reason::doorClosed) mainthread::closeDoor();
        if (!row.taskHeld) task.reset();
        gate.open();
        test::settle();
        EXPECT_FALSE(resumed);
        EXPECT_EQ(watch.expired(), row.goneAfterDelivery);
        task.reset();
        EXPECT_EQ(watch.expired(), row.goneWithTheTask);
    }
}

TEST_F(MainThread, AContextThatStaysGetsItsResult) {
    QObject context;
    test::Gate gate;
    bool resumed = false;
    // The counterpart to the rows above: the same gated work, with its context alive at delivery,
    // does resume.
    auto task = awaitGated(&context, &gate, &resumed, nullptr);
    ASSERT_TRUE(test::runUntil([&] { return gate.waiting() == 1; }));
    gate.open();
    test::settle();
    EXPECT_TRUE(resumed);
}

TEST_F(MainThread, YieldLetsWhatWasQueuedRunFirst) {
    std::vector<std::string> seen;
    auto task = [](std::vector<std::string>* seen) -> Task<> {
        postTask([seen] { seen->push_back("queued"); });
        auto turn = mainthread::yield();
        // The resumption goes behind what is already queued, so the closure posted just before
        // runs first.
        co_await turn;
        seen->push_back("resumed");
    }(&seen);
    test::settle();
    EXPECT_EQ(seen, (std::vector<std::string>{"queued", "resumed"}));
}

Task<> sleepThenMark(mainthread::Timer timer, bool* resumed, std::shared_ptr<int> frame) {
    auto pause = mainthread::sleep(std::move(timer), 5s);
    co_await pause;
    *resumed = true;
    (void)frame;
}

TEST_F(MainThread, SleepResumesOnlyWhenItsTimeHasCome) {
    bool resumed = false;
    auto task = sleepThenMark(timers.timer(), &resumed, nullptr);
    // No events have been taken yet, so the request shows that a coroutine runs up to its first
    // suspension within the call itself.
    EXPECT_EQ(timers.requested(), (std::vector<std::chrono::milliseconds>{5s}));
    // 4999 ms leaves the sleeper suspended; the further 1 ms makes up the 5 s.
    timers.advance(4999ms);
    test::settle();
    EXPECT_FALSE(resumed);
    timers.advance(1ms);
    test::settle();
    EXPECT_TRUE(resumed);
}

TEST_F(MainThread, ATimerThatDropsItsWakeReleasesTheSleeper) {
    bool resumed = false;
    auto frame = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = frame;
    {
        test::ManualTimers dropping;
        // The returned Task is dropped at once, yet one wake is pending: the sleeper now hangs on
        // that wake. When `dropping` leaves its scope with the wake unfired, the frame must go
        // with it.
        sleepThenMark(dropping.timer(), &resumed, std::move(frame));
        EXPECT_EQ(dropping.pending(), 1u);
    }
    test::settle();
    EXPECT_FALSE(resumed);
    EXPECT_TRUE(watch.expired());
}

Task<int> countedBody(int* runs) {
    ++*runs;
    // The yield suspends the body, so the first two awaiters arrive while it is unfinished.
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
    // This awaiter comes after the end and must get the stored 7 without a second run.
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
            // The gate is not opened in this test, so the stop request is what ends the wait.
            auto work = onWorker([gate](std::stop_token stop) { gate->wait(stop); });
            co_await work;
        } catch (const CancellationError&) {
            *caught = "cancelled";
        }
    }(&gate, &caught);
    // Stopping before the work is under way would not show that a request reaches work already
    // blocked.
    ASSERT_TRUE(test::runUntil([&] { return gate.waiting() == 1; }));
    Workers::shared().requestStopAll();
    EXPECT_TRUE(test::runUntil([&] { return !caught.empty(); }));
    EXPECT_EQ(caught, "cancelled");
}

}  // namespace
}  // namespace orvenkast
