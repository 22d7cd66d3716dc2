#pragma once
// How the launcher's main-thread code waits. The view model, the application
// delegate, the views and the dialogs live on Qt's main thread and are
// written as QCoro coroutines (`Task`); they never block it. Everything that
// comes back to the main thread (a status line, the resumption of an awaited
// operation, a new task) is a queued call on the application object: Qt's
// own posted-event queue, which delivers in posting order whatever thread
// posted, so an operation's progress lines are applied before its caller's
// next text.
//
//   - `postTask(work)`: runs `work` on the main thread after what was posted
//     before it.
//   - `onWorker(context, f)`: runs the blocking `f` (a service, a lookup, a
//     download, a child process) on a thread of its own and resumes the
//     awaiting coroutine with its result or exception. Threads of their own,
//     never QThreadPool::globalInstance() or QtConcurrent's default pool,
//     which long waits would starve.
//   - `yield(context)`: lets the work already posted run first.
//   - `sleep(timer, duration, context)`: a pause through a replaceable timer
//     (a QTimer in the program; tests move a manual clock).
//   - `SharedTask<T>`: a task that many coroutines await; its result is kept.
//   - `quitApplication()` and `endProcess()`: the orderly quit. Both close the
//     door, one flag for the rest of the process: from then on nothing
//     posted runs and no awaiting coroutine is resumed (rule 4 below).
//
// Writing a coroutine here:
//
//   1. Build every awaitable in a statement of its own and co_await the
//      named value (`auto step = onWorker(this, ...); co_await step;`):
//      GCC 12 destroys a lambda temporary inside a co_await expression
//      twice.
//   2. Coroutine lambdas capture nothing (the captures die with the lambda
//      object, before the coroutine ends); a coroutine takes its inputs as
//      parameters, by value.
//   3. Pass the object the coroutine works on (`this`: the view model, a
//      view, a dialog) as the context of every await. When the context is
//      gone by the time the awaited thing comes back, the coroutine is never
//      resumed, so it never runs on into a destroyed object; it is released
//      instead: its frame is destroyed at once when its `Task` was dropped
//      (a task started and left to run), or else when its `Task` goes, the
//      rule QCoro 0.8 keeps between a frame and its Task. A coroutine that
//      awaits a released one stays suspended and its frame is never
//      destroyed, so give a chain of awaits one context and let the chain
//      end before the context goes (the view model lives as long as the
//      process; a dialog's coroutines await only workers).
//   4. Once the door is closed, nothing is resumed or destroyed any more:
//      the coroutines suspended then stay as they are until the process
//      ends, right after the quit.
//   5. The work handed to `onWorker` owns or shares everything it touches: it
//      may outlive its context.

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orvenkast::mainthread {

/// The coroutine type of every main-thread operation. A Task starts at once
/// when called and keeps running when its value is dropped (QCoro 0.8), so a
/// fire-and-forget start needs no keeper.
template <typename T = void>
using Task = QCoro::Task<T>;

/// Runs `work` on the main thread after everything posted before it (status
/// lines, resumptions, other tasks). Any thread, once the QCoreApplication
/// exists. Dropped unrun once the door is closed. When `work` starts a Task,
/// the Task is dropped and keeps running.
void postTask(std::function<void()> work);

/// Closes the door for the rest of the process (the quit does): what was
/// posted and has not run yet is dropped, later posts too, and no awaiting
/// coroutine is resumed any more (rule 4 above). Any thread.
void closeDoor();
bool isClosed();
/// Opens a closed door again (tests only: the program never reopens it).
void reopenForTesting();
/// Posted calls and resumptions not delivered yet (tests wait for none).
std::size_t undeliveredCount();

/// The threads of `onWorker`: one per call, each with the stop token of one
/// stop source that `requestStopAll` triggers at quit.
class Workers {
public:
    static Workers& shared();

    /// Runs `body` on a new detached thread. Any thread. Throws what
    /// std::thread throws when no thread can be made.
    void start(std::function<void(std::stop_token)> body);
    /// Requests a stop of every running body, and of every later one at
    /// once (the process is quitting). Any thread.
    void requestStopAll();
    /// Waits until no body runs, at most `limit`; true when none runs.
    bool waitUntilIdle(std::chrono::milliseconds limit);
    std::size_t running() const;
    /// Forgets a stop requested for all (tests only).
    void resetForTesting();

private:
    Workers() = default;

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::stop_source stop_;
    std::size_t running_ = 0;
};

namespace detail {

/// The way back to one suspended coroutine, delivered once on the main
/// thread: it resumes the coroutine, or releases it (rule 3 above) when its
/// context is gone or its wake was dropped, or leaves it as it is once the
/// door is closed (rule 4).
class Resumption {
public:
    /// `context` null: the coroutine has no context and is resumed while the
    /// door is open.
    template <typename Promise>
    Resumption(std::coroutine_handle<Promise> handle, QObject* context)
        : handle_(handle), release_(&release<Promise>), context_(context), hasContext_(context != nullptr) {
        static_assert(std::is_base_of_v<QCoro::detail::TaskPromiseBase, Promise>,
                      "main-thread coroutines are mainthread::Task");
    }

    /// Main thread.
    void deliver() const;
    /// Makes `deliver` release the coroutine rather than resume it.
    void drop() { dropped_ = true; }

private:
    // The second of the frame's Task and this release destroys the frame.
    template <typename Promise>
    static void release(std::coroutine_handle<> erased) {
        auto handle = std::coroutine_handle<Promise>::from_address(erased.address());
        if (handle.promise().setDestroyHandle()) handle.destroy();
    }

    std::coroutine_handle<> handle_;
    void (*release_)(std::coroutine_handle<>);
    QPointer<QObject> context_;
    bool hasContext_;
    bool dropped_ = false;
};

/// Queues `back` behind everything posted before it. Any thread.
void post(Resumption back);

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename R>
struct WorkerOutcome {
    std::optional<Stored<R>> value;
    std::exception_ptr error;
};

}  // namespace detail

/// What `onWorker` returns; co_await it once.
template <typename R>
class WorkerAwaitable {
public:
    WorkerAwaitable(QObject* context, std::function<R(std::stop_token)> work)
        : context_(context), work_(std::move(work)), outcome_(std::make_shared<detail::WorkerOutcome<R>>()) {}

    bool await_ready() const noexcept { return false; }

    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> handle) {
        detail::Resumption back(handle, context_);
        auto outcome = outcome_;
        auto work = std::move(work_);
        // When no thread can be made, the exception reaches the awaiting
        // coroutine and nothing is posted.
        Workers::shared().start([outcome, work, back](std::stop_token stop) {
            try {
                if constexpr (std::is_void_v<R>) {
                    work(stop);
                    outcome->value.emplace();
                } else {
                    outcome->value.emplace(work(stop));
                }
            } catch (...) {
                outcome->error = std::current_exception();
            }
            detail::post(back);
        });
    }

    R await_resume() {
        if (outcome_->error) std::rethrow_exception(outcome_->error);
        if constexpr (!std::is_void_v<R>) return std::move(*outcome_->value);
    }

private:
    QObject* context_;
    std::function<R(std::stop_token)> work_;
    std::shared_ptr<detail::WorkerOutcome<R>> outcome_;
};

