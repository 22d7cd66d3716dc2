#pragma once
// The legacy bearer token: one compact JSON Web Signature (HS512) that every
// installation sharing the deployment's secret sends alike. It is what the
// PC enrolment and token requests carry, and what a request carries when no
// PC token can be had.
//
// The token carries no time, expiry or audience: it never changes while the
// secret stays the same, and whoever holds it (or the secret) can call every
// server endpoint that accepts it. Only the server can narrow that; here it
// is kept out of logs, status lines and command lines.

#include <string>
#include <string_view>

namespace orvenkast {

/// "<header>.<payload>.<signature>": the base64url (no padding) encodings of
/// {"alg":"HS512"} and {"jti":"orvenkast-launcher"}, and of the HMAC-SHA-512
/// of "<header>.<payload>" keyed with the bytes of the secret's standard,
/// padded Base64 text (not the secret's own bytes). Computed afresh on every
/// call, microseconds; pure, any thread. Throws std::runtime_error only
/// when OpenSSL cannot compute an HMAC at all (out of memory).
std::string legacyToken(std::string_view secret);

}  // namespace orvenkast
