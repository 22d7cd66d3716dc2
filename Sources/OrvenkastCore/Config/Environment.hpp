#pragma once
#include <map>
#include <optional>
#include <string>

namespace orvenkast {

/// A process environment as name → value.
using Environment = std::map<std::string, std::string>;

/// The current process environment (a fresh copy at every call).
Environment processEnvironment();
/// One variable of the process environment.
std::optional<std::string> environmentValue(const std::string& name);

}  // namespace orvenkast
