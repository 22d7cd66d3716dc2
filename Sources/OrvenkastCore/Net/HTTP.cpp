#include "Net/HTTP.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <stop_token>
#include <system_error>

#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/ProgramDefaults.hpp"
#include "Foundation/Text.hpp"

namespace orvenkast::HTTP {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool isTokenCharacter(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isSafeHeaderValue(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Receives the body of the final answer, on the calling thread. Returning
// false stops the transfer (curl then reports a write error).
class BodySink {
public:
    virtual ~BodySink() = default;
    virtual bool write(const char* bytes, std::size_t count, CURL* easy) = 0;
};

class MemorySink : public BodySink {
public:
    explicit MemorySink(std::optional<std::size_t> limit) : limit_(limit) {}
    bool write(const char* bytes, std::size_t count, CURL*) override {
        if (limit_ && count > *limit_ - body.size()) {
            exceeded = true;
            return false;
        }
        body.append(bytes, count);
        return true;
    }
    std::string body;
    bool exceeded = false;

private:
    std::optional<std::size_t> limit_;
};

struct Outcome {
    CURLcode code = CURLE_OK;
    long status = 0;
    curl_off_t contentLength = -1;
    long osErrno = 0;
    std::string detail;
};

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

struct CallbackContext {
    BodySink* sink = nullptr;
    CURL* easy = nullptr;
    std::exception_ptr failure;
};

size_t writeCallback(char* bytes, size_t size, size_t count, void* user) {
    auto* context = static_cast<CallbackContext*>(user);
    const std::size_t total = size * count;
    try {
        if (!context->sink->write(bytes, total, context->easy)) return 0;
    } catch (...) {
        context->failure = std::current_exception();
        return 0;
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

void setLong(CURL* easy, CURLoption option, long value) { curl_easy_setopt(easy, option, value); }

// One transfer: one easy handle in a multi handle of its own, so that a stop
// request wakes the wait at once instead of at curl's next progress tick.
Outcome perform(const Request& request, const Session& session, const std::stop_token& stop, BodySink& sink,
                long bufferSize) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) throw std::bad_alloc();
    CURL* e = easy.get();

    char errorBuffer[CURL_ERROR_SIZE] = {};
    CallbackContext context{&sink, e, nullptr};
    const TransferLimits limits = transferLimits(request, session);
    const std::string& url = request.url.absoluteString();

    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    setLong(e, CURLOPT_NOSIGNAL, 1);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect may change host but never leave https once there.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR,
                     request.url.scheme() == "https" ? "https" : "http,https");
    setLong(e, CURLOPT_FOLLOWLOCATION, 1);
    setLong(e, CURLOPT_MAXREDIRS, 16);
    setLong(e, CURLOPT_UNRESTRICTED_AUTH, 0);
    setLong(e, CURLOPT_SSL_VERIFYPEER, 1);
    setLong(e, CURLOPT_SSL_VERIFYHOST, 2);
    setLong(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count()));
    setLong(e, CURLOPT_LOW_SPEED_LIMIT, 1);
    setLong(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.idleTimeout.count()));
    setLong(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.totalTimeout.count()));
    if (bufferSize > 0) setLong(e, CURLOPT_BUFFERSIZE, bufferSize);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, writeCallback);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &context);

    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto addHeader = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) throw std::bad_alloc();
        (void)headers.release();
        headers.reset(grown);
    };
    for (const auto& header : request.headers) addHeader(header.name + ": " + header.value);
    addHeader("Expect:");  // no 100-continue pause before a body
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

    if (request.method == "GET") {
        setLong(e, CURLOPT_HTTPGET, 1);
    } else if (request.method == "HEAD") {
        setLong(e, CURLOPT_NOBODY, 1);
    } else {
        if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.method == "POST" || !request.body.empty()) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
        }
    }

    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) throw std::bad_alloc();
    bool cancelled = false;
    {
        std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
        int running = 1;
        while (running > 0) {
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
            if (stop.stop_requested()) {
                cancelled = true;
                break;
            }
            if (running == 0) break;
            if (curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) break;
        }
    }

    Outcome outcome;
    if (cancelled) {
        outcome.code = CURLE_ABORTED_BY_CALLBACK;
    } else {
        outcome.code = CURLE_FAILED_INIT;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == e) outcome.code = message->data.result;
        }
    }
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &outcome.status);
    curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &outcome.contentLength);
    curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &outcome.osErrno);
    outcome.detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(outcome.code);
    curl_multi_remove_handle(multi.get(), e);

    if (context.failure) std::rethrow_exception(context.failure);
    return outcome;
}

