/*
 * Plays the server side of PC enrolment and token requests in memory. A request to either route is
 * counted first, then answered from the script if one is queued, and otherwise goes through the
 * Authorization check and the checks of its body. Enrolment fills the map of known PCs; a token
 * request looks its PC up there, verifies the signature, the clock and the state in that order,
 * and records the expiry that acceptsBearer later consults. One mutex guards all of this state:
 * public members and handlers take it, while authorized and expectedBearer expect it to be held
 * already.
 */
#include "Support/ErpCredentialRoutes.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "Config/AppConfig.hpp"
#include "Support/KeyChecks.hpp"
#include "Support/LegacyTokenCheck.hpp"

namespace orvenkast::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The limit itself still passes: a timestamp 300000 ms away from the server's time is accepted,
// one 300001 ms away is not.
constexpr std::chrono::milliseconds kClockTolerance = 5min;

void answerJSON(httplib::Response& response, int status, const json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

/// The name in the path after the route's prefix (the server decoded it).
std::string nameAfter(const httplib::Request& request, const std::string& prefix) {
    // A path that ends with the prefix yields an empty name instead of an error.
    return request.path.size() > prefix.size() ? request.path.substr(prefix.size()) : std::string();
}

// A missing key and a value of another type look the same to the caller, so {"pcId": 5} is refused
// as incomplete just like {}.
std::optional<std::string> textOf(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A number written with a fraction, such as 3.0, does not count as an integer and gives no value.
std::optional<std::int64_t> integerOf(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

std::int64_t millisecondsOf(std::chrono::system_clock::time_point time) {
    return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace

// The flag is set once the delegated constructor has run with no bearer; without it, that missing
// bearer would mean that no Authorization is checked.
ErpCredentialRoutes::ErpCredentialRoutes() : ErpCredentialRoutes(std::nullopt) { bearerFromPython_ = true; }

ErpCredentialRoutes::ErpCredentialRoutes(std::optional<std::string> bearer)
    : bearer_(std::move(bearer)), serverTime_([] { return std::chrono::system_clock::now(); }) {}

// The handlers cut the same prefixes off the path again to get the name, so a change of route here
// has to be made in handleEnrollment and handleToken too.
void ErpCredentialRoutes::attach(LoopbackServer& server) {
    server.handlePrefix("POST", "/erp/pc/enroll/",
                        [this](const httplib::Request& request, httplib::Response& response) {
                            handleEnrollment(request, response);
                        });
    server.handlePrefix("POST", "/erp/pc/token/",
                        [this](const httplib::Request& request, httplib::Response& response) {
                            handleToken(request, response);
                        });
}

void ErpCredentialRoutes::requireBearer(std::optional<std::string> bearer) {
    std::lock_guard lock(mutex_);
    bearer_ = std::move(bearer);
    // With the flag still set, the next request would replace the bearer given here with python's
    // token.
    bearerFromPython_ = false;
}

void ErpCredentialRoutes::approveWithCode(std::string code) {
    std::lock_guard lock(mutex_);
    approvingCode_ = std::move(code);
}

void ErpCredentialRoutes::setState(const std::string& pcId, std::string state) {
    std::lock_guard lock(mutex_);
    const auto it = enrolled_.find(pcId);
    // An unknown PC is ignored. The text is stored unchecked, and handleToken treats anything
    // other than "APPROVED" and "REVOKED" as pending.
    if (it != enrolled_.end()) it->second.state = std::move(state);
}

void ErpCredentialRoutes::approveAll() {
    std::lock_guard lock(mutex_);
    // This lifts revoked PCs as well. The entries in enrollmentLog_ are copies and keep the state
    // they were recorded with.
    for (auto& [pcId, enrollment] : enrolled_) enrollment.state = "APPROVED";
}

void ErpCredentialRoutes::revokeAll() {
    std::lock_guard lock(mutex_);
    for (auto& [pcId, enrollment] : enrolled_) enrollment.state = "REVOKED";
}

void ErpCredentialRoutes::forgetAll() {
    std::lock_guard lock(mutex_);
    // Only the enrolments go; the logs, the counts and the tokens handed out so far stay.
    enrolled_.clear();
}

void ErpCredentialRoutes::setServerTime(std::function<std::chrono::system_clock::time_point()> now) {
    std::lock_guard lock(mutex_);
    // The function is called with mutex_ held, so it must not call back into this object, or it
    // would wait for itself. It must not be empty either, since calling an empty std::function
    // throws.
    serverTime_ = std::move(now);
}

void ErpCredentialRoutes::setTokenLifetime(std::chrono::milliseconds lifetime) {
    std::lock_guard lock(mutex_);
    // Applies to tokens issued from now on, because the expiry of earlier ones is stored as a
    // fixed time. With a lifetime of zero a token has expired as soon as it is issued.
    tokenLifetime_ = lifetime;
}

void ErpCredentialRoutes::scriptEnrollment(Scripted answer) {
    std::lock_guard lock(mutex_);
    scriptedEnrollments_.push_back(std::move(answer));
}

void ErpCredentialRoutes::scriptToken(Scripted answer) {
    std::lock_guard lock(mutex_);
    scriptedTokens_.push_back(std::move(answer));
}

int ErpCredentialRoutes::enrollmentCount() const {
    std::lock_guard lock(mutex_);
    return enrollmentCount_;
}

int ErpCredentialRoutes::tokenRequestCount() const {
    std::lock_guard lock(mutex_);
    return tokenRequestCount_;
}

std::vector<ErpCredentialRoutes::TokenRequest> ErpCredentialRoutes::tokenRequests() const {
    std::lock_guard lock(mutex_);
    return tokenLog_;
}

std::vector<ErpCredentialRoutes::Enrollment> ErpCredentialRoutes::enrollments() const {
    std::lock_guard lock(mutex_);
    return enrollmentLog_;
}

std::optional<ErpCredentialRoutes::Enrollment> ErpCredentialRoutes::enrollment(const std::string& pcId) const {
    std::lock_guard lock(mutex_);
    const auto it = enrolled_.find(pcId);
    if (it == enrolled_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> ErpCredentialRoutes::issuedTokens() const {
    std::lock_guard lock(mutex_);
    return issuedTokens_;
}

const std::optional<std::string>& ErpCredentialRoutes::expectedBearer() {
    if (bearerFromPython_) {
        // Python runs while mutex_ is held, so other requests wait for it. The flag is cleared
        // after it succeeds: if it throws, the next request tries again.
        bearer_ = pythonLegacyToken(AppConfig::legacyJWTSecret()).token;
        bearerFromPython_ = false;
    }
    return bearer_;
}

bool ErpCredentialRoutes::authorized(const httplib::Request& request) {
    const auto& bearer = expectedBearer();
    if (!bearer) return true;
    const auto headers = request.headers.equal_range("Authorization");
    // Exactly one Authorization header is accepted; two are refused even if both carry the right
    // value.
    if (std::distance(headers.first, headers.second) != 1) return false;
    return headers.first->second == "Bearer " + *bearer;
}

bool ErpCredentialRoutes::acceptsBearer(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    // The bearer check comes first, so with no bearer required every request is accepted and the
    // PC tokens are not looked at.
    if (authorized(request)) return true;
    const auto headers = request.headers.equal_range("Authorization");
    if (std::distance(headers.first, headers.second) != 1) return false;
    const std::string& value = headers.first->second;
    if (value.rfind("Bearer ", 0) != 0) return false;
    // 7 is the length of "Bearer ", so the rest is the bare token. The expiry must lie strictly
    // after now: a token that expires at 1000 is refused when the clock reads 1000.
    const auto token = tokenExpiry_.find(value.substr(7));
    return token != tokenExpiry_.end() && token->second > millisecondsOf(serverTime_());
}

void ErpCredentialRoutes::replacePublicKey(const std::string& pcId, std::string publicKey) {
    std::lock_guard lock(mutex_);
    const auto it = enrolled_.find(pcId);
    if (it != enrolled_.end()) it->second.publicKey = std::move(publicKey);
}

void ErpCredentialRoutes::handleEnrollment(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    ++enrollmentCount_;
    // A scripted answer goes out before any check, so such a request needs no Authorization and
    // leaves no enrolment behind.
    if (!scriptedEnrollments_.empty()) {
        const Scripted answer = scriptedEnrollments_.front();
        scriptedEnrollments_.pop_front();
        response.status = answer.status;
        response.set_content(answer.body, "application/json");
        return;
    }
    if (!authorized(request)) return answerJSON(response, 401, {{"error", "unauthorized"}});
    // With exceptions turned off, malformed JSON gives a discarded value that is not an object;
    // the fields below then stay empty and the request ends in 400.
    const json body = json::parse(request.body, nullptr, false);
    Enrollment enrollment;
    const auto pcId = body.is_object() ? textOf(body, "pcId") : std::nullopt;
    const auto publicKey = body.is_object() ? textOf(body, "publicKey") : std::nullopt;
    const auto branch = body.is_object() ? integerOf(body, "branchId") : std::nullopt;
    if (!pcId || !publicKey || !branch) return answerJSON(response, 400, {{"error", "Registro incompleto."}});
    enrollment.pcId = *pcId;
    enrollment.publicKey = *publicKey;
    enrollment.branch = *branch;
    enrollment.pcName = textOf(body, "pcName").value_or("");
    enrollment.appVersion = textOf(body, "appVersion").value_or("");
    enrollment.implementation = nameAfter(request, "/erp/pc/enroll/");
    const auto code = textOf(body, "code");
    const auto known = enrolled_.find(*pcId);
    // Enrolling again keeps the state reached before, so an approved PC stays approved even when
    // it sends a new public key.
    enrollment.state = known != enrolled_.end() ? known->second.state : "PENDING";
    // The code lifts a PC out of "PENDING" but never out of "REVOKED".
    if (code && approvingCode_ && *code == *approvingCode_ && enrollment.state != "REVOKED") {
        enrollment.state = "APPROVED";
    }
    enrolled_[*pcId] = enrollment;
    enrollmentLog_.push_back(enrollment);
    // The iterator was taken before the insertion, and inserting into a std::map leaves it valid.
    // For a new PC it is therefore still end(), which makes the kind "NEW".
    answerJSON(response, 200, {{"state", enrollment.state}, {"kind", known == enrolled_.end() ? "NEW" : "EXISTING"}});
}

void ErpCredentialRoutes::handleToken(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    ++tokenRequestCount_;
    if (!scriptedTokens_.empty()) {
        const Scripted answer = scriptedTokens_.front();
        scriptedTokens_.pop_front();
        response.status = answer.status;
        response.set_content(answer.body, "application/json");
        return;
    }
    if (!authorized(request)) return answerJSON(response, 401, {{"error", "unauthorized"}});
    const json body = json::parse(request.body, nullptr, false);
    TokenRequest seen;
    seen.implementation = nameAfter(request, "/erp/pc/token/");
    const auto pcId = body.is_object() ? textOf(body, "pcId") : std::nullopt;
    const auto branch = body.is_object() ? integerOf(body, "branchId") : std::nullopt;
    const auto timestamp = body.is_object() ? integerOf(body, "timestamp") : std::nullopt;
    const auto nonce = body.is_object() ? textOf(body, "nonce") : std::nullopt;
    const auto signature = body.is_object() ? textOf(body, "signature") : std::nullopt;
    if (!pcId || !branch || !timestamp || !nonce || !signature) {
        return answerJSON(response, 400, {{"error", "Solicitud incompleta."}});
    }
    const auto known = enrolled_.find(*pcId);
    // Requests that end here or earlier count in tokenRequestCount_ but do not enter tokenLog_.
    if (known == enrolled_.end()) return answerJSON(response, 404, {{"code", "PC_UNKNOWN"}});

    // The challenge as the server rebuilds it: its own fields and the name in the path.
    const std::string challenge = "orvenkast-pc-token\n" + seen.implementation + "\n" + std::to_string(*branch) + "\n" +
                                  *pcId + "\n" + std::to_string(*timestamp) + "\n" + *nonce;
    seen.pcId = *pcId;
    seen.branch = *branch;
    seen.timestamp = *timestamp;
    // The client must sign the same six parts in the same order, joined by single newlines with
    // none at the end and with numbers in plain decimal; one differing byte makes the signature
    // fail.
    seen.signatureValid = verifySignature(known->second.publicKey, challenge, *signature);
    // From here on every reply goes through this lambda, so each request that got as far as the
    // signature is logged once, with the status it received.
    auto answer = [&](int status, const json& content) {
        seen.status = status;
        tokenLog_.push_back(seen);
        answerJSON(response, status, content);
    };
    // The signature is judged before the clock and the state, so a badly signed request from a
    // revoked PC reads "PC_SIGNATURE" and not "PC_REVOKED".
    if (!seen.signatureValid) return answer(403, {{"code", "PC_SIGNATURE"}});
    const std::int64_t serverNow = millisecondsOf(serverTime_());
    if (*timestamp > serverNow + kClockTolerance.count() || *timestamp < serverNow - kClockTolerance.count()) {
        return answer(403, {{"code", "PC_CLOCK"}});
    }
    const std::string& state = known->second.state;
    if (state == "REVOKED") return answer(403, {{"code", "PC_REVOKED"}});
    if (state != "APPROVED") return answer(403, {{"code", "PC_PENDING"}});
    // Numbers start at 1 and do not repeat, because issuedTokens_ never shrinks.
    const std::string token = "pc-token-" + std::to_string(issuedTokens_.size() + 1);
    issuedTokens_.push_back(token);
    // Uses the same serverNow as the reply, so the stored expiry equals the "expiresAt" the client
    // is told.
    tokenExpiry_[token] = serverNow + tokenLifetime_.count();
    answer(200, {{"token", token}, {"expiresAt", serverNow + tokenLifetime_.count()}});
}

}  // namespace orvenkast::test
