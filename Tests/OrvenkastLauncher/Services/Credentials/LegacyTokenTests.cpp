/*
 * Checks the signed legacy token against a fixed vector and against the same token computed by
 * python. Header and payload stay constant, so the secret affects the third part alone. The second
 * test ties the token sent by SnapshotService to the secret built into AppConfig.
 */
#include "Services/Credentials/LegacyToken.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Config/AppConfig.hpp"
#include "Foundation/Text.hpp"
#include "Services/Databases/SnapshotService.hpp"
#include "Support/LegacyTokenCheck.hpp"

using namespace orvenkast;

namespace {

constexpr const char* kFixedHeader = "eyJhbGciOiJIUzUxMiJ9";
constexpr const char* kFixedPayload = "eyJqdGkiOiJvcnZlbmthc3QtbGF1bmNoZXIifQ";

}  // namespace

TEST(LegacyToken, MatchesPythonsHmacAndNothingElse) {
    struct Case {
        const char* what;
        std::string secret;
        /// The whole token, when known in advance; "" checks against python only.
        std::string expected;
        /// The start of the raw-secret signature, when known.
        std::string rawSignaturePrefix;
    };
    const std::vector<Case> cases = {
        {"the fixed vector", "TEST-ONLY-legacy-secret-0123456789-abcdefghijkl",
         "eyJhbGciOiJIUzUxMiJ9.eyJqdGkiOiJvcnZlbmthc3QtbGF1bmNoZXIifQ."
         "T1PFaLp7PWwZYLoyVtJrjmlfMe91z75vWzMXfKy55fIpsYUyuTbPju2ZyaXY1jgKXlYuimQPkUDe7McDshT5nA",
         "ABhEIIXzkC7sS1x7GRC_"},
        {"the build's own secret", std::string(AppConfig::legacyJWTSecret()), "", ""},
        {"another 47-character secret", "TEST-ONLY-legacy-secret-9876543210-lkjihgfedcba", "", ""},
    };
    // Collects the third part of each token; two secrets that gave the same one would leave fewer
    // entries than cases.
    std::set<std::string> signatures;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string token = legacyToken(c.secret);
        const auto python = test::pythonLegacyToken(c.secret);
        EXPECT_EQ(token, python.token);
        if (!c.expected.empty()) {
            EXPECT_EQ(token, c.expected);
        }
        EXPECT_EQ(legacyToken(c.secret), token) << "two calls give the same text";

        const auto parts = text::split(token, ".");
        ASSERT_EQ(parts.size(), 3u);
        EXPECT_EQ(parts[0], kFixedHeader);
        EXPECT_EQ(parts[1], kFixedPayload);
        // Unpadded Base64 of 64 bytes: 21 groups of three bytes give 84 characters and the last
        // byte gives two more.
        EXPECT_EQ(parts[2].size(), 86u);
        // None of the characters that would need escaping in a URL: no padding, and the URL-safe
        // alphabet.
        EXPECT_EQ(token.find_first_of("=+/"), std::string::npos);
        EXPECT_NE(parts[2], python.rawSecretSignature) << "keyed with the Base64 text, not the secret's bytes";
        if (!c.rawSignaturePrefix.empty()) {
            EXPECT_TRUE(text::startsWith(python.rawSecretSignature, c.rawSignaturePrefix));
        }
        signatures.insert(parts[2]);
    }
    EXPECT_EQ(signatures.size(), cases.size()) << "another secret changes the third part";
}

TEST(LegacyToken, SnapshotServiceSignsWithTheDeploymentsSecret) {
    EXPECT_EQ(AppConfig::legacyJWTSecret().size(), 47u);
    // Compared with the shared function first and then with python, so an error common to both C++
    // paths would still show.
    EXPECT_EQ(SnapshotService::legacyToken(), legacyToken(AppConfig::legacyJWTSecret()));
    EXPECT_EQ(SnapshotService::legacyToken(), test::pythonLegacyToken(AppConfig::legacyJWTSecret()).token);
}
