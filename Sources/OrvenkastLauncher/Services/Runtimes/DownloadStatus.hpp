#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace orvenkast {

/// The status line of a large download, in whole MiB (1,048,576 bytes,
/// truncated): "Descargando:   <n> MB..." while the total is unknown (none,
/// or below 1), else "Descargando:   <n> MB de <m> MB  (<p>%)" with the
/// percentage to one decimal and a point, whatever the process locale.
/// A percentage above 100 (more bytes than announced) is shown as computed.
/// Pure; any thread.
std::string downloadStatus(std::int64_t bytesWritten, std::optional<std::int64_t> expectedTotal);

}  // namespace orvenkast
