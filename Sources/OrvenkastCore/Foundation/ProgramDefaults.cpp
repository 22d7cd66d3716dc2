#include "Foundation/ProgramDefaults.hpp"

#include <mutex>
#include <utility>

namespace orvenkast {
namespace {

struct Registry {
    std::mutex lock;
    ProgramDefaults values;
};

Registry& registry() {
    static Registry* instance = new Registry;  // never destroyed: read from any thread until exit
    return *instance;
}

}  // namespace

void ProgramDefaults::set(ProgramDefaults values) {
    std::lock_guard guard(registry().lock);
    registry().values = std::move(values);
}

ProgramDefaults ProgramDefaults::current() {
    std::lock_guard guard(registry().lock);
    return registry().values;
}

void ProgramDefaults::resetForTesting() { set(ProgramDefaults{}); }

}  // namespace orvenkast
