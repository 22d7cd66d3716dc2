#include "Process/ProcessInspector.hpp"

#include <unistd.h>

#include <string>
#include <string_view>

#include "Foundation/Text.hpp"

namespace orvenkast::ProcessInspector {

std::optional<std::filesystem::path> executablePath(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string link = "/proc/" + text::fromInteger(pid) + "/exe";
    char buffer[4096];
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
    std::string_view path(buffer, static_cast<std::size_t>(length));
    // The kernel marks an executable that was unlinked or replaced after the
    // start; the process still is what was started from that path.
    constexpr std::string_view deleted = " (deleted)";
    if (text::endsWith(path, deleted)) path.remove_suffix(deleted.size());
    if (path.empty()) return std::nullopt;
    return std::filesystem::path(std::string(path));
}

}  // namespace orvenkast::ProcessInspector
