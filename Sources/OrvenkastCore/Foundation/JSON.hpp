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
/// The deepest nesting of arrays and objects that the readers accept: 64
/// levels ("[[1]]" is two). What a server sends is parsed by a root daemon,
/// and a value nested thousands deep would exhaust the stack when it is
/// written or compared.
inline constexpr int maximumDepth = 64;

/// The one JSON reader for text from outside (a server's answer, a record
/// file). Parses a whole text; no value for anything that is not one JSON
/// document in valid UTF-8, or that nests deeper than `maximumDepth`. The
/// depth is counted while reading, before anything is built, and reading
/// stops at the first level too many, so a document of any depth costs no
/// more stack than a flat one. Never throws but std::bad_alloc; any thread.
std::optional<Value> parse(std::string_view text);

/// What a reader requires of a document's top level.
enum class TopLevel {
    any,
    object,
    array,
    objectOrArray,
};

/// `parse` for a caller that cannot go on without the document: returns it
/// when it reads and its top level is the one required; otherwise throws
/// LauncherError "La respuesta de <source> no es JSON válido." (one text
/// for not JSON, too deep and the wrong top level), or "La respuesta no es
/// JSON válido." when `source` is empty. `source` names where the text came
/// from, usually the request's URL; it is quoted as server text.
Value parseAnswer(std::string_view text, std::string_view source, TopLevel required = TopLevel::objectOrArray);

}  // namespace orvenkast::json