[[noreturn]] void throwTransportError(const Outcome& outcome, const URL& url) {
    if (outcome.code == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
    throw URLError(urlErrorCodeFor(outcome.code, outcome.osErrno), url.absoluteString(),
                   static_cast<int>(outcome.code), outcome.detail);
}

bool isSuccess(long status) { return status >= 200 && status <= 299; }

// Streams a download into its temporary file, or keeps the first bytes of
// an error body, and reports throttled progress.
class FileSink : public BodySink {
public:
    FileSink(int fd, const fs::path& destination, const DownloadOptions& options)
        : fd_(fd), destination_(destination), options_(options) {
        if (options.digest) digest_.emplace(*options.digest);
    }

    bool write(const char* bytes, std::size_t count, CURL* easy) override {
        if (!started_) {
            started_ = true;
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            success_ = isSuccess(status);
            curl_off_t length = -1;
            curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (length > 0) expected_ = static_cast<std::int64_t>(length);
        }
        if (!success_) {
            const std::size_t room = HTTPStatusError::rawBodyLimit - errorBody.size();
            errorBody.append(bytes, std::min(room, count));
            if (count >= room) {
                errorBodyComplete = true;  // enough to summarise; the rest is not wanted
                return false;
            }
            return true;
        }
        for (std::size_t done = 0; done < count;) {
            const ssize_t n = ::write(fd_, bytes + done, count - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw FileError(std::error_code(errno, std::generic_category()), destination_);
            }
            done += static_cast<std::size_t>(n);
        }
        if (digest_) digest_->update(bytes, count);
        written_ += static_cast<std::int64_t>(count);
        const auto now = Clock::now();
        if (!lastReport_ || now - *lastReport_ > std::chrono::milliseconds(250)) {
            lastReport_ = now;
            if (options_.progress) options_.progress(written_, expected_);
        }
        return true;
    }

    std::string finishDigest() { return digest_ ? digest_->finishHex() : std::string(); }

    std::string errorBody;
    bool errorBodyComplete = false;

private:
    int fd_;
    const fs::path& destination_;
    const DownloadOptions& options_;
    std::optional<Digest> digest_;
    bool started_ = false;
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
        // Keep the name well inside NAME_MAX, cut on a character border.
        const std::string name = text::prefixCharacters(destination.filename().string(), 64);
        std::string pattern = (destination.parent_path() / ("." + name + ".download-XXXXXX")).string();
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);  // O_EXCL and mode 0600
        if (fd_ < 0) throw FileError(std::error_code(errno, std::generic_category()), destination);
        path_ = pattern;
    }
    ~TemporaryFile() {
        closeDescriptor();
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    const fs::path& path() const { return path_; }
    /// Closes the descriptor; a failure here can mean lost data (NFS, quotas).
    void close(const fs::path& destination) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) {
            throw FileError(std::error_code(errno, std::generic_category()), destination);
        }
    }
    void release() { path_.clear(); }

private:
    void closeDescriptor() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    fs::path path_;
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

