#include "ViewModel/MainThread.hpp"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Foundation/Errors.hpp"
#include "Logging/LogFile.hpp"

namespace orvenkast::mainthread {

namespace {

struct Abandoned {
    std::mutex mutex;
    std::vector<std::coroutine_handle<>> frames;
};

// Never destroyed: the frames it keeps stay reachable until the process ends.
Abandoned& abandoned() {
    static Abandoned* instance = new Abandoned;
    return *instance;
}

}  // namespace

void abandon(std::coroutine_handle<> handle) {
    if (!handle) return;
    auto& kept = abandoned();
    std::lock_guard guard(kept.mutex);
    kept.frames.push_back(handle);
}

std::size_t abandonedCount() {
    auto& kept = abandoned();
    std::lock_guard guard(kept.mutex);
    return kept.frames.size();
}

// --- Resumption ---

struct Resumption::State {
    std::coroutine_handle<> handle;
    QPointer<QObject> context;
    bool hasContext = false;
    std::atomic<bool> used{false};

    ~State() {
        if (!used.load()) abandon(handle);
    }
};

Resumption::Resumption(std::coroutine_handle<> handle, QObject* context) : state_(std::make_shared<State>()) {
    state_->handle = handle;
    state_->context = context;
    state_->hasContext = context != nullptr;
}

void Resumption::resume() const {
    if (state_->used.exchange(true)) return;
    if (state_->hasContext && state_->context.isNull()) {
        abandon(state_->handle);
        return;
    }
    state_->handle.resume();
}

// --- MainQueue ---

MainQueue::MainQueue() : receiver_(new QObject) {
    // The receiver's events are taken by the main thread's event loop.
    if (auto* application = QCoreApplication::instance(); application && receiver_->thread() != application->thread()) {
        receiver_->moveToThread(application->thread());
    }
}

MainQueue& MainQueue::shared() {
    static MainQueue* instance = new MainQueue;
    return *instance;
}

void MainQueue::post(std::function<void()> work) {
    {
        std::lock_guard guard(mutex_);
        if (closed_) return;  // `work` is destroyed on return, unrun
        queue_.push_back(std::move(work));
    }
    // One wake per entry; each wake takes the oldest entry, so the order is
    // the deque's whatever order the wakes arrive in.
    QMetaObject::invokeMethod(receiver_, [this] { runOne(); }, Qt::QueuedConnection);
}

void MainQueue::runOne() {
    std::function<void()> work;
    {
        std::lock_guard guard(mutex_);
        if (closed_ || queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
    }
    try {
        work();
    } catch (...) {
        LogFile::launcher().write("MAIN", std::current_exception());
    }
}

void MainQueue::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard guard(mutex_);
        closed_ = true;
        dropped.swap(queue_);
    }
    // Destroyed here, outside the lock: dropped resumptions abandon their frames.
}

bool MainQueue::isClosed() const {
    std::lock_guard guard(mutex_);
    return closed_;
}

std::size_t MainQueue::pending() const {
    std::lock_guard guard(mutex_);
    return queue_.size();
}

void MainQueue::reopenForTesting() {
    std::lock_guard guard(mutex_);
    closed_ = false;
}

void postTask(std::function<void()> start) { MainQueue::shared().post(std::move(start)); }

void quitApplication() {
    MainQueue::shared().close();
    Workers::shared().requestStopAll();
    QCoreApplication::exit(0);
}

void endProcess(int status, std::chrono::milliseconds grace) {
    MainQueue::shared().close();
    Workers::shared().requestStopAll();
    Workers::shared().waitUntilIdle(grace);
    LogFile::flushShared();
    std::fflush(nullptr);
    std::_Exit(status);
}

// --- Workers ---

Workers& Workers::shared() {
    static Workers* instance = new Workers;
    return *instance;
}

void Workers::start(std::function<void(std::stop_token)> body) {
    std::uint64_t id = 0;
    std::stop_token token;
    {
        std::lock_guard guard(mutex_);
        id = next_++;
        std::stop_source source;
        if (stopAll_) source.request_stop();
        token = source.get_token();
        running_.emplace(id, std::move(source));
    }
    try {
        std::thread([this, id, token, body = std::move(body)] {
            body(token);
            finished(id);
        }).detach();
    } catch (...) {
        finished(id);
        throw;
    }
}

void Workers::finished(std::uint64_t id) {
    std::lock_guard guard(mutex_);
    running_.erase(id);
    if (running_.empty()) idle_.notify_all();
}

void Workers::requestStopAll() {
    std::lock_guard guard(mutex_);
    stopAll_ = true;
    for (auto& [id, source] : running_) source.request_stop();
}

bool Workers::waitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return running_.empty(); });
}

std::size_t Workers::running() const {
    std::lock_guard guard(mutex_);
    return running_.size();
}

void Workers::resetForTesting() {
    std::lock_guard guard(mutex_);
    stopAll_ = false;
}

// --- yield and sleep ---

void YieldAwaitable::await_suspend(std::coroutine_handle<> handle) {
    Resumption back(handle, context_);
    MainQueue::shared().post([back] { back.resume(); });
}

YieldAwaitable yield(QObject* context) { return YieldAwaitable(context); }

Timer qtTimer() {
    return [](std::chrono::milliseconds duration, std::function<void()> wake) {
        // A single shot on the main thread's queue object, which lives for
        // the whole process; the wake itself goes through the FIFO queue.
        QTimer::singleShot(duration, QCoreApplication::instance(), std::move(wake));
    };
}

void SleepAwaitable::await_suspend(std::coroutine_handle<> handle) {
    Resumption back(handle, context_);
    timer_(duration_, [back] { MainQueue::shared().post([back] { back.resume(); }); });
}

SleepAwaitable sleep(Timer timer, std::chrono::milliseconds duration, QObject* context) {
    return SleepAwaitable(std::move(timer), duration, context);
}

}  // namespace orvenkast::mainthread
