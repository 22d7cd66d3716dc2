#pragma once
// The system's one HTTP client, over libcurl. Every request to the maker's
// download server, its portal or an ERP server is built and sent here: the
// same User-Agent, an optional bearer token, an optional JSON body, one easy
// handle per request (no cookies, no cache, no connection shared between
// requests). Nothing here retries and nothing checks digests.
//
// Threads: every operation may be called from any thread, several at once;
// none shares state with another call. The sending operations BLOCK the
// calling thread until the answer is in (never call them on the UI thread);
// a `std::stop_token` cancels them from any other thread within moments.
//
// Security: http and https only, also after a redirect, and never from https
// down to http; TLS certificates are always verified, with no way to turn
// that off. The trusted certificates (libcurl's CA file and folder, the
// system's) are read once per process, at the first TLS connection, into
// one store that every connection shares (Net/TrustStore.hpp). No URL may
// carry a secret in its query (URLs appear in error texts and logs);
// tokens travel only in the Authorization header, and no header is ever
// logged. A request that carries an Authorization header,
// or that sets a `redirectScope`, follows a redirect only while the target
// stays in that scope.
//
// Bounds: what a server sends is bounded. An answer kept in memory has a
// body limit (`Request::maximumBodySize`); the body of an error status is
// read to HTTPStatusError::rawBodyLimit (64 KiB) at most, and the transfer
// stopped there; a download stops at its expected size or its maximum size;
// a response's header block is limited to `maximumHeaderBlockSize`.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Digest/FileHash.hpp"
#include "Foundation/JSON.hpp"
#include "Foundation/URL.hpp"
#include "Net/HTTPStatusError.hpp"
#include "Net/URLError.hpp"

namespace orvenkast::HTTP {

using namespace std::chrono_literals;

struct Header {
    std::string name;
    std::string value;
};

/// The idle limit that every request carries besides its session's timeout.
inline constexpr std::chrono::milliseconds requestInterval = 60s;

/// The body limit of an answer kept in memory unless the request sets its
/// own: 1 MiB, the size of the portal's and the ERP server's answers.
inline constexpr std::size_t defaultMaximumBodySize = 1024 * 1024;

/// The most bytes of status line and header fields a response may have
/// (libcurl refuses a single field over 100 KiB and a block over 300 KiB;
/// this limit comes first).
inline constexpr std::size_t maximumHeaderBlockSize = 256 * 1024;

/// The most redirects one request follows.
inline constexpr int maximumRedirects = 16;

/// The most bytes a download takes unless its options say otherwise: 4 GiB.
inline constexpr std::int64_t defaultMaximumDownloadSize = std::int64_t{4} * 1024 * 1024 * 1024;

/// A request ready to send. Build it with `request`; the fields are open so
/// that a caller can add a header of its own.
struct Request {
    URL url;
    std::string method;
    std::vector<Header> headers;
    std::string body;
    std::chrono::milliseconds timeoutInterval = requestInterval;
    /// The most bytes of answer body kept in memory; for a status outside
    /// 2xx at most HTTPStatusError::rawBodyLimit (64 KiB). A body (or an
    /// announced Content-Length) over it ends the transfer at once with
    /// LauncherError "La respuesta de <url> es demasiado grande (más de <n>
    /// bytes)." and nothing of it is kept; `data` and `string` cut an error
    /// status's body at 64 KiB for their HTTPStatusError instead.
    std::size_t maximumBodySize = defaultMaximumBodySize;
    /// Where the request may be redirected: a redirect is followed only
    /// when its target lies in the folder of this URL (`isInFolder`,
    /// Foundation/URL.hpp: same scheme, host and port, a path below the
    /// folder's without dot segments or encoded slashes); otherwise it is
    /// not followed and its 3xx is the answer (HTTPStatusError for `data`,
    /// `string` and `download`). This holds for every request that sets it,
    /// with or without credentials: a client of an API sets its base here,
    /// so that no body leaves the API either. No value: a request that
    /// carries an Authorization header stays in the folder of `url`, any
    /// other follows redirects anywhere (http and https only).
    std::optional<URL> redirectScope;

