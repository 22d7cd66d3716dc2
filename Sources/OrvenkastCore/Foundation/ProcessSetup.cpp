#include "Foundation/ProcessSetup.hpp"

#include <csignal>
#include <mutex>

namespace orvenkast {

void initializeProcess() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace orvenkast
