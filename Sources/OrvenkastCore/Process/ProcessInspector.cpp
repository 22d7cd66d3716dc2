#include "Process/ProcessInspector.hpp"

#include <signal.h>

#include <cerrno>

namespace orvenkast::ProcessInspector {

bool hasEnded(std::int32_t pid) noexcept {
    // kill(0) and kill(-n) would ask about process groups, not one process.
    if (pid <= 0) return false;
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace orvenkast::ProcessInspector
