#include "RemoteSupport/RemoteSupportRecords.hpp"

#include <nlohmann/json.hpp>

#include "Foundation/Time.hpp"

namespace orvenkast::remote_support_json {
namespace {

// Reads one member by the record rules. `Required` members must be present
// and of the right type; optional ones may also be missing or null.
struct Reader {
    const json::Value& object;
    bool ok = true;

    const json::Value* member(const char* name) const {
        const auto found = object.find(name);
        return found == object.end() ? nullptr : &*found;
    }

    std::string requiredText(const char* name) {
        const json::Value* value = member(name);
        if (!value || !value->is_string()) {
            ok = false;
            return {};
        }
        return value->get<std::string>();
    }

    std::optional<std::string> optionalText(const char* name) {
        const json::Value* value = member(name);
        if (!value || value->is_null()) return std::nullopt;
        if (!value->is_string()) {
            ok = false;
            return std::nullopt;
        }
        return value->get<std::string>();
    }

    bool requiredBoolean(const char* name) {
        const json::Value* value = member(name);
        if (!value || !value->is_boolean()) {
            ok = false;
            return false;
        }
        return value->get<bool>();
    }

    RemoteSupportDate requiredDate(const char* name) {
        const json::Value* value = member(name);
        const auto date = value && value->is_string() ? parseDate(value->get_ref<const std::string&>()) : std::nullopt;
        if (!date) {
            ok = false;
            return {};
        }
        return *date;
    }

    std::optional<RemoteSupportDate> optionalDate(const char* name) {
        const json::Value* value = member(name);
        if (!value || value->is_null()) return std::nullopt;
        const auto date = value->is_string() ? parseDate(value->get_ref<const std::string&>()) : std::nullopt;
        if (!date) ok = false;
        return date;
    }
};

void putOptional(json::Value& object, const char* name, const std::optional<std::string>& value) {
    if (value) object[name] = *value;
}

}  // namespace

std::string formatDate(RemoteSupportDate date) { return iso8601::format(date); }

std::optional<RemoteSupportDate> parseDate(std::string_view text) {
    // The general reader also takes fractions and offsets; these records
    // take only the one form their writer produces.
    if (text.size() != 20 || text.back() != 'Z') return std::nullopt;
    return iso8601::parse(text);
}

json::Value toJSON(const RemoteSupportCommandResult& result) {
    json::Value object = json::Value::object();
    object["status"] = result.status;
    object["completedAt"] = formatDate(result.completedAt);
    putOptional(object, "rustDeskId", result.rustDeskId);
    putOptional(object, "errorCode", result.errorCode);
    putOptional(object, "errorMessage", result.errorMessage);
    return object;
}

json::Value toJSON(const RemoteSupportState& state) {
    json::Value results = json::Value::object();
    for (const auto& [commandId, result] : state.results) results[commandId] = toJSON(result);
    json::Value object = json::Value::object();
    object["deviceId"] = state.deviceId;
    object["deviceToken"] = state.deviceToken;
    object["rustDeskId"] = state.rustDeskId;
    object["status"] = state.status;
    object["accessEnabled"] = state.accessEnabled;
    if (state.lastSuccessfulContact) object["lastSuccessfulContact"] = formatDate(*state.lastSuccessfulContact);
    object["results"] = std::move(results);
    return object;
}

json::Value toJSON(const RemoteSupportPublicStatus& status) {
    json::Value object = json::Value::object();
    object["deviceId"] = status.deviceId;
    object["status"] = status.status;
    return object;
}

std::optional<RemoteSupportCommandResult> commandResultFromJSON(const json::Value& value) {
    if (!value.is_object()) return std::nullopt;
    Reader reader{value};
    RemoteSupportCommandResult result{
        .status = reader.requiredText("status"),
        .completedAt = reader.requiredDate("completedAt"),
        .rustDeskId = reader.optionalText("rustDeskId"),
        .errorCode = reader.optionalText("errorCode"),
        .errorMessage = reader.optionalText("errorMessage"),
    };
    if (!reader.ok) return std::nullopt;
    return result;
}

std::optional<RemoteSupportState> stateFromJSON(const json::Value& value) {
    if (!value.is_object()) return std::nullopt;
    Reader reader{value};
    RemoteSupportState state{
        .deviceId = reader.requiredText("deviceId"),
        .deviceToken = reader.requiredText("deviceToken"),
        .rustDeskId = reader.requiredText("rustDeskId"),
        .status = reader.requiredText("status"),
        .accessEnabled = reader.requiredBoolean("accessEnabled"),
        .lastSuccessfulContact = reader.optionalDate("lastSuccessfulContact"),
        .results = {},
    };
    const json::Value* results = reader.member("results");
    if (!reader.ok || !results || !results->is_object()) return std::nullopt;
    for (const auto& [commandId, entry] : results->items()) {
        auto result = commandResultFromJSON(entry);
        if (!result) return std::nullopt;
        state.results.emplace(commandId, std::move(*result));
    }
    return state;
}

std::optional<RemoteSupportPublicStatus> publicStatusFromJSON(const json::Value& value) {
    if (!value.is_object()) return std::nullopt;
    Reader reader{value};
    RemoteSupportPublicStatus status{
        .deviceId = reader.requiredText("deviceId"),
        .status = reader.requiredText("status"),
    };
    if (!reader.ok) return std::nullopt;
    return status;
}

}  // namespace orvenkast::remote_support_json
