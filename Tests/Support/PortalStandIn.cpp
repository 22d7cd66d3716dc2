/*
 * Puts routes on a loopback server that play the device and branch-change API. A request takes its
 * answer or status from the queue a test filled, and once that is empty gets a default or an
 * answer worked out from the branch-change ids. Queues and ids share one mutex, because handlers
 * run on the server's worker threads while the test fills them. What was received is not stored
 * here: the query methods filter the server's own record.
 */
#include "Support/PortalStandIn.hpp"

#include <nlohmann/json.hpp>
#include <httplib.h>

namespace orvenkast::test {
namespace {

constexpr std::string_view kHeartbeatPrefix = "/api/remote-support/devices/";
constexpr std::string_view kHeartbeatSuffix = "/heartbeat";
constexpr std::string_view kNextCommand = "/api/remote-support/device/commands/next";
constexpr std::string_view kResultPrefix = "/api/remote-support/device/commands/";
constexpr std::string_view kResultSuffix = "/result";
constexpr std::string_view kBranchChangeRequests = "/api/branch-change/requests";
constexpr std::string_view kValidationSuffix = "/validate";

void reply(httplib::Response& response, int status, const std::string& body, const std::string& contentType) {
    response.status = status;
    // An empty 204 goes out with no content type; an empty body with another status still gets one
    // set.
    if (!body.empty() || status != 204) response.set_content(body, contentType);
}

}  // namespace

// The server already listens when these routes are added, so on a fixed port a request that comes
// earlier gets the server's 404.
PortalStandIn::PortalStandIn(int port) : server_(LoopbackServer::Scheme::http, port) {
    server_.handlePrefix("POST", std::string(kHeartbeatPrefix), [this](const httplib::Request& request,
                                                                       httplib::Response& response) {
        // Tested before `nextStatus`, so that a stray POST below the prefix uses up no queued
        // status. The device id between prefix and suffix is not checked.
        if (!std::string_view(request.path).ends_with(kHeartbeatSuffix)) {
            reply(response, 404, "Not Found", "text/plain");
            return;
        }
        reply(response, nextStatus(heartbeatStatuses_), "{}", "application/json");
    });
    server_.handle("GET", std::string(kNextCommand), [this](const httplib::Request&, httplib::Response& response) {
        const auto answer = nextCommand();
        reply(response, answer.status, answer.body, answer.contentType);
    });
    server_.handlePrefix("POST", std::string(kResultPrefix), [this](const httplib::Request& request,
                                                                    httplib::Response& response) {
        if (!std::string_view(request.path).ends_with(kResultSuffix)) {
            reply(response, 404, "Not Found", "text/plain");
            return;
        }
        reply(response, nextStatus(resultStatuses_), "{}", "application/json");
    });
    server_.handle("POST", std::string(kBranchChangeRequests), [this](const httplib::Request&,
                                                                     httplib::Response& response) {
        const auto answer = answerBranchChangeRequest();
        reply(response, answer.status, answer.body, answer.contentType);
    });
    server_.handlePrefix("POST", std::string(kBranchChangeRequests) + "/", [this](const httplib::Request& request,
                                                                                httplib::Response& response) {
        const std::string_view path(request.path);
        const std::size_t prefix = kBranchChangeRequests.size() + 1;
        // The length test refuses an empty id and keeps the subtraction below from wrapping.
        // "/api/branch-change/requests/validate" has 36 characters and ends with the suffix, but
        // 28 + 9 = 37 are needed before an id even starts.
        if (!path.ends_with(kValidationSuffix) || path.size() <= prefix + kValidationSuffix.size()) {
            reply(response, 404, "Not Found", "text/plain");
            return;
        }
        // For "/api/branch-change/requests/BR-1/validate", 41 - 28 - 9 = 4 characters from
        // position 28 give "BR-1".
        const std::string id(path.substr(prefix, path.size() - prefix - kValidationSuffix.size()));
        const auto answer = answerValidation(id, request.body);
        reply(response, answer.status, answer.body, answer.contentType);
    });
}

URL PortalStandIn::apiBaseURL() const { return server_.url("/api/"); }

// `apiPath` comes without a leading slash: "/x" would become "/api//x", which is another route.
std::string PortalStandIn::fullPath(std::string_view apiPath) { return "/api/" + std::string(apiPath); }

// An exact route added here beats the constructor's prefix routes, and the queues behind those are
// then left untouched for that path.
void PortalStandIn::answer(std::string method, std::string_view apiPath, LoopbackServer::Answer answer) {
    server_.answer(std::move(method), fullPath(apiPath), std::move(answer));
}

void PortalStandIn::handle(std::string method, std::string_view apiPath, LoopbackServer::Handler handler) {
    server_.handle(std::move(method), fullPath(apiPath), std::move(handler));
}

void PortalStandIn::handlePrefix(std::string method, std::string_view apiPrefix, LoopbackServer::Handler handler) {
    server_.handlePrefix(std::move(method), fullPath(apiPrefix), std::move(handler));
}

// Shares one queue with `queueCommandAnswer`, so commands and raw answers come out in the order
// they were queued.
void PortalStandIn::queueCommand(const json::Value& command) {
    queueCommandAnswer({200, json::compact(command), "application/json"});
}

void PortalStandIn::queueCommandAnswer(LoopbackServer::Answer answer) {
    std::lock_guard guard(mutex_);
    commands_.push_back(std::move(answer));
}

void PortalStandIn::queueHeartbeatStatus(int status) {
    std::lock_guard guard(mutex_);
    heartbeatStatuses_.push_back(status);
}

void PortalStandIn::queueResultStatus(int status) {
    std::lock_guard guard(mutex_);
    resultStatuses_.push_back(status);
}

LoopbackServer::Answer PortalStandIn::nextCommand() {
    std::lock_guard guard(mutex_);
    if (commands_.empty()) return {204, "", "application/json"};
    // Taken and removed under one lock, so two fetches at once never get the same entry. A fetched
    // command is not offered again.
    auto answer = std::move(commands_.front());
    commands_.pop_front();
    return answer;
}

// `queue` must be a member that `mutex_` guards; callers pass it without the lock, which is taken
// here before its content is touched.
int PortalStandIn::nextStatus(std::deque<int>& queue) {
    std::lock_guard guard(mutex_);
    if (queue.empty()) return 200;
    const int status = queue.front();
    queue.pop_front();
    return status;
}

void PortalStandIn::setBranchChangeCode(std::string code) {
    std::lock_guard guard(mutex_);
    branchChangeCode_ = std::move(code);
}

std::string PortalStandIn::branchChangeCode() const {
    std::lock_guard guard(mutex_);
    return branchChangeCode_;
}

void PortalStandIn::queueBranchChangeRequestAnswer(LoopbackServer::Answer answer) {
    std::lock_guard guard(mutex_);
    requestAnswers_.push_back(std::move(answer));
}

void PortalStandIn::queueValidationAnswer(LoopbackServer::Answer answer) {
    std::lock_guard guard(mutex_);
    validationAnswers_.push_back(std::move(answer));
}

LoopbackServer::Answer PortalStandIn::answerBranchChangeRequest() {
    std::lock_guard guard(mutex_);
    // A queued answer registers no id. If its body names one that was not otherwise given out,
    // validating that id gets the 404 of an unknown request.
    if (!requestAnswers_.empty()) {
        auto answer = std::move(requestAnswers_.front());
        requestAnswers_.pop_front();
        return answer;
    }
    // Ids are never erased, so the map's size gives a fresh number each time. Queued answers do
    // not count: after one of them, the first id made here is still "BR-1".
    const std::string id = "BR-" + std::to_string(branchChanges_.size() + 1);
    // The id keeps its own copy of the code, so a later `setBranchChangeCode` does not affect it.
    branchChanges_[id] = BranchChange{branchChangeCode_, 0};
    return {201, json::compact(json::Value{{"id", id}}), "application/json"};
}

LoopbackServer::Answer PortalStandIn::answerValidation(const std::string& id, const std::string& body) {
    std::lock_guard guard(mutex_);
    // Comes before the id is looked up, so a queued answer works for any id and adds no wrong try.
    if (!validationAnswers_.empty()) {
        auto answer = std::move(validationAnswers_.front());
        validationAnswers_.pop_front();
        return answer;
    }
    const auto found = branchChanges_.find(id);
    if (found == branchChanges_.end()) return {404, R"({"error":"unknown request"})", "application/json"};
    BranchChange& change = found->second;
    // Tested before the code is compared: five wrong codes each get 400, and from the sixth
    // request on even the right code gets 429.
    if (change.wrongCodes >= branchChangeAttemptLimit) return {429, R"({"error":"too many attempts"})", "application/json"};
    const auto document = json::parse(body);
    // The tests run left to right, so the code is read only where an object holds a string. A body
    // that fails one of them counts as a wrong try.
    const bool right = document && document->is_object() && document->contains("code") &&
                       (*document)["code"].is_string() && (*document)["code"].get<std::string>() == change.code;
    // Success changes nothing: the id stays valid, and its earlier wrong tries still count.
    if (right) return {200, R"({"valid":true})", "application/json"};
    ++change.wrongCodes;
    return {400, R"({"valid":false})", "application/json"};
}

std::vector<RecordedRequest> PortalStandIn::branchChangeRequests() const {
    std::vector<RecordedRequest> found;
    // `requests()` returns a copy, so moving entries out of it leaves the server's record whole.
    for (auto& request : server_.requests()) {
        if (request.method == "POST" && request.path == kBranchChangeRequests) found.push_back(std::move(request));
    }
    return found;
}

std::vector<RecordedRequest> PortalStandIn::validations() const {
    // Lists requests whatever answer they got, including those for unknown ids.
    return matching("POST", std::string(kBranchChangeRequests) + "/", kValidationSuffix);
}

std::vector<RecordedRequest> PortalStandIn::matching(std::string_view method, std::string_view prefix,
                                                     std::string_view suffix) const {
    std::vector<RecordedRequest> found;
    for (auto& request : server_.requests()) {
        // The length test stops prefix and suffix from sharing characters: ".../requests/validate"
        // would otherwise match "requests/" and "/validate" through the same slash.
        if (request.method == method && std::string_view(request.path).starts_with(prefix) &&
            std::string_view(request.path).ends_with(suffix) && request.path.size() >= prefix.size() + suffix.size()) {
            found.push_back(std::move(request));
        }
    }
    return found;
}

std::vector<RecordedRequest> PortalStandIn::heartbeats() const {
    return matching("POST", kHeartbeatPrefix, kHeartbeatSuffix);
}

// The empty suffix matches every path, which leaves method and prefix to decide.
std::vector<RecordedRequest> PortalStandIn::commandFetches() const { return matching("GET", kNextCommand, ""); }

std::vector<RecordedRequest> PortalStandIn::results() const { return matching("POST", kResultPrefix, kResultSuffix); }

}  // namespace orvenkast::test
