#pragma once
// The PC credential routes of the ERP server stand-in, acting as the maker's
// server would: POST "/erp/pc/enroll/<name>" records an enrolment by pcId,
// POST "/erp/pc/token/<name>" checks the signed challenge with OpenSSL
// against the enrolled public key and hands out a token once the PC is
// approved. Both check the Authorization header against the legacy token
// that python computed (Support/LegacyTokenCheck), never our own code's.
//
//     test::ErpServerStandIn erp(folder.path());   // attaches its own routes
//     erp.credentials().setServerTime([&] { return clock->wallNow(); });
//     ... first request: 403 "PC_PENDING" ...
//     erp.credentials().approveAll();
//
// Any answer can be replaced by a scripted one, taken in order, one per
// request. Handlers run on the server's threads; every member may be called
// from any thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Support/LoopbackServer.hpp"

namespace orvenkast::test {

class ErpCredentialRoutes {
public:
    /// What the server keeps of one PC.
    struct Enrollment {
        std::string pcId;
        std::string publicKey;
        std::string pcName;
        std::string appVersion;
        std::string implementation;  ///< the decoded name in the path
        std::int64_t branch = 0;
        std::string state;  ///< "PENDING", "APPROVED", "REVOKED"
    };

    /// One token request as the server judged it.
    struct TokenRequest {
        std::string implementation;
        std::string pcId;
        std::int64_t branch = 0;
        std::int64_t timestamp = 0;
        bool signatureValid = false;
        int status = 0;  ///< the status answered
    };

    /// An answer that replaces the server's own for one request.
    struct Scripted {
        int status = 200;
        std::string body;
    };

    /// Accepts exactly "Bearer <python's legacy token for the build's secret>"
    /// (python runs at the first credential request, not before).
    ErpCredentialRoutes();
    /// Accepts exactly "Bearer <bearer>"; no value: no Authorization check.
    explicit ErpCredentialRoutes(std::optional<std::string> bearer);

    /// Registers the two routes on the server (prefix routes, POST only).
    /// The routes object must outlive the server's handling of requests.
    void attach(LoopbackServer& server);

    /// The Authorization check: a request without exactly "Bearer <bearer>"
    /// gets 401 {"error":"unauthorized"}; no value turns it off.
    void requireBearer(std::optional<std::string> bearer);

    /// An enrolment whose body carries this "code" is recorded as APPROVED.
    void approveWithCode(std::string code);
    /// The state of one enrolled PC, or of every one enrolled so far; a PC
    /// enrolled later starts PENDING again.
    void setState(const std::string& pcId, std::string state);
    void approveAll();
    void revokeAll();
    /// Forgets every enrolment: the next token request is "PC_UNKNOWN".
    void forgetAll();
    /// Makes the server hold another public key for an enrolled PC, so that
    /// its next signatures fail the check ("PC_SIGNATURE").
    void replacePublicKey(const std::string& pcId, std::string publicKey);

    /// For other routes of the stand-in (the snapshot requests): whether the
    /// request's Authorization is "Bearer " and the legacy token, or a PC
    /// token handed out here that has not expired by the server's clock.
    bool acceptsBearer(const httplib::Request& request);

    /// The server's clock for the 5-minute check and "expiresAt" (system
    /// clock unless set).
    void setServerTime(std::function<std::chrono::system_clock::time_point()> now);
    /// How far after the server's now a token expires (1 hour unless set).
    void setTokenLifetime(std::chrono::milliseconds lifetime);

    /// Answers that replace the server's own, one per request, in order.
    void scriptEnrollment(Scripted answer);
    void scriptToken(Scripted answer);

    /// Requests received per route (scripted and unauthorised ones included).
    int enrollmentCount() const;
    int tokenRequestCount() const;
    int requestCount() const { return enrollmentCount() + tokenRequestCount(); }
    /// Token requests that reached the signature check, in order.
    std::vector<TokenRequest> tokenRequests() const;
    /// Enrolment bodies in order of arrival, as parsed.
    std::vector<Enrollment> enrollments() const;
    std::optional<Enrollment> enrollment(const std::string& pcId) const;
    /// Every token handed out, in order.
    std::vector<std::string> issuedTokens() const;

private:
    void handleEnrollment(const httplib::Request& request, httplib::Response& response);
    void handleToken(const httplib::Request& request, httplib::Response& response);
    /// The Authorization check of the credential routes (mutex_ held).
    bool authorized(const httplib::Request& request);
    /// The bearer to compare with, python's token computed on first use (mutex_ held).
    const std::optional<std::string>& expectedBearer();

    mutable std::mutex mutex_;
    std::optional<std::string> bearer_;
    bool bearerFromPython_ = false;
    std::optional<std::string> approvingCode_;
    std::function<std::chrono::system_clock::time_point()> serverTime_;
    std::chrono::milliseconds tokenLifetime_{std::chrono::hours(1)};
    std::deque<Scripted> scriptedEnrollments_;
    std::deque<Scripted> scriptedTokens_;
    int enrollmentCount_ = 0;
    int tokenRequestCount_ = 0;
    std::map<std::string, Enrollment> enrolled_;
    std::vector<Enrollment> enrollmentLog_;
    std::vector<TokenRequest> tokenLog_;
    std::vector<std::string> issuedTokens_;
    std::map<std::string, std::int64_t> tokenExpiry_;  ///< token → expiresAt (ms)
};

}  // namespace orvenkast::test
