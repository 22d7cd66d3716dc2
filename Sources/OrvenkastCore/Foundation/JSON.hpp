#pragma once
// JSON through nlohmann-json. Objects keep their keys sorted (std::map), so
// pretty output is also sorted-key output.
//
// Only nlohmann's forward declarations come in here, so that headers which
// name json::Value cost little to include; a file that builds, reads or
// prints values includes <nlohmann/json.hpp> itself.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orvenkast::json {

using Value = nlohmann::json;

/// Pretty-printed with two-blank indentation, non-ASCII kept as UTF-8.
/// Throws nlohmann::json::type_error (316) on invalid UTF-8 in a string.
std::string pretty(const Value& value);
/// Compact, for request bodies. Throws as `pretty` does.
std::string compact(const Value& value);
/// What a writer does with a string that is not valid UTF-8.
enum class InvalidUTF8 {
    fail,     ///< throw, as `pretty` and `compact` do
    replace,  ///< write U+FFFD in place of each bad sequence
};
/// The same writers with a choice for invalid UTF-8: records that carry
/// outside text (error messages) use `replace`, so a bad byte can never make
/// them unwritable.
std::string pretty(const Value& value, InvalidUTF8 invalid);
std::string compact(const Value& value, InvalidUTF8 invalid);
/// Parses a whole text; no value for anything that is not one JSON document.
std::optional<Value> parse(std::string_view text);

}  // namespace orvenkast::json