/// Runs the blocking `work` on a thread of its own; the awaiting coroutine
/// gets its result (or its exception) back on the main thread, behind what
/// was posted before. `work` takes nothing or a std::stop_token, which is
/// triggered when the launcher quits. When `context` is destroyed first, the
/// result is dropped and the coroutine is never resumed (rule 3 above).
template <typename F>
auto onWorker(QObject* context, F work) {
    if constexpr (std::is_invocable_v<F, std::stop_token>) {
        using R = std::invoke_result_t<F, std::stop_token>;
        return WorkerAwaitable<R>(context, std::function<R(std::stop_token)>(std::move(work)));
    } else {
        using R = std::invoke_result_t<F>;
        return WorkerAwaitable<R>(context, std::function<R(std::stop_token)>(
                                               [work = std::move(work)](std::stop_token) mutable { return work(); }));
    }
}

/// The same without a context: the coroutine is resumed while the door is open.
template <typename F>
auto onWorker(F work) {
    return onWorker(nullptr, std::move(work));
}

/// Awaiting it lets everything already posted run first.
class YieldAwaitable {
public:
    explicit YieldAwaitable(QObject* context) : context_(context) {}
    bool await_ready() const noexcept { return false; }
    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> handle) {
        detail::post(detail::Resumption(handle, context_));
    }
    void await_resume() const noexcept {}

