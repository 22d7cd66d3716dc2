#include "RemoteSupport/KeswaAPI.hpp"

#include <nlohmann/json.hpp>

#include "Config/AppConfig.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"

namespace orvenkast {
namespace {

// ".", "..", and their encoded forms ("%2e", "%2E%2e", ".%2E", …), which
// resolvers and servers decode into dot segments.
bool isDotSegment(std::string_view segment) {
    const std::string lowered = text::asciiLowercased(segment);
    return lowered == "." || lowered == ".." || lowered == "%2e" || lowered == "%2e%2e" || lowered == ".%2e" ||
           lowered == "%2e.";
}

// A blank, a control character, a backslash or a dot segment in the path.
// No portal path of ours has one; in an id that came from the portal it
// would re-target a request that may carry the device token.
bool hasAmbiguousPath(std::string_view reference) {
    for (const char c : reference) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return true;
    }
    const std::string_view path = reference.substr(0, reference.find_first_of("?#"));
    if (path.find('\\') != std::string_view::npos) return true;
    for (const auto& segment : text::split(path, "/")) {
        if (isDotSegment(segment)) return true;
    }
    return false;
}

// The part of a URL text up to and including the last "/" of its path.
std::string directoryPrefix(const URL& url) {
    std::string text = url.absoluteString();
    text = text.substr(0, text.find_first_of("?#"));
    return text.substr(0, text.rfind('/') + 1);
}

}  // namespace

KeswaAPI::KeswaAPI() : KeswaAPI(Options{}) {}

KeswaAPI::KeswaAPI(Options options) : base_(options.baseURL.value_or(AppConfig::keswaAPIBaseURL())) {}

URL KeswaAPI::url(std::string_view relative) const {
    const auto refuse = [&]() -> LauncherError {
        return LauncherError("La dirección del portal no es válida: " + text::sanitizeUTF8(relative));
    };
    // Compare like with like: the base in the form the resolver writes it.
    const auto base = base_.resolving(base_.absoluteString());
    // Checked before resolving: the resolver would apply the dot segments
    // (also encoded ones) and hide them.
    if (hasAmbiguousPath(relative)) throw refuse();
    const auto resolved = base_.resolving(relative);
    if (!base || !resolved) throw refuse();
    if (resolved->scheme() != base->scheme() || text::asciiLowercased(resolved->host()) != text::asciiLowercased(base->host()) ||
        resolved->port() != base->port()) {
        throw refuse();
    }
    // Same scheme and authority, and the path below the base's folder; a
    // user name in the reference would make the text differ here too.
    const std::string prefix = directoryPrefix(*base);
    const std::string& text = resolved->absoluteString();
    if (!text.starts_with(prefix)) throw refuse();
    if (hasAmbiguousPath(std::string_view(text).substr(prefix.size()))) throw refuse();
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

    HTTP::Response response = HTTP::send(request, session(timeout), std::move(stop));
    return Answer{std::move(response.body), response.statusCode};
}

}  // namespace orvenkast
