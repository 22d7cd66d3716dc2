#pragma once
// The legacy bearer token computed a second way, by Debian's python3 with its
// own hmac, hashlib and base64 modules, so that a test (and the ERP server
// stand-in, which accepts only this text) never checks our code against
// itself. The secret goes to python on standard input, never on its
// command line, and no log line names it.

#include <string>
#include <string_view>

namespace orvenkast::test {

struct PythonLegacyToken {
    /// The compact HS512 token keyed with the secret's padded standard Base64 text.
    std::string token;
    /// The base64url signature of the same input keyed with the secret's own
    /// bytes: what a verifier that skipped the Base64 step would expect.
    std::string rawSecretSignature;
};

/// Runs "/usr/bin/python3 -c <script>" with the secret on standard input.
/// Blocks (a python start, about 50 ms). Throws std::runtime_error when
/// python cannot run or answers anything but two lines.
PythonLegacyToken pythonLegacyToken(std::string_view secret);

}  // namespace orvenkast::test
