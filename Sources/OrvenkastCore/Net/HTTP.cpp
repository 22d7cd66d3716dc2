#include "Net/HTTP.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stop_token>
#include <system_error>

#include "Foundation/CurlLibrary.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/ProgramDefaults.hpp"
#include "Foundation/Text.hpp"
#include "Net/TrustStore.hpp"

namespace orvenkast::HTTP {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const curlLibrary::Functions& curl() { return curlLibrary::functions(); }

bool isTokenCharacter(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isSafeHeaderValue(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool isSuccess(long status) { return status >= 200 && status <= 299; }
bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string tooLargeMessage(const URL& url, std::uint64_t limit) {
    return "La respuesta de " + url.absoluteString() + " es demasiado grande (más de " + text::fromInteger(limit) +
           " bytes).";
}

// The start of the answer whose body a sink keeps.
struct AnswerStart {
    long status = 0;
    std::optional<std::int64_t> contentLength;  ///< as announced
};

// Receives the body of the final answer, on the calling thread. `begin`
// comes before the first bytes (not at all for an empty body). A sink throws
// to fail the request; `write` returning false means it kept all it wants:
// the transfer stops, and that is no failure.
class BodySink {
public:
    virtual ~BodySink() = default;
    virtual void begin(const AnswerStart& start) = 0;
    virtual bool write(const char* bytes, std::size_t count) = 0;
};

// An answer held in memory, up to its limit; an error status's body up to
// HTTPStatusError::rawBodyLimit at most.
class MemorySink : public BodySink {
public:
    enum class ErrorBodies {
        refuseLonger,  ///< `send`: the caller reads every status, so a longer error body fails
        cutLonger,     ///< `data`: an error body is kept to the limit for HTTPStatusError
    };
    MemorySink(const URL& url, std::size_t limit, ErrorBodies errorBodies)
        : url_(url), limit_(limit), errorBodies_(errorBodies) {}

    void begin(const AnswerStart& start) override {
        if (!isSuccess(start.status)) {
            limit_ = std::min(limit_, HTTPStatusError::rawBodyLimit);
            cutQuietly_ = errorBodies_ == ErrorBodies::cutLonger;
            if (cutQuietly_) return;
        }
        if (start.contentLength && static_cast<std::uint64_t>(*start.contentLength) > limit_) tooLarge();
    }
    bool write(const char* bytes, std::size_t count) override {
        const std::size_t room = limit_ - body.size();
        if (count <= room) {
            body.append(bytes, count);
            return true;
        }
        if (!cutQuietly_) tooLarge();
        body.append(bytes, room);
        return false;
    }
    std::string body;

private:
    [[noreturn]] void tooLarge() {
        body.clear();
        throw LauncherError(tooLargeMessage(url_, limit_));
    }
    const URL& url_;
    std::size_t limit_;
    ErrorBodies errorBodies_;
    bool cutQuietly_ = false;
};

// What the callbacks of one transfer share with it.
struct TransferState {
    BodySink* sink = nullptr;
    CURL* easy = nullptr;
    /// Set when redirects are followed by hand (a request with credentials
    /// or a scope): the folder they must stay in.
    const URL* redirectScope = nullptr;

    // The header block of the answer being read; reset at each status line
    // (a redirect, a 100 Continue).
    std::size_t headerBytes = 0;
    std::optional<std::string> contentLength;
    bool headersComplete = false;

    bool badAnswer = false;      ///< a header block we refuse
    bool bodyStarted = false;
    bool discarding = false;     ///< the body of a redirect that is followed
    std::size_t discarded = 0;
    bool stoppedBySink = false;  ///< a sink, or the discarding, kept enough
    std::exception_ptr failure;
};

/// The target of a redirect answer that may be followed by hand: a redirect
/// status, a Location, and a target in the scope's folder.
std::optional<URL> followableRedirect(CURL* easy, const URL& scope) {
    long status = 0;
    curl().easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (!isRedirect(status)) return std::nullopt;
    char* location = nullptr;
    if (curl().easyGetinfo(easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr) {
        return std::nullopt;
    }
    auto target = URL::parse(location);
    if (!target || !isInFolder(*target, scope)) return std::nullopt;
    return target;
}

AnswerStart answerStart(CURL* easy) {
    AnswerStart start;
    curl().easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &start.status);
    curl_off_t length = -1;
    curl().easyGetinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) start.contentLength = static_cast<std::int64_t>(length);
    return start;
}

size_t writeCallback(char* bytes, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    const std::size_t total = size * count;
    try {
        if (!state->bodyStarted) {
            state->bodyStarted = true;
            state->discarding =
                state->redirectScope != nullptr && followableRedirect(state->easy, *state->redirectScope).has_value();
            if (!state->discarding) state->sink->begin(answerStart(state->easy));
        }
        if (state->discarding) {
            // Nobody reads it; past the raw-body limit it is not worth the wait.
            state->discarded += total;
            if (state->discarded <= HTTPStatusError::rawBodyLimit) return total;
            state->stoppedBySink = true;
            return 0;
        }
        if (!state->sink->write(bytes, total)) {
            state->stoppedBySink = true;
            return 0;
        }
    } catch (...) {
        state->failure = std::current_exception();
        return 0;
    }
    return total;
}

// Watches each answer's header block: its size, and that every
// Content-Length it gives (also a list in one field) says the same.
// Returning 0 ends the transfer.
size_t headerCallback(char* bytes, size_t size, size_t count, void* user) {
    auto* state = static_cast<TransferState*>(user);
    const std::size_t total = size * count;
    const std::string_view line(bytes, total);
    if (line.starts_with("HTTP/")) {
        state->headerBytes = 0;
        state->contentLength.reset();
        state->headersComplete = false;
    }
    state->headerBytes += total;
    if (state->headerBytes > maximumHeaderBlockSize) {
        state->badAnswer = true;
        return 0;
    }
    if (line == "\r\n" || line == "\n") {
        state->headersComplete = true;
        return total;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || text::asciiLowercased(line.substr(0, colon)) != "content-length") {
        return total;
    }
    for (const auto& piece : text::split(line.substr(colon + 1), ",")) {
        const std::string value = text::trimCharacters(piece, " \t\r\n");
        if (!state->contentLength) {
            state->contentLength = value;
        } else if (*state->contentLength != value) {
            state->badAnswer = true;
            return 0;
        }
    }
    return total;
}

URLErrorCode urlErrorCodeFor(CURLcode code, long osErrno) {
    switch (code) {
        case CURLE_ABORTED_BY_CALLBACK: return URLErrorCode::cancelled;
        case CURLE_URL_MALFORMAT: return URLErrorCode::badURL;
        case CURLE_UNSUPPORTED_PROTOCOL: return URLErrorCode::unsupportedURL;
        case CURLE_COULDNT_RESOLVE_HOST: return URLErrorCode::cannotFindHost;
        case CURLE_COULDNT_RESOLVE_PROXY: return URLErrorCode::dnsLookupFailed;
        case CURLE_COULDNT_CONNECT:
            return osErrno == ENETUNREACH || osErrno == ENETDOWN ? URLErrorCode::notConnectedToInternet
                                                                 : URLErrorCode::cannotConnectToHost;
        case CURLE_OPERATION_TIMEDOUT: return URLErrorCode::timedOut;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return URLErrorCode::networkConnectionLost;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_SHUTDOWN_FAILED: return URLErrorCode::secureConnectionFailed;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS: return URLErrorCode::serverCertificateUntrusted;
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING: return URLErrorCode::badServerResponse;
        case CURLE_TOO_MANY_REDIRECTS: return URLErrorCode::httpTooManyRedirects;
        default: break;
    }
    return URLErrorCode::unknown;
}

struct Outcome {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::optional<std::int64_t> contentLength;  ///< as announced
    long osErrno = 0;
    std::string detail;
    /// The answer is no HTTP answer we take (see `send`).
    bool badAnswer = false;
    /// The transfer was stopped because enough was kept: no failure.
    bool stoppedBySink = false;
    /// A redirect to follow by hand.
    std::optional<URL> redirectTarget;
};

struct EasyDeleter {
    void operator()(CURL* easy) const { curl().easyCleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl().slistFreeAll(list); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl().multiCleanup(multi); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

void setLong(CURL* easy, CURLoption option, long value) { curl().easySetopt(easy, option, value); }

// The fixed rules of every transfer: http and https only, a redirect from
// https stays on https, TLS verified, no signals. libcurl follows redirects
// itself unless we follow them by hand.
void setSafetyRules(CURL* e, const URL& url, bool libcurlFollows) {
    setLong(e, CURLOPT_NOSIGNAL, 1);
    curl().easySetopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easySetopt(e, CURLOPT_REDIR_PROTOCOLS_STR, url.scheme() == "https" ? "https" : "http,https");
    setLong(e, CURLOPT_FOLLOWLOCATION, libcurlFollows ? 1 : 0);
    setLong(e, CURLOPT_MAXREDIRS, maximumRedirects);
    setLong(e, CURLOPT_UNRESTRICTED_AUTH, 0);
    setLong(e, CURLOPT_SSL_VERIFYPEER, 1);
    setLong(e, CURLOPT_SSL_VERIFYHOST, 2);
    trust::useSharedStore(e);
}

void setTimeLimits(CURL* e, const TransferLimits& limits, long bufferSize) {
    setLong(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count()));
    setLong(e, CURLOPT_LOW_SPEED_LIMIT, 1);
    setLong(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.idleTimeout.count()));
    setLong(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.totalTimeout.count()));
    if (bufferSize > 0) setLong(e, CURLOPT_BUFFERSIZE, bufferSize);
}

void setCallbacks(CURL* e, TransferState& state) {
    curl().easySetopt(e, CURLOPT_WRITEFUNCTION, writeCallback);
    curl().easySetopt(e, CURLOPT_WRITEDATA, &state);
    curl().easySetopt(e, CURLOPT_HEADERFUNCTION, headerCallback);
    curl().easySetopt(e, CURLOPT_HEADERDATA, &state);
}

HeaderList setHeaders(CURL* e, const std::vector<Header>& headers) {
    HeaderList list;
    auto add = [&](const std::string& line) {
        curl_slist* grown = curl().slistAppend(list.get(), line.c_str());
        if (!grown) throw std::bad_alloc();
        (void)list.release();
        list.reset(grown);
    };
    for (const auto& header : headers) add(header.name + ": " + header.value);
    add("Expect:");  // no 100-continue pause before a body
    curl().easySetopt(e, CURLOPT_HTTPHEADER, list.get());
    return list;
}

void setMethod(CURL* e, const Request& request) {
    if (request.method == "GET") {
        setLong(e, CURLOPT_HTTPGET, 1);
    } else if (request.method == "HEAD") {
        setLong(e, CURLOPT_NOBODY, 1);
    } else {
        if (request.method != "POST") curl().easySetopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.method == "POST" || !request.body.empty()) {
            curl().easySetopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl().easySetopt(e, CURLOPT_POSTFIELDS, request.body.data());
        }
    }
}

