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

void reply(httplib::Response& response, int status, const std::string& body, const std::string& contentType) {
    response.status = status;
    if (!body.empty() || status != 204) response.set_content(body, contentType);
}

}  // namespace

PortalStandIn::PortalStandIn(int port) : server_(LoopbackServer::Scheme::http, port) {
    server_.handlePrefix("POST", std::string(kHeartbeatPrefix), [this](const httplib::Request& request,
                                                                       httplib::Response& response) {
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
}

URL PortalStandIn::apiBaseURL() const { return server_.url("/api/"); }

std::string PortalStandIn::fullPath(std::string_view apiPath) { return "/api/" + std::string(apiPath); }

void PortalStandIn::answer(std::string method, std::string_view apiPath, LoopbackServer::Answer answer) {
    server_.answer(std::move(method), fullPath(apiPath), std::move(answer));
}

void PortalStandIn::handle(std::string method, std::string_view apiPath, LoopbackServer::Handler handler) {
    server_.handle(std::move(method), fullPath(apiPath), std::move(handler));
}

void PortalStandIn::handlePrefix(std::string method, std::string_view apiPrefix, LoopbackServer::Handler handler) {
    server_.handlePrefix(std::move(method), fullPath(apiPrefix), std::move(handler));
}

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
    auto answer = std::move(commands_.front());
    commands_.pop_front();
    return answer;
}

int PortalStandIn::nextStatus(std::deque<int>& queue) {
    std::lock_guard guard(mutex_);
    if (queue.empty()) return 200;
    const int status = queue.front();
    queue.pop_front();
    return status;
}

std::vector<RecordedRequest> PortalStandIn::matching(std::string_view method, std::string_view prefix,
                                                     std::string_view suffix) const {
    std::vector<RecordedRequest> found;
    for (auto& request : server_.requests()) {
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

std::vector<RecordedRequest> PortalStandIn::commandFetches() const { return matching("GET", kNextCommand, ""); }

std::vector<RecordedRequest> PortalStandIn::results() const { return matching("POST", kResultPrefix, kResultSuffix); }

}  // namespace orvenkast::test
