/*
 * Has python3 sign a fixed header and payload with HMAC-SHA512 under two forms of the secret, and
 * returns the two lines it prints.
 */
#include "Support/LegacyTokenCheck.hpp"

#include <stdexcept>

#include "Process/ProcessRunner.hpp"
#include "Foundation/Text.hpp"

namespace orvenkast::test {
namespace {

// The JSON is written as byte literals because the signature covers its exact bytes: one added
// space would give another token.
constexpr const char* kScript = R"(import base64, hashlib, hmac, sys
secret = sys.stdin.buffer.read()
def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")
signing_input = b64url(b'{"alg":"HS512"}') + "." + b64url(b'{"jti":"orvenkast-launcher"}')
key = base64.b64encode(secret)
signature = hmac.new(key, signing_input.encode("ascii"), hashlib.sha512).digest()
raw = hmac.new(secret, signing_input.encode("ascii"), hashlib.sha512).digest()
sys.stdout.write(signing_input + "." + b64url(signature) + "\n" + b64url(raw) + "\n")
)";

}  // namespace

PythonLegacyToken pythonLegacyToken(std::string_view secret) {
    ProcessOptions options;
    options.operation = "python3 hmac";
    options.input = std::string(secret);
    options.timeout = std::chrono::seconds(30);
    options.writeLogLines = false;
    const ProcessResult result = ProcessRunner::runBlocking("/usr/bin/python3", {"-c", kScript}, options);
    auto output = text::split(result.standardOutput, "\n");
    // The final newline leaves an empty last piece: "token\nraw\n" splits into three, and dropping
    // that one leaves the two expected.
    if (!output.empty() && output.back().empty()) output.pop_back();
    // A failed start of the script and an unexpected line count end in the same exception, so the
    // indexes below exist.
    if (result.exitCode != 0 || output.size() != 2) {
        throw std::runtime_error("python3 could not compute the legacy token: " + result.standardError);
    }
    return {output[0], output[1]};
}

}  // namespace orvenkast::test
