#pragma once
// An in-process HTTP server on 127.0.0.1 (or another loopback address, for
// a second host) and an ephemeral port, in place of the maker's servers
// (download server, portal, ERP servers) in tests and benchmarks. It records every request and answers from routes that a test
// may add at any time, from any thread:
//
//     test::LoopbackServer server;
//     server.answer("/api/ping", {200, "{\"ok\":true}", "application/json"});
//     server.serveFolder("/files/", folder.path());
//     auto body = HTTP::string(server.url("/api/ping"), 5s);
//     EXPECT_EQ(server.lastRequest()->header("User-Agent"), ...);
//
// Handlers run on the server's worker threads. The destructor stops the
// server and wakes every handler that waits (`pause`), so a test never hangs
// on a silent route.
//
// The server is cpp-httplib's, kept out of this header (its header is large
// and slows every file that includes this one): a test that writes its own
// handler includes <httplib.h> for httplib::Request and httplib::Response.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Foundation/URL.hpp"

namespace httplib {
struct Request;
struct Response;
class Server;
}  // namespace httplib

namespace orvenkast::test {

/// A certificate authority of its own for https servers on loopback: a
/// fresh key and CA certificate, held in memory, which a client trusts when
/// its PEM text is put where the client looks for trusted certificates.
class TestCertificateAuthority {
public:
    /// With a name of its own (a verifier looks an issuer up by its name).
    /// Throws std::runtime_error when OpenSSL cannot make the key or sign.
    TestCertificateAuthority();
    /// With that subject name, to stand in for another authority's name.
    explicit TestCertificateAuthority(const std::string& name);
    /// A new authority whose certificate this one signs.
    TestCertificateAuthority intermediate() const;
    const std::string& name() const { return name_; }
    /// The CA certificate, PEM.
    const std::string& certificatePEM() const { return certificate_; }
    /// A new key and a certificate for `name` (an IP address or a DNS name,
    /// as its subject alternative name) signed by this authority, written
    /// as PEM files.
    void issue(const std::string& name, const std::filesystem::path& certificateFile,
               const std::filesystem::path& keyFile) const;

private:
    TestCertificateAuthority(const std::string& name, const TestCertificateAuthority* issuer);
    static std::string uniqueName();
    std::string name_;
    std::string certificate_;
    std::string key_;
};

/// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string path;    ///< percent-decoded, without the query
    std::string target;  ///< as sent: path and query, still encoded
    /// In cpp-httplib's order (by name, case-insensitively; equal names in
    /// the order received).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    /// The first header of that name (case-insensitive), else no value.
    std::optional<std::string> header(const std::string& name) const;
};

class LoopbackServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    /// A fixed answer.
    struct Answer {
        Answer(int status = 200, std::string body = {}, std::string contentType = "text/plain; charset=utf-8",
               std::vector<std::pair<std::string, std::string>> headers = {})
            : status(status), body(std::move(body)), contentType(std::move(contentType)), headers(std::move(headers)) {}
        int status;
        std::string body;
        std::string contentType;
        std::vector<std::pair<std::string, std::string>> headers;
    };

    enum class Scheme { http, https };

    struct Options {
        Scheme scheme = Scheme::http;
        /// 0: an ephemeral one.
        int port = 0;
        /// Requests answered at once; 0: cpp-httplib's default (the
        /// processor count less one, at least 8).
        std::size_t workerThreads = 0;
        /// The loopback address listened on. Another one than 127.0.0.1
        /// (127.0.0.2; Linux routes all of 127/8 to the loopback) is another
        /// host to a client, reached without a name lookup.
        std::string address = "127.0.0.1";
        /// https only: the authority that signs the server's certificate;
        /// none: a fresh self-signed one. Used only while constructing.
        const TestCertificateAuthority* authority = nullptr;
        /// The name that certificate is for; empty: `address`.
        std::string certificateName{};
    };

    /// Listening when the constructor returns; throws std::runtime_error
    /// when no port can be bound. With https the server presents a fresh
    /// self-signed certificate for 127.0.0.1, which no client trusts: it
    /// shows that certificates are checked.
    explicit LoopbackServer(Scheme scheme = Scheme::http);
    /// Listening on the given port of 127.0.0.1 (a fixed address that a
    /// built program expects, such as the development download server's);
    /// throws std::runtime_error when that port cannot be bound.
    LoopbackServer(Scheme scheme, int port);
    /// As above (port 0: an ephemeral one), answering up to `workerThreads`
    /// requests at once (0: cpp-httplib's default, the processor count less
    /// one, at least 8), for tests of many requests in parallel.
    LoopbackServer(Scheme scheme, int port, std::size_t workerThreads);
    /// As above, on `options.address` (an https server's certificate names
    /// that address unless `certificateName` says otherwise); throws std::runtime_error when it cannot be bound.
    explicit LoopbackServer(Options options);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    /// "http://<address>:<port>" or "https://…" (no trailing slash).
    URL baseURL() const;
    /// The base URL followed by `pathAndQuery` ("/a/b?x=1"), taken as is.
    URL url(std::string_view pathAndQuery) const;

    // Routes. `method` "" matches every method (HEAD counts as GET). An exact
    // path wins over a prefix; among prefixes the longest wins; the latest
    // route registered for the same method and path replaces the earlier.
    // Anything unmatched gets 404 "Not Found".
    void handle(std::string method, std::string path, Handler handler);
    void handlePrefix(std::string method, std::string prefix, Handler handler);
    void answer(std::string path, Answer answer);
    void answer(std::string method, std::string path, Answer answer);

    /// GET <prefix><relative path> streams the file below `folder` with its
    /// Content-Length, in 1 MiB pieces (files of GBs never sit in memory).
    /// Paths with ".." or that name no regular file give 404.
    void serveFolder(std::string prefix, std::filesystem::path folder);
    /// The handler `serveFolder` installs, for servers that answer some
    /// paths of a folder themselves and hand the rest on.
    static Handler folderHandler(std::string prefix, std::filesystem::path folder);
    /// Announces `announced` bytes of Content-Length, sends `body` (shorter)
    /// and closes the connection.
    void truncatedBody(std::string path, std::size_t announced, std::string body);
    /// Sends nothing at all for `duration` (or until the server stops), then
    /// an empty 200.
    void silent(std::string path, std::chrono::milliseconds duration);
    /// A chunked body without Content-Length: `chunks` one after the other,
    /// `gap` apart (the first at once).
    void chunked(std::string path, std::vector<std::string> chunks,
                 std::chrono::milliseconds gap = std::chrono::milliseconds(0), int status = 200);
    /// Answers with `status` and "Location: <location>".
    void redirect(std::string path, std::string location, int status = 302);

    /// Every request received so far, in order of arrival.
    std::vector<RecordedRequest> requests() const;
    /// Those whose path equals `path`.
    std::vector<RecordedRequest> requests(std::string_view path) const;
    std::optional<RecordedRequest> lastRequest() const;
    void clearRequests();

    /// For handlers: waits `duration`, or less when the server stops; false
    /// when it stops.
    bool pause(std::chrono::milliseconds duration) const;
    bool stopping() const;

    /// A port on 127.0.0.1 on which nothing listens (bound, then closed).
    static int closedPort();

private:
    struct Route {
        std::string method;
        std::string path;
        bool prefix = false;
        Handler handler;
    };
    void addRoute(Route route);
    void dispatch(const httplib::Request& request, httplib::Response& response);

    Scheme scheme_;
    std::string address_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = -1;

    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<Route> routes_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace orvenkast::test
