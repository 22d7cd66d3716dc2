#pragma once
#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace orvenkast {

/// The whole content of a file, or no value when it cannot be opened or
/// read, or holds more than `maximumSize` bytes. The descriptor is opened
/// close-on-exec, so a child started by another thread meanwhile never
/// inherits it (std::ifstream does not guarantee that). Blocks on the disk.
std::optional<std::string> readWholeFile(const std::filesystem::path& path,
                                         std::size_t maximumSize = std::numeric_limits<std::size_t>::max());

}  // namespace orvenkast
