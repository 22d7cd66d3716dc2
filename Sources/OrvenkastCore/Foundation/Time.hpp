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
/// digits, then "Z" or "+HH:MM"/"-HH:MM". Anything else gives no value, and
/// so does a valid date that the clock's time point cannot hold (with
/// Linux's nanosecond ticks: before 1677-09-21T00:12:43.145224192Z or after
/// 2262-04-11T23:47:16.854775807Z; macOS counts microseconds and holds
/// every year from 0000 to 9999). A date it can hold is read exactly, down
/// to the clock's tick; finer digits are cut.
std::optional<TimePoint> parse(std::string_view text);

}  // namespace orvenkast::iso8601
