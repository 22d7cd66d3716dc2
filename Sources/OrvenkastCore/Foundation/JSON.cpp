#include "Foundation/JSON.hpp"

#include <nlohmann/json.hpp>

namespace orvenkast::json {

std::string pretty(const Value& value) { return value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict); }

std::string compact(const Value& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict); }

namespace {
nlohmann::json::error_handler_t handler(InvalidUTF8 invalid) {
    return invalid == InvalidUTF8::replace ? nlohmann::json::error_handler_t::replace
                                           : nlohmann::json::error_handler_t::strict;
}
}  // namespace

std::string pretty(const Value& value, InvalidUTF8 invalid) { return value.dump(2, ' ', false, handler(invalid)); }

std::string compact(const Value& value, InvalidUTF8 invalid) { return value.dump(-1, ' ', false, handler(invalid)); }

std::optional<Value> parse(std::string_view text) {
    Value value = Value::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace orvenkast::json
