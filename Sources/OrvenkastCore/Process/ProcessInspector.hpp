#pragma once
// Facts about other processes of this computer.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace orvenkast::ProcessInspector {

/// The full path of the executable that process `pid` runs, or no value when
/// there is no such process or we may not look at it. When the file was
/// replaced or removed while the process runs, the path it was started from
/// (so a live server whose binary was updated is still recognised). Never
/// throws; any thread.
std::optional<std::filesystem::path> executablePath(std::int32_t pid);

/// True only when no process has the id `pid` (kill(2) with signal 0 says
/// ESRCH). A live process, one we may not signal (EPERM: another user's) and
/// an id of 0 or less are not ended. An id that a later process took counts
/// as alive: the answer is about the id, not about one process. Never
/// throws; any thread.
bool hasEnded(std::int32_t pid) noexcept;

}  // namespace orvenkast::ProcessInspector
