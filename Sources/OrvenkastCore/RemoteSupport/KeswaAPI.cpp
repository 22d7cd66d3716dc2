#include "RemoteSupport/KeswaAPI.hpp"

#include <nlohmann/json.hpp>

#include "Config/AppConfig.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"

namespace orvenkast {
namespace {

// A blank, a control character, a backslash, an encoded "/" or "\\" or a
// dot segment (also encoded) in the path. No portal path of ours has one; in
// an id that came from the portal it would re-target a request that may
// carry the device token. Judged on the text as given: resolving would
// apply the dot segments and hide them.
bool hasAmbiguousPath(std::string_view reference) {
    for (const char c : reference) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return true;
    }
    return hasAmbiguousPathSegment(reference);
}

}  // namespace

KeswaAPI::KeswaAPI() : KeswaAPI(Options{}) {}

KeswaAPI::KeswaAPI(Options options) : base_(options.baseURL.value_or(AppConfig::keswaAPIBaseURL())) {}

URL KeswaAPI::url(std::string_view relative) const {
    const auto refuse = [&]() -> LauncherError {
        return LauncherError("La dirección del portal no es válida: " + text::quotedForMessage(relative));
    };
    if (hasAmbiguousPath(relative)) throw refuse();
    const auto resolved = base_.resolving(relative);
    // Same scheme and authority, and the path below the base's folder; a
    // user name in the reference makes the text differ too.
    if (!resolved || !isInFolder(*resolved, base_)) throw refuse();
    return *resolved;
}

HTTP::Session KeswaAPI::session(std::chrono::seconds timeout) { return HTTP::session(timeout); }

KeswaAPI::Answer KeswaAPI::postJSON(std::string_view path, const Body& body, const std::optional<std::string>& bearer,
                                    std::chrono::seconds timeout, std::stop_token stop) const {
    json::Value object = json::Value::object();
    for (const auto& [name, value] : body) object[name] = value.value_or(json::Value(nullptr));

    HTTP::Request request = HTTP::request(url(path), "POST", bearer);
    // Texts from outside (RustDesk's output in an error message) must not
    // make a result unsendable.
    request.body = json::compact(object, json::InvalidUTF8::replace);
    request.headers.push_back({"Content-Type", "application/json"});
    request.maximumBodySize = maximumAnswerSize;
    // Neither the device token nor a body (an enrolment code, a branch-change
    // code) may follow a redirect out of the API.
    request.redirectScope = base_;

    HTTP::Response response = HTTP::send(request, session(timeout), std::move(stop));
    return Answer{std::move(response.body), response.statusCode};
}

KeswaAPI::Answer KeswaAPI::get(std::string_view path, const std::optional<std::string>& bearer,
                               std::chrono::seconds timeout, std::stop_token stop) const {
    HTTP::Request request = HTTP::request(url(path), "GET", bearer);
    request.maximumBodySize = maximumAnswerSize;
    request.redirectScope = base_;
    HTTP::Response response = HTTP::send(request, session(timeout), std::move(stop));
    return Answer{std::move(response.body), response.statusCode};
}

}  // namespace orvenkast
