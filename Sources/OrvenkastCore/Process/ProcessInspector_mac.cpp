/*
 * Asks libproc which executable a process runs.
 */
#include "Process/ProcessInspector.hpp"

#include <libproc.h>

#include <string>

namespace orvenkast::ProcessInspector {

std::optional<std::filesystem::path> executablePath(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    char buffer[4096];
    const int length = ::proc_pidpath(pid, buffer, sizeof buffer);
    // The count returned bounds the string; zero or less means failure and gives no value.
    if (length <= 0) return std::nullopt;
    return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(length)));
}

}  // namespace orvenkast::ProcessInspector
