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
// Branch change (no bearer; the dialogs' and the branch-change tests'):
// - POST branch-change/requests: the queued answers one per request, then
//   201 {"id": "BR-<n>"} (n counting from 1), each id valid for the code
//   `branchChangeCode()` ("4321" unless set);
// - POST branch-change/requests/<id>/validate: the queued answers one per
//   request, then 404 for an id it never gave, 200 {"valid": true} for the
//   id's code, 400 {"valid": false} for another, and 429 once an id had
//   `branchChangeAttemptLimit` wrong codes.
// Every request is recorded (method, path, target, headers, body). Any
// thread.

#include <cstddef>
#include <deque>
#include <map>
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

    /// Wrong codes an id takes before its validations answer 429.
    static constexpr std::size_t branchChangeAttemptLimit = 5;
    /// The code of the requests made from now on.
    void setBranchChangeCode(std::string code);
    std::string branchChangeCode() const;
    /// The next answers to "branch-change/requests" and to a validation,
    /// in order, before the routes' own.
    void queueBranchChangeRequestAnswer(LoopbackServer::Answer answer);
    void queueValidationAnswer(LoopbackServer::Answer answer);
    /// The POSTs to "branch-change/requests" and to its validations.
    std::vector<RecordedRequest> branchChangeRequests() const;
    std::vector<RecordedRequest> validations() const;

    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    std::vector<RecordedRequest> heartbeats() const;
    std::vector<RecordedRequest> commandFetches() const;
    std::vector<RecordedRequest> results() const;

    /// The full path of an API path ("/api/" + apiPath).
    static std::string fullPath(std::string_view apiPath);

private:
    LoopbackServer::Answer nextCommand();
    int nextStatus(std::deque<int>& queue);
    LoopbackServer::Answer answerBranchChangeRequest();
    LoopbackServer::Answer answerValidation(const std::string& id, const std::string& body);
    std::vector<RecordedRequest> matching(std::string_view method, std::string_view prefix,
                                          std::string_view suffix) const;

    LoopbackServer server_;
    mutable std::mutex mutex_;
    std::deque<LoopbackServer::Answer> commands_;
    std::deque<int> heartbeatStatuses_;
    std::deque<int> resultStatuses_;

    struct BranchChange {
        std::string code;
        std::size_t wrongCodes = 0;
    };
    std::deque<LoopbackServer::Answer> requestAnswers_;
    std::deque<LoopbackServer::Answer> validationAnswers_;
    std::map<std::string, BranchChange> branchChanges_;
    std::string branchChangeCode_ = "4321";
};

}  // namespace orvenkast::test
