#include "Services/Registry/ImplementationCheck.hpp"

#include <nlohmann/json.hpp>

#include "Foundation/Connectivity.hpp"
#include "Foundation/JSON.hpp"
#include "Models/Implementation.hpp"
#include "Text/TextRules.hpp"

namespace orvenkast {

ImplementationCheck::Settings ImplementationCheck::Settings::builtIn() {
    Settings settings;
    settings.erpAddress = [](std::string_view environment, std::string_view name) {
        return ErpAddress::shared().resolve(environment, name);
    };
    return settings;
}

ImplementationCheck::ImplementationCheck(Settings settings) : settings_(std::move(settings)) {}

ErpAddress::Resolution ImplementationCheck::resolve(std::string_view environment, std::string_view name) const {
    return settings_.erpAddress(environment, name);
}

URL ImplementationCheck::requestURL(const URL& base, std::string_view name) {
    return URL::fromTrusted(base.appendingPathComponent("check-implementation").absoluteString() +
                            "?iname=" + percentEncode(name));
}

HTTP::Session ImplementationCheck::session() const {
    return HTTP::session(settings_.requestTimeout, settings_.resourceTimeout);
}

HTTP::Response ImplementationCheck::ask(const URL& base, std::string_view name, std::stop_token stop) const {
    return HTTP::send(HTTP::request(requestURL(base, name), "GET"), session(), stop);
}

bool ImplementationCheck::isUnknown(const ImplementationKey& key, const URL& base, std::stop_token stop) const {
    HTTP::Response response;
    try {
        response = ask(base, key.name, stop);
    } catch (...) {
        if (HTTP::isConnectivityError(std::current_exception())) Connectivity::markOffline();
        return false;
    }
    if (response.statusCode == 404) return true;
    if (response.statusCode < 200 || response.statusCode > 299) return false;
    const auto document = json::parse(response.body);
    if (!document || !document->is_object()) return false;
    const auto name = Implementation::nameField(*document);
    if (!name) return true;
    return !textRules::equalIgnoringCase(*name, key.name);
}

ImplementationCheck::SearchResult ImplementationCheck::search(std::string_view environment, std::string_view name,
                                                              std::stop_token stop) const {
    HTTP::Response response;
    try {
        response = ask(resolve(environment, name).url, name, stop);
    } catch (...) {
        // Any failure at all, not only a missing network, makes the process
        // work offline from here on.
        Connectivity::markOffline();
        return {.failed = true, .found = std::nullopt};
    }
    if (response.statusCode < 200 || response.statusCode > 299) return {};
    const auto answer = json::parse(response.body);
    if (!answer || !answer->is_object()) return {};
    // Read here and let go here: the implementation the dialog offers is
    // made on the main thread, from these texts.
    const std::shared_ptr<Implementation> read = Implementation::fromJSON(*answer, environment);
    if (!read) return {};
    return {.failed = false, .found = Found{read->iname(), read->ienterprisename(), read->icity()}};
}

}  // namespace orvenkast
