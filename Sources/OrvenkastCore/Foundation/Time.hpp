#pragma once
// ISO 8601 dates in UTC, written and read without the locale.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvenkast::iso8601 {

using TimePoint = std::chrono::system_clock::time_point;

/// "2026-01-05T14:03:27.412Z" (milliseconds truncated, never rounded up).
std::string formatWithMilliseconds(TimePoint time);
/// "2026-01-05T14:03:27Z" (seconds truncated).
std::string format(TimePoint time);

/// Strict reader: "YYYY-MM-DDTHH:MM:SS", an optional fraction of 1 to 9
/// digits, then "Z" or "+HH:MM"/"-HH:MM". Anything else gives no value.
std::optional<TimePoint> parse(std::string_view text);

}  // namespace orvenkast::iso8601
