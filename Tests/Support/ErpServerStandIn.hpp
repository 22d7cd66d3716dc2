#pragma once
// The one stand-in of an implementation's ERP server, over LoopbackServer
// (http on 127.0.0.1 and an ephemeral port). It publishes a folder of ERP
// client files as "downloads/erp/" with its release manifest "list.txt",
// and can be made to fail the ways a real server and network fail:
//
//     test::ErpServerStandIn erp(release.path());
//     test::writeFile(release / "target/orvenkast-erp-client.jar", scenario);
//     ApplicationFiles files(settingsWith(erp.baseURLFunction()));
//     erp.setFileStatus("lib/a.jar", 404);
//     erp.breakTransfer(3);            // the 3rd file request breaks off
//     EXPECT_EQ(erp.requestedFiles(), ...);
//
// The PC enrolment and token routes are always there (`credentials()`,
// Support/ErpCredentialRoutes), and so are the snapshot routes
// (`snapshots()`, Support/ErpSnapshotRoutes) and "check-implementation" with
// a sequence of answers per name (`setCheckAnswers`). Other ERP routes are
// added on `server()` with LoopbackServer's own `handle`,
// `handlePrefix` and `answer`; an exact path there wins over the
// "/downloads/erp/" prefix. Every request to any route is recorded.
//
// Any thread may change the switches while requests are served.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/URL.hpp"
#include "Support/ErpCredentialRoutes.hpp"
#include "Support/ErpSnapshotRoutes.hpp"
#include "Support/LoopbackServer.hpp"

namespace orvenkast::test {

class ErpServerStandIn {
public:
    /// The folder's files are served as they are on disk at each request
    /// (a test may change them between syncs).
    explicit ErpServerStandIn(std::filesystem::path publishedFolder);
    /// Lets a held transfer go (`stallTransfer`), then stops the server.
    ~ErpServerStandIn();
    ErpServerStandIn(const ErpServerStandIn&) = delete;
    ErpServerStandIn& operator=(const ErpServerStandIn&) = delete;

    /// The underlying server, for routes of one's own and its request log.
    LoopbackServer& server() { return server_; }
    const LoopbackServer& server() const { return server_; }
    /// POST "/erp/pc/enroll/<name>" and "/erp/pc/token/<name>": enrolments,
    /// approvals, the Authorization check and scripted answers.
    ErpCredentialRoutes& credentials() { return credentials_; }
    /// GET "/erp/last-transaction/<name>", "/erp/get-initials/<name>",
    /// "/erp/snapshot/<name>/metadata" and ".../download": the cursor, the
    /// installation data and a published archive, with their switches.
    ErpSnapshotRoutes& snapshots() { return snapshots_; }

    /// What the address resolver would give for an implementation served
    /// here: "http://127.0.0.1:<port>" (no path, no trailing slash).
    URL baseURL() const { return server_.baseURL(); }
    /// A base-URL function for services' settings; it answers `baseURL()`
    /// whatever the environment and name, and records them (see `lookups`).
    std::function<URL(std::string_view environment, std::string_view name)> baseURLFunction();
    /// The (environment, name) pairs `baseURLFunction` was asked for.
    std::vector<std::pair<std::string, std::string>> lookups() const;

    const std::filesystem::path& publishedFolder() const { return folder_; }

    /// "<path>|<size>|<sha1>\n" for every regular file below `folder` but a
    /// top-level "list.txt", in byte order of the "/"-separated paths.
    static std::string manifestOf(const std::filesystem::path& folder);

    /// list.txt given verbatim (files are still served from the folder);
    /// no value: computed from the folder at each request (the default).
    void setManifest(std::optional<std::string> verbatim);
    /// list.txt answered with this status and a short body instead;
    /// no value: served normally.
    void setManifestStatus(std::optional<int> status);
    /// A file (its relative path, as decoded on arrival) answered with this
    /// status instead; no value: served normally.
    void setFileStatus(const std::string& relativePath, std::optional<int> status);
    /// Counting file requests from this call on, the `number`-th one (1 is
    /// the next) sends the first half of the file chunked and closes the
    /// connection without ending the body: the client sees the transfer
    /// break off, as when the network goes. No value: nothing breaks.
    void breakTransfer(std::optional<std::size_t> number);
    /// Counting file requests from this call on, the `number`-th one sends the
    /// first half of the file chunked and then holds the connection, sending
    /// nothing more, until the client goes away or the stand-in is destroyed:
    /// a download under way for as long as a test needs (to kill its client
    /// there). No value: nothing is held.
    void stallTransfer(std::optional<std::size_t> number);
    /// Called on the server's thread before each file request is answered,
    /// with the file's relative path; it may block (to hold a transfer while
    /// a test starts something else). Nothing: no hook.
    void onFileRequest(std::function<void(const std::string& relativePath)> hook);

    /// One answer of "check-implementation".
    struct CheckAnswer {
        int status = 200;
        std::string body;
    };
    /// GET "/check-implementation?iname=<name>" answers the requests for this
    /// name (exactly as it arrives, decoded) with these answers, one per
    /// request in order, the last one repeating. A name without answers is
    /// known: 200 {"iname": <name>}. A request without the one "iname"
    /// parameter gets 400.
    void setCheckAnswers(const std::string& name, std::vector<CheckAnswer> answers);
    /// The names the check route was asked about (decoded), in order.
    std::vector<std::string> checkedNames() const;

    /// Every request to this server, in order of arrival.
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    /// The relative paths (decoded) of the file requests below
    /// "downloads/erp/", list.txt left out, in order of arrival.
    std::vector<std::string> requestedFiles() const;
    /// The raw targets (still percent-encoded) of those requests.
    std::vector<std::string> requestedFileTargets() const;
    /// How many times list.txt was asked for.
    std::size_t manifestRequests() const;

private:
    void answerDownloads(const httplib::Request& request, httplib::Response& response);
    void answerCheck(const httplib::Request& request, httplib::Response& response);

    std::filesystem::path folder_;
    LoopbackServer::Handler serveFile_;

    mutable std::mutex mutex_;
    std::optional<std::string> manifest_;
    std::optional<int> manifestStatus_;
    std::map<std::string, int> fileStatus_;
    std::optional<std::size_t> breakAt_;
    std::size_t fileRequestsSinceBreak_ = 0;
    std::optional<std::size_t> stallAt_;
    std::size_t fileRequestsSinceStall_ = 0;
    std::atomic<bool> closing_{false};
    std::function<void(const std::string&)> hook_;
    std::vector<std::pair<std::string, std::string>> lookups_;
    std::map<std::string, std::vector<CheckAnswer>> checkAnswers_;
    std::map<std::string, std::size_t> checkCounts_;
    std::vector<std::string> checkedNames_;

    ErpCredentialRoutes credentials_;
    ErpSnapshotRoutes snapshots_;

    // Last, so it is destroyed first: its destructor waits for the handlers
    // still running, which use the members above.
    LoopbackServer server_;
};

}  // namespace orvenkast::test