// Drives the transfer until it ends; a stop request wakes the wait at once
// and ends it as CURLE_ABORTED_BY_CALLBACK.
CURLcode runUntilDone(CURLM* multi, CURL* e, const std::stop_token& stop) {
    if (curl().multiAddHandle(multi, e) != CURLM_OK) throw std::bad_alloc();
    bool cancelled = false;
    {
        std::stop_callback wake(stop, [multi] { curl().multiWakeup(multi); });
        int running = 1;
        while (running > 0) {
            if (curl().multiPerform(multi, &running) != CURLM_OK) break;
            if (stop.stop_requested()) {
                cancelled = true;
                break;
            }
            if (running == 0) break;
            if (curl().multiPoll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
        }
    }
    CURLcode code = cancelled ? CURLE_ABORTED_BY_CALLBACK : CURLE_FAILED_INIT;
    int queued = 0;
    while (CURLMsg* message = curl().multiInfoRead(multi, &queued)) {
        if (!cancelled && message->msg == CURLMSG_DONE && message->easy_handle == e) code = message->data.result;
    }
    curl().multiRemoveHandle(multi, e);
    return code;
}

// What the transfer came to, with libcurl's ways of reporting a bad answer
// made ours: a header line over its limit surfaces as out of memory, and a
// reply that is not HTTP as HTTP/0.9, an unsupported protocol.
Outcome readOutcome(CURL* e, CURLcode code, const char* errorBuffer, const TransferState& state, const URL& url) {
    Outcome outcome;
    outcome.code = code;
    curl().easyGetinfo(e, CURLINFO_RESPONSE_CODE, &outcome.status);
    curl_off_t length = -1;
    curl().easyGetinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) outcome.contentLength = static_cast<std::int64_t>(length);
    curl().easyGetinfo(e, CURLINFO_OS_ERRNO, &outcome.osErrno);
    outcome.detail = errorBuffer[0] ? errorBuffer : curl().easyStrerror(code);
    const bool spokeHTTP = url.scheme() == "http" || url.scheme() == "https";
    outcome.badAnswer = state.badAnswer || (code == CURLE_OUT_OF_MEMORY && !state.headersComplete) ||
                        (code == CURLE_UNSUPPORTED_PROTOCOL && outcome.status == 0 && spokeHTTP);
    outcome.stoppedBySink = state.stoppedBySink;
    const bool finished = code == CURLE_OK || (code == CURLE_WRITE_ERROR && state.stoppedBySink);
    if (state.redirectScope && finished && !outcome.badAnswer) {
        outcome.redirectTarget = followableRedirect(e, *state.redirectScope);
    }
    return outcome;
}

