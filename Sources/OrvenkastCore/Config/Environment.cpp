/*
 * Copies the process environment into a map, or one variable into a string, so results do not
 * change with it.
 */
#include "Config/Environment.hpp"

#include <cstdlib>
#include <string_view>

extern char** environ;

namespace orvenkast {

Environment processEnvironment() {
    Environment result;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view line(*entry);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        // Splits at the first "=": "A=b=c" gives A → "b=c". For a repeated name the first entry
        // stays.
        result.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
    }
    return result;
}

std::optional<std::string> environmentValue(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace orvenkast