Request request(const URL& url, std::string_view method, const std::optional<std::string>& bearer,
                const std::optional<json::Value>& json) {
    if (method.empty() || !std::all_of(method.begin(), method.end(), isTokenCharacter)) {
        throw LauncherError("El método HTTP no es válido.");
    }
    Request result{url, std::string(method), {}, {}, requestInterval, std::nullopt};
    if (json) result.body = json::compact(*json);  // throws before anything is sent
    result.headers.push_back({"User-Agent", userAgent()});
    if (bearer) {
        if (!isSafeHeaderValue(*bearer)) throw LauncherError("El token de acceso contiene caracteres no válidos.");
        result.headers.push_back({"Authorization", "Bearer " + *bearer});
    }
    if (json) result.headers.push_back({"Content-Type", "application/json"});
    return result;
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

Response send(const Request& request, const Session& session, std::stop_token stop) {
    if (stop.stop_requested()) throw CancellationError();
    MemorySink sink(request.maximumBodySize);
    const Outcome outcome = perform(request, session, stop, sink, 0);
    if (sink.exceeded) {
        throw LauncherError("La respuesta de " + request.url.absoluteString() + " es demasiado grande (más de " +
                            text::fromInteger(*request.maximumBodySize) + " bytes).");
    }
    if (outcome.code != CURLE_OK) throwTransportError(outcome, request.url);
    return Response{std::move(sink.body), static_cast<int>(outcome.status)};
}

std::string data(const Request& request, const Session& session, std::stop_token stop) {
    Response response = send(request, session, stop);
    if (!isSuccess(response.statusCode)) {
        std::string summary = summarize(response.body);
        throw HTTPStatusError(response.statusCode, request.url, std::move(summary), std::move(response.body));
    }
    return std::move(response.body);
}

std::string string(const URL& url, std::chrono::milliseconds timeout, std::stop_token stop) {
    return text::sanitizeUTF8(data(request(url, "GET"), session(timeout), stop));
}

DownloadResult download(const URL& source, const fs::path& destination, const DownloadOptions& options) {
    if (options.stop.stop_requested()) throw CancellationError();
    const fs::path parent = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) throw FileError(error, parent);

    const Request get = request(source, "GET", options.bearer);
    const Session limits = Session{options.timeout, options.resourceTimeout};
    TemporaryFile temporary(parent / destination.filename());
    FileSink sink(temporary.fd(), destination, options);
    // Larger reads than curl's 16 KiB default halve the system calls of a
    // multi-GB transfer.
    const Outcome outcome = perform(get, limits, options.stop, sink, 512 * 1024);
    temporary.close(destination);

    const bool success = isSuccess(outcome.status);
    const std::int64_t expected = outcome.contentLength > 0 ? static_cast<std::int64_t>(outcome.contentLength) : -1;
    if (outcome.code != CURLE_OK) {
        const bool errorBodyCut = outcome.code == CURLE_WRITE_ERROR && sink.errorBodyComplete;
        if (outcome.code == CURLE_PARTIAL_FILE && success && expected > 0) {
            throw LauncherError(incompleteMessage(FileHash::size(temporary.path()).value_or(-1), expected));
        }
        if (!errorBodyCut) throwTransportError(outcome, source);
    }
    if (!success) {
        std::string summary = summarize(sink.errorBody);
        throw HTTPStatusError(static_cast<int>(outcome.status), source, std::move(summary), std::move(sink.errorBody));
    }
    const std::int64_t actual = FileHash::size(temporary.path()).value_or(-1);
    if (expected > 0 && expected != actual) throw LauncherError(incompleteMessage(actual, expected));

    struct stat status {};
    if (::lstat(destination.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        fs::remove_all(destination, error);  // a failure shows in the rename below
    }
    moveReplacing(temporary.path(), destination);
    temporary.release();
    if (options.progress) options.progress(actual, expected > 0 ? std::optional<std::int64_t>(expected) : std::nullopt);
    return DownloadResult{actual, sink.finishDigest()};
}

std::string summarize(std::string_view body) {
    constexpr std::size_t limit = 800;
    std::string collapsed = text::collapseWhiteSpace(text::sanitizeUTF8(body));
    if (text::characterCount(collapsed) <= limit) return collapsed;
    return text::prefixCharacters(collapsed, limit) + "…";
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
