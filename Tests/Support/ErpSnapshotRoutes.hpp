#pragma once
// The snapshot routes of the ERP server stand-in, acting as an
// implementation's server does for the branch databases:
//
//   GET /erp/last-transaction/<name>      the sync cursor, plain text
//   GET /erp/get-initials/<name>          {"installationId": …, "maintenance": …}
//   GET /erp/snapshot/<name>/metadata     {"compressedBytes", "databaseBytes", "sha256"}
//   GET /erp/snapshot/<name>/download     the published .tar.gz, streamed from disk
//
//     test::ErpServerStandIn erp(folder.path());   // attaches these routes
//     erp.snapshots().publish(archive, 64 << 20);  // metadata from the file
//     erp.snapshots().acceptBearers({"A", "B"});   // others: 401 PC_UNKNOWN
//     erp.snapshots().script(Route::cursor, {500, "boom"});
//     EXPECT_EQ(erp.snapshots().count(Route::download), 1);
//
// The same answers serve every implementation name; the names asked for are
// recorded as they came (still percent-encoded). Any answer can be replaced
// by scripted ones, taken in order, one per request: a status and body, a
// body shorter than its Content-Length, silence. Handlers run on the
// server's threads; every member may be called from any thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Support/LoopbackServer.hpp"

namespace orvenkast::test {

class ErpSnapshotRoutes {
public:
    enum class Route { cursor, initials, metadata, download };

    /// An answer in place of the route's own, for one request.
    struct Scripted {
        int status = 200;
        std::string body;
        /// Announces this many bytes of Content-Length and sends only `body`
        /// before closing the connection.
        std::optional<std::size_t> announced = std::nullopt;
        /// Sends nothing for this long first (or until the server stops).
        std::chrono::milliseconds silence{0};
    };

    ErpSnapshotRoutes();

    /// Registers the four routes (prefix routes, GET only). The routes
    /// object must outlive the server's handling of requests.
    void attach(LoopbackServer& server);

    /// Only "Bearer <one of these>" is served; any other Authorization (or
    /// none) gets the refusal. An empty set (the default) serves every
    /// request.
    void acceptBearers(std::set<std::string> bearers);
    /// The answer to a refused bearer: 401 {"code":"PC_UNKNOWN"} unless set.
    void setRefusal(int status, std::string body);

    /// The cursor's body ("0" unless set), sent as it is.
    void setCursor(std::string body);
    /// The installation data's body, sent as it is ({"installationId":
    /// "install-1"} unless set).
    void setInitials(std::string body);
    /// Publishes an archive: the metadata carries its real size and SHA-256
    /// (upper case when asked) and `databaseBytes`; the download streams it
    /// from disk as it is at each request.
    void publish(std::filesystem::path archive, std::int64_t databaseBytes = 1 << 20, bool upperCaseDigest = false);
    /// Metadata given verbatim (the archive still downloads); no value: the
    /// published archive's.
    void setMetadata(std::optional<std::string> verbatim);
    /// Nothing published: metadata and download answer 404.
    void unpublish();
    /// The download sent chunked, without Content-Length.
    void setChunkedDownload(bool chunked);

    /// Answers that replace the route's own, one per request, in order.
    void script(Route route, Scripted answer);

    /// Requests received per route (refused and scripted ones included).
    int count(Route route) const;
    /// The Authorization values received per route, in order ("" for none).
    std::vector<std::string> authorizations(Route route) const;
    /// The name segments requested, as sent (percent-encoded), in order.
    std::vector<std::string> names() const;

private:
    void answer(Route route, const std::string& name, const httplib::Request& request, httplib::Response& response);
    void serveArchive(httplib::Response& response);

    LoopbackServer* server_ = nullptr;
    mutable std::mutex mutex_;
    std::set<std::string> bearers_;
    int refusalStatus_ = 401;
    std::string refusalBody_ = "{\"code\":\"PC_UNKNOWN\"}";
    std::string cursor_ = "0";
    std::string initials_ = "{\"installationId\":\"install-1\"}";
    std::optional<std::filesystem::path> archive_;
    std::string metadata_;
    std::optional<std::string> verbatimMetadata_;
    bool chunked_ = false;
    std::map<Route, std::deque<Scripted>> scripted_;
    std::map<Route, std::vector<std::string>> authorizations_;
    std::vector<std::string> names_;
};

}  // namespace orvenkast::test