    /// The value of the first header of that name (ASCII case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

/// The program's User-Agent (`ProgramDefaults::userAgent`; the launcher's is
/// "OrvenkastLauncher-macOS/<AppConfig::appVersion()>").
std::string userAgent();

/// Builds a request: the User-Agent; "Authorization: Bearer <token>" when a
/// bearer is given, also for an empty token; for a JSON value its compact
/// text as body with "Content-Type: application/json". Sends nothing.
/// Throws the serialiser's error (nlohmann::json::type_error 316 for invalid
/// UTF-8 in a string), and LauncherError for a method that is not an HTTP
/// token or a bearer holding a line break or NUL (it would forge headers).
Request request(const URL& url, std::string_view method = "GET",
                const std::optional<std::string>& bearer = std::nullopt);
Request request(const URL& url, std::string_view method, const std::optional<std::string>& bearer,
                const json::Value& json);

/// The time limits of the requests sent with it. `timeout` is an idle limit
/// (how long the exchange may go without a byte); `resourceTimeout` the
/// limit on a whole request. A session is a plain value owned by its caller.
struct Session {
    std::chrono::milliseconds timeout;
    std::chrono::milliseconds resourceTimeout;
};

/// A session with those limits; without a resource timeout it is
/// max(60 s, timeout).
Session session(std::chrono::milliseconds timeout,
                std::optional<std::chrono::milliseconds> resourceTimeout = std::nullopt);

/// How a request's limits reach the transfer. connect: the smaller of the
/// request interval and the session's timeout; idle: the session's timeout,
/// applied as "fewer than 1 byte/s over that many seconds" (whole seconds,
/// at least 1); total: the session's resource timeout. So a 30 s timeout
/// never caps a four-hour download that keeps moving.
struct TransferLimits {
    std::chrono::milliseconds connectTimeout;
    std::chrono::seconds idleTimeout;
    std::chrono::milliseconds totalTimeout;
};
TransferLimits transferLimits(const Request& request, const Session& session);

struct Response {
    std::string body;
    /// The HTTP status; 0 when the answer was not an HTTP response.
    int statusCode = 0;
};

/// Sends a request and returns the final answer (redirects followed as
/// `Request::redirectScope` allows), held in memory whole up to
/// `maximumBodySize` (an error status's up to 64 KiB), whatever its status.
/// Never judges the status. Blocks.
/// Throws:
/// - URLError for a transport failure (cancelled mid-way: code cancelled);
///   code badServerResponse ("El servidor envió una respuesta no válida.",
///   not a connectivity error) for an answer that is not HTTP, a header
///   block over `maximumHeaderBlockSize` or a field over libcurl's limit,
///   and two Content-Length values that disagree;
/// - LauncherError "La respuesta de <url> es demasiado grande (más de <n>
///   bytes)." for a body over its limit;
/// - CancellationError when `stop` was already requested (nothing is sent).
Response send(const Request& request, const Session& session, std::stop_token stop = {});

/// Like `send`, for callers that only use a 2xx answer: returns its body;
/// any other status throws HTTPStatusError (summarised body, first 64 KiB
/// of the raw body, the request's URL), its transfer stopped after those
/// 64 KiB.
std::string data(const Request& request, const Session& session, std::stop_token stop = {});

/// GET with a session of its own (`session(timeout)`), the 2xx body decoded
/// as UTF-8 with U+FFFD for ill-formed bytes, at most `maximumBodySize`
/// bytes of it. Throws as `data`.
std::string string(const URL& url, std::chrono::milliseconds timeout, std::stop_token stop = {},
                   std::size_t maximumBodySize = defaultMaximumBodySize);

/// Progress of a download: bytes written so far and the announced total
/// (absent when the server announced none).
using ProgressCallback = std::function<void(std::int64_t written, std::optional<std::int64_t> expected)>;

struct DownloadOptions {
    std::chrono::milliseconds timeout = 60s;            ///< idle limit, see Session
    std::chrono::milliseconds resourceTimeout = 3600s;  ///< used exactly as given
    std::optional<std::string> bearer;
    /// Called on the downloading thread: at the first bytes, then whenever
    /// more than 0.25 s passed since the last report, and once more with the
    /// final size after the file is in place. An exception it throws ends the
    /// download and reaches the caller.
    ProgressCallback progress;
    std::stop_token stop;
    /// A digest computed while the bytes stream in, so that callers need not
    /// read a large file a second time.
    std::optional<DigestAlgorithm> digest;
    /// The size the file was published with (a manifest's entry). A 2xx
    /// body, or its announced Content-Length, that passes it stops the
    /// transfer at once: LauncherError "La descarga de <name> superó el
    /// tamaño publicado (<n> bytes).". A negative size counts as 0.
    std::optional<std::int64_t> expectedSize;
    /// How that message names the file (a manifest's relative path, quoted
    /// as server text); the destination's file name when empty.
    std::string name;
    /// For files published without a size: the most bytes taken. A 2xx body
    /// or announced Content-Length over it stops the transfer at once:
    /// LauncherError "La respuesta de <url> es demasiado grande (más de <n>
    /// bytes).".
    std::int64_t maximumSize = defaultMaximumDownloadSize;
};

struct DownloadResult {
    std::int64_t size = 0;
    std::string digest;  ///< lower-case hex; empty unless one was asked for
};

/// Downloads `source` to `destination`. Blocks until the file is in place.
/// The body streams into a new hidden file beside the destination,
/// ".<name>.<pid>.download-XXXXXX" (the destination's name cut to 64
/// characters, this process's id, mkstemp's six random characters; created
/// exclusively with mode 0600, `partialNaming`) that replaces the destination
/// with one rename once it is complete; a folder at the destination is
/// removed first. On every failure the temporary file is removed and the
/// destination stays as it was. With a bearer, a redirect is followed only
/// within the folder of `source` (see `Request::redirectScope`). Throws:
/// - CancellationError when `stop` was already requested (nothing is sent);
/// - URLError for transport failures (stopped mid-way: code cancelled);
/// - HTTPStatusError for a status outside 2xx;
/// - LauncherError "La descarga quedó incompleta (<a> de <e> bytes)." when
///   a 2xx body is shorter or longer than its Content-Length (not a
///   connectivity error); LauncherError from `moveReplacing`;
/// - LauncherError "La descarga de <name> superó el tamaño publicado (<n>
///   bytes)." past `expectedSize`, and "La respuesta de <url> es demasiado
///   grande (más de <n> bytes)." past `maximumSize`;
/// - URLError badServerResponse as for `send`;
/// - FileError when the folder or the temporary file cannot be made or
///   written (a full disk, say).
/// Not guaranteed: that the new file survives a power loss (no fsync).
DownloadResult download(const URL& source, const std::filesystem::path& destination,
                        const DownloadOptions& options = {});

/// The name of a download's hidden file as an `AbandonedFiles` naming: what
/// a process killed mid-download leaves beside the destination.
inline constexpr std::string_view partialNaming = ".{name}.{pid}.download-{random}";

/// For tests and benchmarks that serve https on loopback under a
/// certificate authority of their own: from now on TLS trusts only the
/// certificates in `caFile` (PEM) instead of libcurl's CA file and folder
/// (the system's), through the same store shared by every connection.
/// Nothing a shipped program runs calls it. Throws std::logic_error once a
/// TLS connection has loaded the store.
void trustOnlyForTesting(const std::filesystem::path& caFile);

/// A body for messages: UTF-8 with replacement, every run of Unicode white
/// space made one blank, the ends trimmed, the remaining control characters
/// shown as U+FFFD (`text::quotedForMessage`); past 800 characters (code
/// points), the first 800 and "…".
std::string summarize(std::string_view body);

/// True when the error means the network cannot be reached: a URLError with
/// code notConnectedToInternet, timedOut, cannotFindHost,
/// cannotConnectToHost, networkConnectionLost, dnsLookupFailed,
/// internationalRoamingOff, dataNotAllowed, secureConnectionFailed or
/// cannotLoadFromNetwork. Everything else is false.
bool isConnectivityError(const std::exception& error);
bool isConnectivityError(const std::exception_ptr& error);

}  // namespace orvenkast::HTTP
