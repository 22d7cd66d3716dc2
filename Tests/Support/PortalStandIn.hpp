#pragma once
// The maker's server portal on loopback, for tests: a LoopbackServer whose
// API lies below "/api/" as the portal's does (`apiBaseURL()` is what
// KeswaAPI takes as its base). It answers the remote-support device API out
// of the box, and every other portal route (branch change, enrolment) is one
// `handle` or `answer` away:
//
//     test::PortalStandIn portal;
//     portal.queueCommand({{"id", "c1"}, {"type", "REVOKE_ACCESS"}});
//     portal.queueHeartbeatStatus(401);
//     portal.answer("POST", "remote-support/enroll", {200, "{...}", "application/json"});
//     KeswaAPI api({.baseURL = portal.apiBaseURL()});
//     ...
//     EXPECT_EQ(portal.results().size(), 1u);
//
// Device API (paths relative to the API base):
// - POST remote-support/devices/<id>/heartbeat: the queued statuses one per
//   request, then 200 "{}";
// - GET remote-support/device/commands/next: the queued commands one per
//   request, then 204;
// - POST remote-support/device/commands/<id>/result: the queued statuses,
//   then 200 "{}".
// Every request is recorded (method, path, target, headers, body). Any
// thread.

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/JSON.hpp"
#include "Foundation/URL.hpp"
#include "Support/LoopbackServer.hpp"

namespace orvenkast::test {

class PortalStandIn {
public:
    /// Listening on 127.0.0.1 at an ephemeral port, or at `port` (the
    /// development portal's 18766, for a built program inside a private
    /// system root). Throws std::runtime_error when the port cannot be bound.
    explicit PortalStandIn(int port = 0);
    PortalStandIn(const PortalStandIn&) = delete;
    PortalStandIn& operator=(const PortalStandIn&) = delete;

    /// "http://127.0.0.1:<port>/api/".
    URL apiBaseURL() const;
    /// The server itself, for the kinds of routes LoopbackServer has
    /// (silence, redirects, truncated bodies), at full paths.
    LoopbackServer& server() { return server_; }

    /// Routes relative to the API base ("remote-support/enroll"); the
    /// latest one for a method and path wins, also over the device API's.
    void answer(std::string method, std::string_view apiPath, LoopbackServer::Answer answer);
    void handle(std::string method, std::string_view apiPath, LoopbackServer::Handler handler);
    void handlePrefix(std::string method, std::string_view apiPrefix, LoopbackServer::Handler handler);

    /// The next command answers, in order.
    void queueCommand(const json::Value& command);
    /// A raw answer to the next-command request (a status, any body).
    void queueCommandAnswer(LoopbackServer::Answer answer);
    void queueHeartbeatStatus(int status);
    void queueResultStatus(int status);

    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    std::vector<RecordedRequest> heartbeats() const;
    std::vector<RecordedRequest> commandFetches() const;
    std::vector<RecordedRequest> results() const;

    /// The full path of an API path ("/api/" + apiPath).
    static std::string fullPath(std::string_view apiPath);

private:
    LoopbackServer::Answer nextCommand();
    int nextStatus(std::deque<int>& queue);
    std::vector<RecordedRequest> matching(std::string_view method, std::string_view prefix,
                                          std::string_view suffix) const;

    LoopbackServer server_;
    mutable std::mutex mutex_;
    std::deque<LoopbackServer::Answer> commands_;
    std::deque<int> heartbeatStatuses_;
    std::deque<int> resultStatuses_;
};

}  // namespace orvenkast::test
