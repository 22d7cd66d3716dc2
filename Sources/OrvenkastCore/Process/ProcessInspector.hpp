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

}  // namespace orvenkast::ProcessInspector
