#include "Foundation/JSON.hpp"

#include <nlohmann/json.hpp>

#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"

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

namespace {

// A first pass that builds nothing: it checks the syntax and counts the
// depth, and returning false ends the reading where it stands. nlohmann's
// reader itself keeps its levels on the heap, so the pass is flat too.
class DepthCheck final : public nlohmann::json_sax<Value> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool enter() { return ++depth_ <= maximumDepth; }
    bool leave() {
        --depth_;
        return true;
    }
    int depth_ = 0;
};

bool hasTopLevel(const Value& value, TopLevel required) {
    switch (required) {
        case TopLevel::any: return true;
        case TopLevel::object: return value.is_object();
        case TopLevel::array: return value.is_array();
        case TopLevel::objectOrArray: return value.is_object() || value.is_array();
    }
    return false;
}

}  // namespace

std::optional<Value> parse(std::string_view text) {
    DepthCheck check;
    if (!Value::sax_parse(text.begin(), text.end(), &check, nlohmann::json::input_format_t::json, true)) {
        return std::nullopt;
    }
    Value value = Value::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

Value parseAnswer(std::string_view text, std::string_view source, TopLevel required) {
    auto value = parse(text);
    if (!value || !hasTopLevel(*value, required)) {
        if (source.empty()) throw LauncherError("La respuesta no es JSON válido.");
        throw LauncherError("La respuesta de " + text::quotedForMessage(source) + " no es JSON válido.");
    }
    return std::move(*value);
}

}  // namespace orvenkast::json