// libcurl's global state (its TLS library's included), made at the first
// exchange rather than at the process's start: reading OpenSSL's
// configuration costs the launcher's first frame milliseconds that no frame
// needs. curl_global_init is thread-safe from libcurl 7.84 on.
void initializeCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl().globalInit(CURL_GLOBAL_DEFAULT); });
}

// One exchange: one easy handle in a multi handle of its own, so that a stop
// request wakes the wait at once instead of at curl's next progress tick.
// `redirectScope` set: redirects are left to the caller, within that scope.
Outcome performOnce(const Request& request, const Session& session, const std::stop_token& stop, BodySink& sink,
                    long bufferSize, const URL* redirectScope) {
    initializeCurlOnce();
    std::unique_ptr<CURL, EasyDeleter> easy(curl().easyInit());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl().multiInit());
    if (!easy || !multi) throw std::bad_alloc();
    CURL* e = easy.get();

    char errorBuffer[CURL_ERROR_SIZE] = {};
    TransferState state;
    state.sink = &sink;
    state.easy = e;
    state.redirectScope = redirectScope;

    curl().easySetopt(e, CURLOPT_URL, request.url.absoluteString().c_str());
    curl().easySetopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    setSafetyRules(e, request.url, redirectScope == nullptr);
    setTimeLimits(e, transferLimits(request, session), bufferSize);
    setCallbacks(e, state);
    const HeaderList headers = setHeaders(e, request.headers);
    setMethod(e, request);

    const CURLcode code = runUntilDone(multi.get(), e, stop);
    if (state.failure) std::rethrow_exception(state.failure);
    return readOutcome(e, code, errorBuffer, state, request.url);
}

