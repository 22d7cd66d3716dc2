/*
 * Keeps one process-wide flag behind a mutex; every access goes through state(), which builds the
 * shared object at the first call, a step the language makes safe between threads.
 */
#include "Foundation/Connectivity.hpp"

#include <mutex>

namespace orvenkast::Connectivity {
namespace {

struct State {
    std::mutex lock;
    bool offline = false;
};

State& state() {
    static State* instance = new State;  // never destroyed: read from any thread until exit
    return *instance;
}

}  // namespace

bool isOffline() {
    std::lock_guard guard(state().lock);
    return state().offline;
}

void markOffline() {
    std::lock_guard guard(state().lock);
    state().offline = true;
}

void resetForTesting() {
    std::lock_guard guard(state().lock);
    state().offline = false;
}

}  // namespace orvenkast::Connectivity
