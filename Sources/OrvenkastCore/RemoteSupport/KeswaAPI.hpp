#pragma once
// The client of the maker's server portal. Every portal request of the
// system goes through `postJSON`, which posts one JSON object, or `get`;
// both hand back the raw answer without judging its status: each caller
// decides what an answer means. Callers of `postJSON`: the branch-change
// request (no bearer, 20 s), the remote-support enrolment (no bearer, 30 s)
// and the agent's heartbeat and command results (the device token, 30 s);
// of `get`: the agent's next-command request (the device token, 30 s).
//
// Safety: the agent's requests carry the device token and the others carry
// codes in their bodies, so no request may leave the portal's API: `url`
// refuses any result outside the base's scheme, host, port and path, and a
// redirect of any request, with or without a bearer, is followed only while
// its target stays below the base (otherwise its 3xx is the answer). Ids
// that come from the portal (device id, command id) must be put into paths
// as one percent-encoded segment (`percentEncode`, Foundation/URL.hpp). The
// bearer is never logged.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "Foundation/JSON.hpp"
#include "Foundation/URL.hpp"
#include "Net/HTTP.hpp"

namespace orvenkast {

class KeswaAPI {
public:
    struct Options {
        /// The portal's API base, ending in "/" ("https://<portal>/api/");
        /// AppConfig's by default.
        std::optional<URL> baseURL;
    };

    /// Members of a request body; an absent value is sent as JSON null.
    using Body = std::map<std::string, std::optional<json::Value>>;

    struct Answer {
        std::string body;
        int statusCode = 0;  ///< 0 when the answer was not HTTP
    };

    /// Answers longer than this are refused (the portal's are a few hundred bytes).
    static constexpr std::size_t maximumAnswerSize = 1024 * 1024;

    KeswaAPI();
    explicit KeswaAPI(Options options);

    const URL& baseURL() const { return base_; }

    /// `relative` resolved against the base as a URL reference (RFC 3986):
    /// "remote-support/enroll" lands right under the base. Throws
    /// LauncherError "La dirección del portal no es válida: <relative>" when
    /// the text does not resolve, or when the result has another scheme,
    /// host or port than the base, carries a user name, leaves the base's
    /// path, or holds a dot segment (also encoded), a backslash, or an
    /// encoded "/" or "\\" (%2F, %5C in either case) that a server could
    /// decode into a step out of the API. The refused text is quoted as
    /// server text (`text::quotedForMessage`). Pure.
    URL url(std::string_view relative) const;

    /// The session of a call: `timeout` per request (an idle limit), the
    /// whole request at most max(60 s, timeout).
    static HTTP::Session session(std::chrono::seconds timeout);

    /// POSTs `body` as one compact JSON object (invalid UTF-8 in a text
    /// becomes U+FFFD) to `url(path)` with the User-Agent of this program,
    /// "Authorization: Bearer <bearer>" whenever a bearer is given (also an
    /// empty one) and "Content-Type: application/json". Sent once: no cache,
    /// no retry, any status returned as it came. A redirect is followed only
    /// while its target stays below the base; otherwise its 3xx comes back
    /// as the answer. Blocks until the whole
    /// answer is in; any thread. Throws LauncherError from `url`, URLError
    /// for a transport failure (classify with HTTP::isConnectivityError),
    /// CancellationError when `stop` was requested before sending, and
    /// LauncherError "La respuesta de <url> es demasiado grande (más de <n>
    /// bytes)." for an answer over `maximumAnswerSize`, or an error status's
    /// over 64 KiB.
    Answer postJSON(std::string_view path, const Body& body, const std::optional<std::string>& bearer,
                    std::chrono::seconds timeout, std::stop_token stop = {}) const;

    /// GETs `url(path)` with the same User-Agent, bearer rule, time limits,
    /// redirect rule and answer limit as `postJSON`, no body. Sent once; any status
    /// returned as it came. Blocks; any thread. Throws as `postJSON`.
    Answer get(std::string_view path, const std::optional<std::string>& bearer, std::chrono::seconds timeout,
               std::stop_token stop = {}) const;

private:
    URL base_;
};

}  // namespace orvenkast