// The request that follows a redirect: 303 becomes a GET, and so do 301 and
// 302 after a POST, as browsers and libcurl do; 307 and 308 repeat it.
Request redirected(const Request& request, long status, const URL& target) {
    Request next = request;
    next.url = target;
    const bool becomesGet =
        status == 303 ? request.method != "HEAD" : (status == 301 || status == 302) && request.method == "POST";
    if (becomesGet) {
        next.method = "GET";
        next.body.clear();
        std::erase_if(next.headers, [](const Header& h) { return text::asciiLowercased(h.name) == "content-type"; });
    }
    return next;
}

// A request with credentials, or one its caller confined to a scope (a body
// can be as secret as a token), follows redirects by hand and only within
// that scope, so that libcurl never carries it anywhere else, not even on
// the same host; the whole chain shares the session's resource timeout.
Outcome perform(const Request& request, const Session& session, const std::stop_token& stop, BodySink& sink,
                long bufferSize) {
    if (!request.header("Authorization") && !request.redirectScope) {
        return performOnce(request, session, stop, sink, bufferSize, nullptr);
    }
    const URL scope = request.redirectScope.value_or(request.url);
    const auto started = Clock::now();
    Request hop = request;
    for (int redirects = 0;; ++redirects) {
        Session remaining = session;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        remaining.resourceTimeout = std::max<std::chrono::milliseconds>(1ms, session.resourceTimeout - elapsed);
        Outcome outcome = performOnce(hop, remaining, stop, sink, bufferSize, &scope);
        if (!outcome.redirectTarget) return outcome;
        if (redirects == maximumRedirects) {
            outcome.code = CURLE_TOO_MANY_REDIRECTS;
            outcome.detail = "Maximum (" + text::fromInteger(maximumRedirects) + ") redirects followed";
            outcome.redirectTarget.reset();
            return outcome;
        }
        hop = redirected(hop, outcome.status, *outcome.redirectTarget);
    }
}

