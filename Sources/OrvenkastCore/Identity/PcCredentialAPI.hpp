#pragma once
// The two requests of the PC credential protocol with an ERP server: the
// enrolment, which registers this PC's public key for an implementation and
// branch (an installation code may approve it at once), and the token
// request, which proves possession of the private key with a signed,
// time-stamped challenge. Each answer becomes an outcome value; what an
// outcome means for the user is the PC credential service's to decide.
//
// Threads: any, several at once; nothing is shared between calls. The
// requests BLOCK until the answer is in (at most about 60 s), so never on the
// Qt main thread. Nothing is retried and nothing is logged: the legacy
// bearer travels only in the Authorization header.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "Foundation/JSON.hpp"
#include "Foundation/URL.hpp"
#include "Identity/PcIdentity.hpp"

namespace orvenkast {

/// The server's account of an enrolment.
struct PcEnrollment {
    std::string state;  ///< "APPROVED", "PENDING", …
    std::optional<std::string> kind;
    std::optional<std::string> fingerprint;
    bool changePending = false;
    friend bool operator==(const PcEnrollment&, const PcEnrollment&) = default;
};

/// HTTP 200 with a text "state".
struct PcEnrolled {
    PcEnrollment enrollment;
    friend bool operator==(const PcEnrolled&, const PcEnrolled&) = default;
};
/// HTTP 400: the text to show, the server's own quoted as server text
/// (`text::quotedForMessage`: control characters as U+FFFD, at most 300
/// characters and "…").
struct PcEnrollRejected {
    std::string message;
    friend bool operator==(const PcEnrollRejected&, const PcEnrollRejected&) = default;
};
/// Any other answer: its HTTP status (0 when not HTTP; 200 when a 200 answer
/// lacked what it must hold).
struct PcRequestFailed {
    int status = 0;
    friend bool operator==(const PcRequestFailed&, const PcRequestFailed&) = default;
};
/// HTTP 429.
struct PcRateLimited {
    friend bool operator==(const PcRateLimited&, const PcRateLimited&) = default;
};
/// HTTP 200 with a non-empty "token" free of CR, LF and NUL (it must be
/// able to travel as a bearer) and a numeric "expiresAt".
struct PcToken {
    std::string token;
    /// Whole milliseconds since 1970 as the server gave them. Compare in
    /// milliseconds: a far-future value need not fit a nanosecond clock.
    std::chrono::sys_time<std::chrono::milliseconds> expiresAt;
    friend bool operator==(const PcToken&, const PcToken&) = default;
};
/// HTTP 403 or 404: the refusal code.
struct PcRefused {
    std::string code;
    friend bool operator==(const PcRefused&, const PcRefused&) = default;
};

using PcEnrollOutcome = std::variant<PcEnrolled, PcEnrollRejected, PcRequestFailed, PcRateLimited>;
using PcTokenOutcome = std::variant<PcToken, PcRefused, PcRequestFailed, PcRateLimited>;

namespace PcCredentialAPI {

/// "El servidor rechazó el registro de la PC.", for a 400 without an "error" text.
inline constexpr std::string_view defaultRejection = "El servidor rechazó el registro de la PC.";

/// Answers longer than this are refused, as the portal's are (the ERP
/// server's are a few hundred bytes).
inline constexpr std::size_t maximumAnswerSize = 1024 * 1024;

struct EnrollmentRequest {
    URL base;                    ///< the ERP server's base URL (ErpAddress)
    std::string implementation;  ///< the name as given; one URL path segment
    std::int64_t branch = 0;
    std::string pcName;          ///< the computer's name
    std::string appVersion;      ///< the launcher's version
    std::optional<std::string> code;          ///< installation code; sent only when not empty
    std::optional<std::string> legacyBearer;  ///< "Authorization: Bearer …" when given, even empty
};

struct TokenRequest {
    URL base;
    std::string implementation;
    std::int64_t branch = 0;
    std::optional<std::string> legacyBearer;
    std::chrono::system_clock::time_point now;  ///< the timestamp is its whole milliseconds, rounded down
};

/// POST <base>/erp/pc/enroll/<implementation>. A redirect is followed only
/// below `base` (otherwise its status is the answer: failed). The answer is
/// read with the JSON reader's depth limit (json::parse); anything but an
/// object counts as an empty one. Throws URLError for transport failures
/// (HTTP::isConnectivityError classifies them; a non-HTTP answer is
/// badServerResponse), LauncherError "La respuesta de <url> es demasiado
/// grande (más de <n> bytes)." for an answer over `maximumAnswerSize` (an
/// error status's over 64 KiB),
/// the serialiser's error for a body that cannot be serialised (nothing is
/// sent), and CancellationError when `stop` was requested before the start.
PcEnrollOutcome enroll(const EnrollmentRequest& request, const PcIdentity& identity, std::stop_token stop = {});

/// POST <base>/erp/pc/token/<implementation> with a new lower-case UUID as
/// nonce and the signed challenge. Throws as `enroll`, and LauncherError
/// when signing fails (nothing is sent).
PcTokenOutcome requestToken(const TokenRequest& request, const PcIdentity& identity, std::stop_token stop = {});

/// {pcId, pcName, branchId (integer), appVersion, publicKey, code (only when
/// given and not empty)}.
json::Value enrollBody(const PcIdentity& identity, std::int64_t branch, std::string_view pcName,
                       std::string_view appVersion, const std::optional<std::string>& code);

/// {pcId, branchId, timestamp (integers), nonce, signature}, the signature
/// over PcKeys::challenge of the same values. Throws LauncherError when
/// signing fails.
json::Value tokenBody(const PcIdentity& identity, std::string_view implementation, std::int64_t branch,
                      std::int64_t timestamp, std::string_view nonce);

}  // namespace PcCredentialAPI
}  // namespace orvenkast
