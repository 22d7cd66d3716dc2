#pragma once
// The launcher's main-thread model, in one place. The view model, the
// application delegate, the views and the dialogs live on Qt's main thread
// and are written as QCoro coroutines (`Task`); they never block it:
//
//   - `MainQueue`: the one FIFO queue of work for the main thread. Status
//     lines, the resumption of every awaited operation and every new
//     main-thread task are posted here and taken in posting order, so an
//     operation's progress lines are applied before its caller's next text.
//     Closed at quit: later posts are dropped.
//   - `onWorker(context, f)`: runs the blocking `f` (a service, a lookup, a
//     download, a child process) on a thread of its own and resumes the
//     awaiting coroutine with its result or exception through the queue.
//     Threads of their own, never QThreadPool::globalInstance() or
//     QtConcurrent's default pool, which long waits would starve.
//   - `yield(context)`: lets the work already queued run first.
//   - `SharedTask<T>`: a task that many coroutines await; its result is kept.
//   - `sleep(timer, duration, context)`: a pause through a replaceable timer
//     (a QTimer in the program; tests move a manual clock).
//
// The context of an awaited operation is a QObject (the view model, a view,
// a dialog): when it is destroyed before the operation comes back, the
// awaiting coroutine is never resumed and the result is dropped. Such a
// coroutine's frame, and any frame the queue drops at quit, is kept (see
// `abandon`) rather than destroyed: a frame that another coroutine awaits
// cannot be destroyed safely, and the process is ending anyway.
//
// GCC 12 and coroutines: no coroutine lambdas with captures (the captures die
// with the lambda object); coroutines take their inputs as parameters, by
// value, and co_await named values.

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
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

/// Keeps the frame of a coroutine that will never be resumed (its context is
/// gone, or the queue dropped its resumption at quit) for the rest of the
/// process. Any thread.
void abandon(std::coroutine_handle<> handle);
/// How many frames were kept so (for tests).
std::size_t abandonedCount();

/// The way back of one suspended coroutine: `resume()` resumes it once, on
/// the main thread, when its context (if it had one) still exists; otherwise
/// the frame is abandoned. A resumption that is dropped without being
/// resumed abandons its frame too. Copies share one state.
class Resumption {
public:
    /// `context` null: the coroutine has no context and is always resumed.
    Resumption(std::coroutine_handle<> handle, QObject* context);
    /// Main thread. Only the first call of all copies acts.
    void resume() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

/// The main thread's FIFO queue.
class MainQueue {
public:
    /// The one queue, made at first use. Make it on the main thread, once
    /// the QCoreApplication exists (the view model's constructor does).
    static MainQueue& shared();

    /// Queues `work` to run on the main thread after everything posted
    /// before it. Any thread. Dropped (destroyed unrun) once closed.
    void post(std::function<void()> work);
    /// Closes the queue for the rest of the process: what is queued is
    /// dropped, later posts too. Any thread.
    void close();
    bool isClosed() const;
    /// What is queued and not yet taken.
    std::size_t pending() const;
    /// Opens a closed queue again (tests only: the program never reopens it).
    void reopenForTesting();

private:
    MainQueue();
    void runOne();

    QObject* receiver_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool closed_ = false;
};

/// The threads of `onWorker`: one per call, each with a stop token that
/// `requestStopAll` triggers at quit.
class Workers {
public:
    static Workers& shared();

    /// Runs `body` on a new detached thread. Any thread.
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
    void finished(std::uint64_t id);

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::map<std::uint64_t, std::stop_source> running_;
    std::uint64_t next_ = 0;
    bool stopAll_ = false;
};

namespace detail {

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

    void await_suspend(std::coroutine_handle<> handle) {
        Resumption back(handle, context_);
        auto outcome = outcome_;
        auto work = std::move(work_);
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
            MainQueue::shared().post([back] { back.resume(); });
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
/// gets its result (or its exception) back on the main thread, through the
/// queue. `work` takes nothing or a std::stop_token, which is triggered when
/// the launcher quits. When `context` is destroyed first, the result is
/// dropped and the coroutine never resumes. `work` must own (or share)
/// everything it touches: it may outlive the context.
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

/// The same without a context: the coroutine is always resumed.
template <typename F>
auto onWorker(F work) {
    return onWorker(nullptr, std::move(work));
}

/// Awaiting it lets everything already in the queue run first.
class YieldAwaitable {
public:
    explicit YieldAwaitable(QObject* context) : context_(context) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}

private:
    QObject* context_;
};

YieldAwaitable yield(QObject* context = nullptr);

/// The sleep seam: calls `wake` on the main thread once `duration` has
/// passed. `wake` may be dropped unrun (the program is quitting).
using Timer = std::function<void(std::chrono::milliseconds duration, std::function<void()> wake)>;

/// The program's timer: a QTimer single shot on the main thread.
Timer qtTimer();

class SleepAwaitable {
public:
    SleepAwaitable(Timer timer, std::chrono::milliseconds duration, QObject* context)
        : timer_(std::move(timer)), duration_(duration), context_(context) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}

private:
    Timer timer_;
    std::chrono::milliseconds duration_;
    QObject* context_;
};

/// A pause of `duration` through `timer`; the coroutine resumes through the
/// queue (never when `context` is gone).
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
        std::vector<Resumption> waiters;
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
        void await_suspend(std::coroutine_handle<> handle) { state_->waiters.emplace_back(handle, context_); }
        T await_resume() const {
            if (state_->error) std::rethrow_exception(state_->error);
            return *state_->value;
        }

    private:
        std::shared_ptr<State> state_;
        QObject* context_;
    };

    /// co_await task.wait(context): dropped when `context` is gone.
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
        std::vector<Resumption> waiters = std::move(state->waiters);
        state->waiters.clear();
        for (const Resumption& waiter : waiters) MainQueue::shared().post([waiter] { waiter.resume(); });
    }

    std::shared_ptr<State> state_;
};

/// Starts a new main-thread task: `start` runs from the queue, after what
/// was posted before. Any thread. Its Task, if it returns one, is dropped
/// and keeps running.
void postTask(std::function<void()> start);

/// The launcher's orderly quit: closes the queue (nothing queued or posted
/// later runs), asks every running worker to stop and ends the event loop
/// with 0. Main thread; returns (the event loop ends when control gets back
/// to it).
void quitApplication();

/// What follows the event loop: closes the queue, asks the workers to stop,
/// waits up to `grace` for them, flushes the shared logs and ends the
/// process with `status`, without running destructors that a worker thread
/// still running could reach.
[[noreturn]] void endProcess(int status, std::chrono::milliseconds grace);

}  // namespace orvenkast::mainthread
