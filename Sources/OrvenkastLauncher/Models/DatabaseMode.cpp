#include "Models/DatabaseMode.hpp"

#include <nlohmann/json.hpp>

#include "Text/TextRules.hpp"

namespace orvenkast {

std::optional<DatabaseMode> databaseModeFromRawValue(std::int64_t rawValue) {
    if (rawValue < 0 || rawValue > 3) return std::nullopt;
    return static_cast<DatabaseMode>(rawValue);
}

DatabaseMode databaseModeFromJSON(const nlohmann::json* value) {
    if (!value) return DatabaseMode::managedPostgres;
    // nlohmann keeps booleans apart: true is no number here.
    if (value->is_number_integer()) {
        if (value->is_number_unsigned()) {
            const auto number = value->get<std::uint64_t>();
            if (number <= 3) return static_cast<DatabaseMode>(number);
            return DatabaseMode::managedPostgres;
        }
        return databaseModeFromRawValue(value->get<std::int64_t>()).value_or(DatabaseMode::managedPostgres);
    }
    if (value->is_number_float()) {
        const double number = value->get<double>();
        if (number == 0.0 || number == 1.0 || number == 2.0 || number == 3.0) {
            return static_cast<DatabaseMode>(static_cast<int>(number));
        }
        return DatabaseMode::managedPostgres;
    }
    if (value->is_string()) {
        const std::string lower = textRules::lowercased(value->get_ref<const std::string&>());
        if (lower == "systempostgres") return DatabaseMode::systemPostgres;
        if (lower == "externalpostgres") return DatabaseMode::externalPostgres;
        if (lower == "nodatabase" || lower == "none" || lower == "nodb" || lower == "online") {
            return DatabaseMode::noDatabase;
        }
    }
    return DatabaseMode::managedPostgres;
}

}  // namespace orvenkast
