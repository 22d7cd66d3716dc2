#include "Identity/PcCredentialAPI.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

#include "Foundation/Text.hpp"
#include "Foundation/UUID.hpp"
#include "Net/HTTP.hpp"

namespace orvenkast::PcCredentialAPI {
namespace {

using namespace std::chrono_literals;

/// Idle limit of each request; the whole request gets max(60 s, this).
constexpr std::chrono::milliseconds kTimeout = 15s;

/// The answer's body as a JSON object; anything else counts as empty.
json::Value answerObject(const std::string& body) {
    auto value = json::parse(body);
    if (!value || !value->is_object()) return json::Value::object();
    return std::move(*value);
}

/// A token goes into the Authorization header of later requests, which
/// refuse a value that holds a line break or NUL (it would forge headers).
bool canTravelAsBearer(std::string_view token) {
    return token.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::optional<std::string> textMember(const json::Value& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

/// A JSON number as whole milliseconds (fraction dropped); no value when it
/// is not a number or does not fit 64 bits.
std::optional<std::int64_t> wholeMilliseconds(const json::Value& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        // [-2^63, 2^63): both bounds are exact doubles, so the cast is defined.
        if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

HTTP::Response post(const URL& base, std::string_view action, std::string_view implementation,
                    const std::optional<std::string>& bearer, const json::Value& body, std::stop_token stop) {
    // The name comes from the user or a server: one percent-encoded segment.
    const URL url = base.appendingPath("erp/pc").appendingPathComponent(action).appendingPathComponent(implementation);
    HTTP::Request request = HTTP::request(url, "POST", bearer, body);
    request.maximumBodySize = maximumAnswerSize;
    // The legacy bearer follows a redirect only below the server's base.
    request.redirectScope = base.appendingPathComponent("");
    return HTTP::send(request, HTTP::session(kTimeout), std::move(stop));
}

}  // namespace

json::Value enrollBody(const PcIdentity& identity, std::int64_t branch, std::string_view pcName,
                       std::string_view appVersion, const std::optional<std::string>& code) {
    json::Value body = {
        {"pcId", identity.pcId},
        {"pcName", std::string(pcName)},
        {"branchId", branch},
        {"appVersion", std::string(appVersion)},
        {"publicKey", identity.publicKey},
    };
    if (code && !code->empty()) body["code"] = *code;
    return body;
}

json::Value tokenBody(const PcIdentity& identity, std::string_view implementation, std::int64_t branch,
                      std::int64_t timestamp, std::string_view nonce) {
    const std::string signature =
        PcKeys::sign(identity.privateKey, PcKeys::challenge(implementation, branch, identity.pcId, timestamp, nonce));
    return json::Value{
        {"pcId", identity.pcId},
        {"branchId", branch},
        {"timestamp", timestamp},
        {"nonce", std::string(nonce)},
        {"signature", signature},
    };
}

PcEnrollOutcome enroll(const EnrollmentRequest& request, const PcIdentity& identity, std::stop_token stop) {
    const auto body = enrollBody(identity, request.branch, request.pcName, request.appVersion, request.code);
    const auto response = post(request.base, "enroll", request.implementation, request.legacyBearer, body, std::move(stop));
    const json::Value answer = answerObject(response.body);
    switch (response.statusCode) {
        case 400:
            // The server's text is shown to the user: quoted as server text.
            return PcEnrollRejected{
                text::quotedForMessage(textMember(answer, "error").value_or(std::string(defaultRejection)))};
        case 200: {
            auto state = textMember(answer, "state");
            if (!state) return PcRequestFailed{200};
            const auto changePending = answer.find("changePending");
            return PcEnrolled{PcEnrollment{
                std::move(*state), textMember(answer, "kind"), textMember(answer, "fingerprint"),
                changePending != answer.end() && changePending->is_boolean() && changePending->get<bool>()}};
        }
        case 429:
            return PcRateLimited{};
        default:
            return PcRequestFailed{response.statusCode};
    }
}

PcTokenOutcome requestToken(const TokenRequest& request, const PcIdentity& identity, std::stop_token stop) {
    const std::int64_t timestamp =
        std::chrono::floor<std::chrono::milliseconds>(request.now.time_since_epoch()).count();
    const std::string nonce = text::asciiLowercased(makeUUID());
    const auto body = tokenBody(identity, request.implementation, request.branch, timestamp, nonce);
    const auto response = post(request.base, "token", request.implementation, request.legacyBearer, body, std::move(stop));
    const json::Value answer = answerObject(response.body);
    switch (response.statusCode) {
        case 403:
        case 404:
            return PcRefused{textMember(answer, "code").value_or(response.statusCode == 403 ? "PC_FORBIDDEN" : "PC_UNKNOWN")};
        case 200: {
            auto token = textMember(answer, "token");
            const auto expiresAt = answer.find("expiresAt");
            const auto milliseconds =
                expiresAt == answer.end() ? std::nullopt : wholeMilliseconds(*expiresAt);
            if (!token || token->empty() || !canTravelAsBearer(*token) || !milliseconds) return PcRequestFailed{200};
            return PcToken{std::move(*token),
                           std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(*milliseconds))};
        }
        case 429:
            return PcRateLimited{};
        default:
            return PcRequestFailed{response.statusCode};
    }
}

}  // namespace orvenkast::PcCredentialAPI
