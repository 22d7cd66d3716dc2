#pragma once
#include <functional>
#include <string>

namespace orvenkast {

/// Progress sink of a long operation: one Spanish line per call, from any
/// thread; an empty line clears the status line.
using StatusCallback = std::function<void(std::string)>;

}  // namespace orvenkast
