#include "ViewModel/MainThread.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Logging/LogFile.hpp"

namespace orvenkast::mainthread {

namespace {

std::atomic<bool> doorClosed{false};
std::atomic<std::size_t> undelivered{0};

// One queued call on the application object, which lives on the main thread
// for as long as its event loop runs.
void queue(std::function<void()> call) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;  // no event loop any more to deliver it
    ++undelivered;
    QMetaObject::invokeMethod(
        application,
        [call = std::move(call)] {
            try {
                call();
            } catch (...) {
                LogFile::launcher().write("MAIN", std::current_exception());
            }
            --undelivered;
        },
        Qt::QueuedConnection);
}

// The coroutines that were suspended when the door closed. The process ends
// right after the quit (`endProcess`), and a frame that another coroutine
// awaits could not be destroyed safely, so they stay as they are; the list
// keeps them reachable until the end, for the leak checker of the tests.
// Main thread.
void leaveAtTheDoor(std::coroutine_handle<> handle) {
    static auto* left = new std::vector<std::coroutine_handle<>>;
    left->push_back(handle);
}

}  // namespace

void postTask(std::function<void()> work) {
    if (doorClosed) return;
    queue([work = std::move(work)] {
        if (!doorClosed) work();
    });
}

void closeDoor() { doorClosed = true; }

bool isClosed() { return doorClosed; }

void reopenForTesting() { doorClosed = false; }

std::size_t undeliveredCount() { return undelivered; }

// --- Resumptions ---

void detail::Resumption::deliver() const {
    if (doorClosed) {
        leaveAtTheDoor(handle_);
    } else if (dropped_ || (hasContext_ && context_.isNull())) {
        release_(handle_);
    } else {
        handle_.resume();
    }
}

void detail::post(Resumption back) {
    queue([back = std::move(back)] { back.deliver(); });
}

// --- Workers ---

Workers& Workers::shared() {
    static Workers* instance = new Workers;
    return *instance;
}

void Workers::start(std::function<void(std::stop_token)> body) {
    std::stop_token token;
    {
        std::lock_guard guard(mutex_);
        ++running_;
        token = stop_.get_token();
    }
    auto finished = [this] {
        std::lock_guard guard(mutex_);
        if (--running_ == 0) idle_.notify_all();
    };
    try {
        std::thread([token, finished, body = std::move(body)] {
            body(token);
            finished();
        }).detach();
    } catch (...) {
        finished();
        throw;
    }
}

void Workers::requestStopAll() {
    std::lock_guard guard(mutex_);
    stop_.request_stop();
}

bool Workers::waitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
}

std::size_t Workers::running() const {
    std::lock_guard guard(mutex_);
    return running_;
}

void Workers::resetForTesting() {
    std::lock_guard guard(mutex_);
    stop_ = std::stop_source();
}

// --- yield and sleep ---

YieldAwaitable yield(QObject* context) { return YieldAwaitable(context); }

Timer qtTimer() {
    return [](std::chrono::milliseconds duration, std::function<void()> wake) {
        QTimer::singleShot(duration, QCoreApplication::instance(), std::move(wake));
    };
}

std::function<void()> detail::wakeOnce(Resumption back) {
    // Shared by the wake's copies, on whatever thread the timer keeps them.
    struct Once {
        Resumption back;
        std::atomic<bool> woken{false};
        explicit Once(Resumption resumption) : back(std::move(resumption)) {}
        ~Once() {
            if (woken) return;
            back.drop();
            post(back);
        }
    };
    auto once = std::make_shared<Once>(std::move(back));
    return [once] {
        if (!once->woken.exchange(true)) post(once->back);
    };
}

SleepAwaitable sleep(Timer timer, std::chrono::milliseconds duration, QObject* context) {
    return SleepAwaitable(std::move(timer), duration, context);
}

// --- Quitting ---

void quitApplication() {
    closeDoor();
    Workers::shared().requestStopAll();
    QCoreApplication::exit(0);
}

void endProcess(int status, std::chrono::milliseconds grace) {
    closeDoor();
    Workers::shared().requestStopAll();
    Workers::shared().waitUntilIdle(grace);
    LogFile::flushShared();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace orvenkast::mainthread