private:
    QObject* context_;
};

YieldAwaitable yield(QObject* context = nullptr);

/// The sleep seam: calls `wake` on the main thread once `duration` has
/// passed. Never throws; `wake` may be dropped unrun (the program is
/// quitting), which releases the sleeping coroutine.
using Timer = std::function<void(std::chrono::milliseconds duration, std::function<void()> wake)>;

/// The program's timer: a QTimer single shot on the main thread.
Timer qtTimer();

namespace detail {
/// The wake handed to a Timer: its first call posts `back`; when every copy
/// is dropped uncalled, `back` is posted to release the coroutine.
std::function<void()> wakeOnce(Resumption back);
}  // namespace detail

class SleepAwaitable {
public:
    SleepAwaitable(Timer timer, std::chrono::milliseconds duration, QObject* context)
        : timer_(std::move(timer)), duration_(duration), context_(context) {}
    bool await_ready() const noexcept { return false; }
    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> handle) {
        timer_(duration_, detail::wakeOnce(detail::Resumption(handle, context_)));
    }
    void await_resume() const noexcept {}

private:
    Timer timer_;
    std::chrono::milliseconds duration_;
    QObject* context_;
};

/// A pause of `duration` through `timer`; the coroutine resumes behind what
/// was posted before the wake (never when `context` is gone).
SleepAwaitable sleep(Timer timer, std::chrono::milliseconds duration, QObject* context = nullptr);

/// A task that many coroutines may await, before or after it has finished;
/// each gets a copy of its result (or its exception) through the queue, and
/// the result stays for every later awaiter. A copyable handle; copies share
/// the task. Main thread.
template <typename T>
class SharedTask {
    struct State {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<detail::Resumption> waiters;
    };

public:
    /// No task.
    SharedTask() = default;

    /// Shares a task that is already running (or has finished).
    static SharedTask of(Task<T> task) {
        SharedTask shared;
        shared.state_ = std::make_shared<State>();
        drive(shared.state_, std::move(task));
        return shared;
    }

    bool isValid() const { return state_ != nullptr; }
    bool isDone() const { return state_ && state_->done; }
    /// The result once done and successful; no value before or after a failure.
    std::optional<T> result() const { return state_ ? state_->value : std::nullopt; }
    friend bool operator==(const SharedTask& a, const SharedTask& b) { return a.state_ == b.state_; }

    class Awaiter {
    public:
        Awaiter(std::shared_ptr<State> state, QObject* context) : state_(std::move(state)), context_(context) {}
        bool await_ready() const noexcept { return state_->done; }
        template <typename Promise>
        void await_suspend(std::coroutine_handle<Promise> handle) {
            state_->waiters.emplace_back(handle, context_);
        }
        T await_resume() const {
            if (state_->error) std::rethrow_exception(state_->error);
            return *state_->value;
        }

    private:
        std::shared_ptr<State> state_;
        QObject* context_;
    };

    /// co_await task.wait(context): released when `context` is gone.
    Awaiter wait(QObject* context) const { return Awaiter(state_, context); }
    Awaiter operator co_await() const { return Awaiter(state_, nullptr); }

private:
    static Task<> drive(std::shared_ptr<State> state, Task<T> task) {
        try {
            T value = co_await task;
            state->value.emplace(std::move(value));
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        std::vector<detail::Resumption> waiters = std::move(state->waiters);
        state->waiters.clear();
        for (const detail::Resumption& waiter : waiters) detail::post(waiter);
    }

    std::shared_ptr<State> state_;
};

/// The launcher's orderly quit: closes the door (nothing posted runs any
/// more, no coroutine resumes), asks every running worker to stop and ends
/// the event loop with 0. Main thread; returns (the event loop ends when
/// control gets back to it).
void quitApplication();

/// What follows the event loop: closes the door, asks the workers to stop,
/// waits up to `grace` for them, flushes the shared logs and ends the
/// process with `status`, without running destructors that a worker thread
/// still running could reach.
[[noreturn]] void endProcess(int status, std::chrono::milliseconds grace);

}  // namespace orvenkast::mainthread