// Throws the transport error of a transfer that did not end as it should.
void throwIfFailed(const Outcome& outcome, const URL& url) {
    if (outcome.badAnswer) {
        throw URLError(URLErrorCode::badServerResponse, url.absoluteString(), static_cast<int>(outcome.code),
                       outcome.detail);
    }
    if (outcome.code == CURLE_OK || (outcome.code == CURLE_WRITE_ERROR && outcome.stoppedBySink)) return;
    if (outcome.code == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
    throw URLError(urlErrorCodeFor(outcome.code, outcome.osErrno), url.absoluteString(),
                   static_cast<int>(outcome.code), outcome.detail);
}

// Streams a download into its temporary file, or keeps the first bytes of
// an error body, and reports throttled progress. Stops a body that passes
// the published size or the maximum size before writing its bytes.
class FileSink : public BodySink {
public:
    FileSink(int fd, const fs::path& destination, const URL& source, const DownloadOptions& options)
        : fd_(fd), destination_(destination), source_(source), options_(options) {
        if (options.digest) digest_.emplace(*options.digest);
    }

    void begin(const AnswerStart& start) override {
        success_ = isSuccess(start.status);
        if (!success_) return;
        if (start.contentLength && *start.contentLength > 0) expected_ = *start.contentLength;
        checkSize(start.contentLength.value_or(0));
    }

    bool write(const char* bytes, std::size_t count) override {
        if (!success_) {
            const std::size_t room = HTTPStatusError::rawBodyLimit - errorBody.size();
            errorBody.append(bytes, std::min(room, count));
            return count < room;  // past the limit: enough to summarise
        }
        checkSize(written_ + static_cast<std::int64_t>(count));
        writeAll(fd_, std::string_view(bytes, count), destination_);
        if (digest_) digest_->update(bytes, count);
        written_ += static_cast<std::int64_t>(count);
        const auto now = Clock::now();
        if (!lastReport_ || now - *lastReport_ > std::chrono::milliseconds(250)) {
            lastReport_ = now;
            if (options_.progress) options_.progress(written_, expected_);
        }
        return true;
    }

    /// Throws when `total` bytes would pass a limit of the download.
    void checkSize(std::int64_t total) const {
        if (options_.expectedSize && total > std::max<std::int64_t>(0, *options_.expectedSize)) {
            const std::string name =
                options_.name.empty() ? destination_.filename().string() : options_.name;
            throw LauncherError("La descarga de " + text::quotedForMessage(name) + " superó el tamaño publicado (" +
                                text::fromInteger(*options_.expectedSize) + " bytes).");
        }
        if (total > options_.maximumSize) {
            const auto limit = static_cast<std::uint64_t>(std::max<std::int64_t>(0, options_.maximumSize));
            throw LauncherError(tooLargeMessage(source_, limit));
        }
    }

    std::string finishDigest() { return digest_ ? digest_->finishHex() : std::string(); }

    std::string errorBody;

private:
    int fd_;
    const fs::path& destination_;
    const URL& source_;
    const DownloadOptions& options_;
    std::optional<Digest> digest_;
    bool success_ = false;
    std::int64_t written_ = 0;
    std::optional<std::int64_t> expected_;
    std::optional<Clock::time_point> lastReport_;
};

// The hidden temporary file beside a download's destination: removed unless
// it was moved into place.
class TemporaryFile {
public:
    explicit TemporaryFile(const fs::path& destination) {
        // Keep the name well inside NAME_MAX, cut on a character border. The
        // process id survives the cut, so the next run can tell a file that
        // a killed download left from one still being written.
        const std::string name = text::prefixCharacters(destination.filename().string(), 64);
        std::string pattern =
            (destination.parent_path() / ("." + name + "." + text::fromInteger(::getpid()) + ".download-XXXXXX")).string();
        fd_.reset(::mkostemp(pattern.data(), O_CLOEXEC));  // O_EXCL and mode 0600
        if (!fd_) throw FileError(std::error_code(errno, std::generic_category()), destination);
        removal_.emplace(pattern);
    }

    int fd() const { return fd_.get(); }
    const fs::path& path() const { return removal_->path(); }
    /// Closes the descriptor; a failure here can mean lost data (NFS, quotas).
    void close(const fs::path& destination) { closeFile(fd_, destination); }
    void release() { removal_->dismiss(); }

private:
    // Declared first so that the descriptor is closed before the file goes.
    std::optional<ScopedRemoval> removal_;
    UniqueFd fd_;
};

std::string incompleteMessage(std::int64_t actual, std::int64_t expected) {
    return "La descarga quedó incompleta (" + text::fromInteger(actual) + " de " + text::fromInteger(expected) +
           " bytes).";
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
    const std::string wanted = text::asciiLowercased(name);
    for (const auto& h : headers) {
        if (text::asciiLowercased(h.name) == wanted) return h.value;
    }
    return std::nullopt;
}

std::string userAgent() { return ProgramDefaults::current().userAgent; }

namespace {

Request buildRequest(const URL& url, std::string_view method, const std::optional<std::string>& bearer,
                     const json::Value* json) {
    if (method.empty() || !std::all_of(method.begin(), method.end(), isTokenCharacter)) {
        throw LauncherError("El método HTTP no es válido.");
    }
    Request result{url, std::string(method), {}, {}, requestInterval, defaultMaximumBodySize, std::nullopt};
    if (json) result.body = json::compact(*json);  // throws before anything is sent
    result.headers.push_back({"User-Agent", userAgent()});
    if (bearer) {
        if (!isSafeHeaderValue(*bearer)) throw LauncherError("El token de acceso contiene caracteres no válidos.");
        result.headers.push_back({"Authorization", "Bearer " + *bearer});
    }
    if (json) result.headers.push_back({"Content-Type", "application/json"});
    return result;
}

}  // namespace

Request request(const URL& url, std::string_view method, const std::optional<std::string>& bearer) {
    return buildRequest(url, method, bearer, nullptr);
}

Request request(const URL& url, std::string_view method, const std::optional<std::string>& bearer,
                const json::Value& json) {
    return buildRequest(url, method, bearer, &json);
}

Session session(std::chrono::milliseconds timeout, std::optional<std::chrono::milliseconds> resourceTimeout) {
    return Session{timeout, resourceTimeout ? *resourceTimeout : std::max<std::chrono::milliseconds>(60s, timeout)};
}

TransferLimits transferLimits(const Request& request, const Session& session) {
    const auto connect = std::max<std::chrono::milliseconds>(1ms, std::min(request.timeoutInterval, session.timeout));
    auto idle = std::chrono::ceil<std::chrono::seconds>(session.timeout);
    if (idle < 1s) idle = 1s;
    const auto total = std::max<std::chrono::milliseconds>(1ms, session.resourceTimeout);
    return TransferLimits{connect, idle, total};
}

namespace {

Response receive(const Request& request, const Session& session, const std::stop_token& stop,
                 MemorySink::ErrorBodies errorBodies) {
    if (stop.stop_requested()) throw CancellationError();
    MemorySink sink(request.url, request.maximumBodySize, errorBodies);
    const Outcome outcome = perform(request, session, stop, sink, 0);
    throwIfFailed(outcome, request.url);
    return Response{std::move(sink.body), static_cast<int>(outcome.status)};
}

// Makes the download's parent folder; a failure is thrown before any request.
fs::path prepareParent(const fs::path& destination) {
    const fs::path parent = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) throw FileError(error, parent);
    return parent;
}

// Throws what a finished download transfer means when it brought no file:
// a transport error, a short or oversized body, an error status.
void checkDownload(const Outcome& outcome, FileSink& sink, const fs::path& temporary, const URL& source) {
    const bool success = isSuccess(outcome.status);
    const std::int64_t expected = outcome.contentLength.value_or(0) > 0 ? *outcome.contentLength : -1;
    // An announced size past a limit, with no byte sent to show it.
    if (success && expected > 0) sink.checkSize(expected);
    if (outcome.code == CURLE_PARTIAL_FILE && success && expected > 0 && !outcome.badAnswer) {
        throw LauncherError(incompleteMessage(FileHash::size(temporary).value_or(-1), expected));
    }
    throwIfFailed(outcome, source);
    if (!success) {
        std::string summary = summarize(sink.errorBody);
        throw HTTPStatusError(static_cast<int>(outcome.status), source, std::move(summary), std::move(sink.errorBody));
    }
    const std::int64_t actual = FileHash::size(temporary).value_or(-1);
    if (expected > 0 && expected != actual) throw LauncherError(incompleteMessage(actual, expected));
}

// Puts the complete temporary file in the destination's place; a folder
// there is removed first.
void placeDownload(TemporaryFile& temporary, const fs::path& destination) {
    struct stat status {};
    if (::lstat(destination.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::error_code error;
        fs::remove_all(destination, error);  // a failure shows in the rename below
    }
    moveReplacing(temporary.path(), destination);
    temporary.release();
}

}  // namespace

Response send(const Request& request, const Session& session, std::stop_token stop) {
    return receive(request, session, stop, MemorySink::ErrorBodies::refuseLonger);
}

std::string data(const Request& request, const Session& session, std::stop_token stop) {
    Response response = receive(request, session, stop, MemorySink::ErrorBodies::cutLonger);
    if (!isSuccess(response.statusCode)) {
        std::string summary = summarize(response.body);
        throw HTTPStatusError(response.statusCode, request.url, std::move(summary), std::move(response.body));
    }
    return std::move(response.body);
}

std::string string(const URL& url, std::chrono::milliseconds timeout, std::stop_token stop,
                   std::size_t maximumBodySize) {
    Request get = request(url, "GET");
    get.maximumBodySize = maximumBodySize;
    return text::sanitizeUTF8(data(get, session(timeout), stop));
}

DownloadResult download(const URL& source, const fs::path& destination, const DownloadOptions& options) {
    if (options.stop.stop_requested()) throw CancellationError();
    const fs::path parent = prepareParent(destination);
    const Request get = request(source, "GET", options.bearer);
    const Session limits = Session{options.timeout, options.resourceTimeout};
    TemporaryFile temporary(parent / destination.filename());
    FileSink sink(temporary.fd(), destination, source, options);
    // Larger reads than curl's 16 KiB default halve the system calls of a
    // multi-GB transfer.
    const Outcome outcome = perform(get, limits, options.stop, sink, 512 * 1024);
    temporary.close(destination);
    checkDownload(outcome, sink, temporary.path(), source);

    const std::int64_t actual = FileHash::size(temporary.path()).value_or(-1);
    placeDownload(temporary, destination);
    const auto expected = outcome.contentLength.value_or(0) > 0 ? outcome.contentLength : std::nullopt;
    if (options.progress) options.progress(actual, expected);
    return DownloadResult{actual, sink.finishDigest()};
}

std::string summarize(std::string_view body) {
    return text::quotedForMessage(text::collapseWhiteSpace(text::sanitizeUTF8(body)),
                                  HTTPStatusError::summaryCharacterLimit);
}

bool isConnectivityError(const std::exception& error) {
    const auto* transport = dynamic_cast<const URLError*>(&error);
    if (!transport) return false;
    switch (transport->code()) {
        case URLErrorCode::notConnectedToInternet:
        case URLErrorCode::timedOut:
        case URLErrorCode::cannotFindHost:
        case URLErrorCode::cannotConnectToHost:
        case URLErrorCode::networkConnectionLost:
        case URLErrorCode::dnsLookupFailed:
        case URLErrorCode::internationalRoamingOff:
        case URLErrorCode::dataNotAllowed:
        case URLErrorCode::secureConnectionFailed:
        case URLErrorCode::cannotLoadFromNetwork: return true;
        default: return false;
    }
}

bool isConnectivityError(const std::exception_ptr& error) {
    return visitHeldException(error, [](const std::exception& e) { return isConnectivityError(e); }, false, false);
}

}  // namespace orvenkast::HTTP
