#include "ViewModel/ImplementationListWriter.hpp"

#include <QCoreApplication>
#include <QThread>

#include <deque>
#include <future>
#include <mutex>

#include "ViewModel/MainThread.hpp"

namespace orvenkast {

namespace {

// A save queued and not yet begun: a later save takes its place.
struct PendingSave {
    std::string list;
    ImplementationListWriter::Landed landed;
};

}  // namespace

struct ImplementationListWriter::State {
    std::shared_ptr<const ImplementationStore> store;

    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    /// The last job queued, while it is a save that has not begun.
    std::shared_ptr<PendingSave> lastSave;
    /// A worker is taking the jobs.
    bool draining = false;

    // Queues `job`; starts the worker when none runs.
    static void enqueue(const std::shared_ptr<State>& state, std::unique_lock<std::mutex>& lock,
                        std::function<void()> job) {
        state->jobs.push_back(std::move(job));
        if (state->draining) return;
        state->draining = true;
        lock.unlock();
        // Runs what is queued, the stop token ignored: a save that began ends.
        mainthread::Workers::shared().start([state](std::stop_token) { drain(state); });
    }

    static void drain(const std::shared_ptr<State>& state) {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard guard(state->mutex);
                if (state->jobs.empty()) {
                    state->draining = false;
                    return;
                }
                job = std::move(state->jobs.front());
                state->jobs.pop_front();
            }
            job();
        }
    }
};

ImplementationListWriter::ImplementationListWriter(std::shared_ptr<const ImplementationStore> store)
    : state_(std::make_shared<State>()) {
    state_->store = std::move(store);
}

void ImplementationListWriter::save(std::string list, Landed landed) {
    std::unique_lock lock(state_->mutex);
    if (state_->lastSave) {
        state_->lastSave->list = std::move(list);
        state_->lastSave->landed = std::move(landed);
        return;
    }
    auto pending = std::make_shared<PendingSave>(PendingSave{std::move(list), std::move(landed)});
    state_->lastSave = pending;
    const std::shared_ptr<State> state = state_;
    State::enqueue(state, lock, [state, pending] {
        std::string bytes;
        Landed done;
        {
            std::lock_guard guard(state->mutex);
            // Begun: from here on a new save queues behind this one.
            if (state->lastSave == pending) state->lastSave.reset();
            bytes = std::move(pending->list);
            done = std::move(pending->landed);
        }
        std::exception_ptr error;
        try {
            state->store->write(bytes);
        } catch (...) {
            error = std::current_exception();
        }
        if (done) mainthread::postTask([done, error] { done(error); });
    });
}

ImplementationStore::LoadResult ImplementationListWriter::load() {
    auto result = std::make_shared<std::promise<ImplementationStore::LoadResult>>();
    std::future<ImplementationStore::LoadResult> loaded = result->get_future();
    {
        std::unique_lock lock(state_->mutex);
        // A save asked after the load must not take the place of one before it.
        state_->lastSave.reset();
        const std::shared_ptr<State> state = state_;
        State::enqueue(state, lock, [state, result] {
            try {
                ImplementationStore::LoadResult list = state->store->load();
                // Made on this thread; the view model connects to them and
                // changes them on the main thread.
                if (const QCoreApplication* application = QCoreApplication::instance()) {
                    for (const auto& implementation : list.implementations) {
                        implementation->moveToThread(application->thread());
                    }
                }
                result->set_value(std::move(list));
            } catch (...) {
                result->set_exception(std::current_exception());
            }
        });
    }
    return loaded.get();
}

}  // namespace orvenkast
