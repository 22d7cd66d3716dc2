#include "Models/Implementation.hpp"

#include <map>
#include <nlohmann/json.hpp>

#include "Config/Paths.hpp"
#include "Text/TextRules.hpp"

namespace orvenkast {

Implementation::Implementation(std::string iname, std::string ienterprisename, std::string icity,
                               std::string environment, DatabaseMode databaseMode)
    : iname_(std::move(iname)),
      ienterprisename_(std::move(ienterprisename)),
      icity_(std::move(icity)),
      environment_(std::move(environment)),
      databaseMode_(databaseMode) {}

std::shared_ptr<Implementation> Implementation::fromJSON(const nlohmann::json& json,
                                                         std::string_view defaultEnvironment) {
    if (!json.is_object()) return nullptr;
    // Lower-cased keys; of two keys that differ only in case the first met
    // is kept (the order of an object's keys is not fixed).
    std::map<std::string, const nlohmann::json*> members;
    for (auto it = json.begin(); it != json.end(); ++it) {
        members.emplace(textRules::lowercased(it.key()), &it.value());
    }
    const auto member = [&](const char* key) -> const nlohmann::json* {
        const auto found = members.find(key);
        return found == members.end() ? nullptr : found->second;
    };
    const auto text = [&](const char* key) -> const std::string* {
        const nlohmann::json* value = member(key);
        return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
    };

    const std::string* rawName = text("iname");
    if (!rawName) return nullptr;
    // The name becomes a folder and file name below the data folder.
    std::string name = textRules::trimBlanksAndTabs(*rawName);
    if (!Paths::isSafeNameComponent(name)) return nullptr;

    const std::string* enterprise = text("ienterprisename");
    const std::string* city = text("icity");
    const std::string* environment = text("environment");
    std::string enterpriseName = enterprise ? *enterprise : name;
    return std::make_shared<Implementation>(std::move(name), std::move(enterpriseName), city ? *city : std::string(),
                                            environment && !environment->empty() ? *environment
                                                                                 : std::string(defaultEnvironment),
                                            databaseModeFromJSON(member("databasemode")));
}

std::optional<std::string> Implementation::nameField(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (textRules::lowercased(it.key()) != "iname") continue;
        if (it.value().is_string()) return it.value().get<std::string>();
        return std::nullopt;
    }
    return std::nullopt;
}

nlohmann::json Implementation::json() const {
    return nlohmann::json{{"Iname", iname_},
                          {"Ienterprisename", ienterprisename_},
                          {"Icity", icity_},
                          {"DatabaseMode", rawValue(databaseMode_)},
                          {"Environment", environment_}};
}

std::string Implementation::id() const { return environment_ + "/" + textRules::lowercased(iname_); }

ImplementationKey Implementation::key() const { return {iname_, ienterprisename_, environment_}; }

void Implementation::setDatabaseMode(DatabaseMode mode) {
    if (mode == databaseMode_) return;
    databaseMode_ = mode;
    Q_EMIT databaseModeChanged(mode);
}

void Implementation::setReady(bool ready) {
    if (ready == isReady_) return;
    isReady_ = ready;
    Q_EMIT isReadyChanged(ready);
}

void Implementation::setStartBlocked(bool blocked) {
    if (blocked == isStartBlocked_) return;
    isStartBlocked_ = blocked;
    Q_EMIT isStartBlockedChanged(blocked);
}

}  // namespace orvenkast
