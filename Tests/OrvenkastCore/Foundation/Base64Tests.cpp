/*
 * Checks Base64 in three parts: encoding and decoding fixed vectors, the inputs that decode must
 * refuse, and the URL form without padding. decode reports a refusal as an empty optional, so an
 * accepted empty input is a value that holds no bytes.
 */
#include "Foundation/Base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base64 = orvenkast::base64;

namespace {
// Copies the characters one for one, without a terminating NUL.
base64::Bytes bytesOf(std::string_view text) { return base64::Bytes(text.begin(), text.end()); }
}  // namespace

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    // RFC 4648, section 10, plus the two characters beyond the letters and digits.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},           {"f", "Zg=="},          {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
    };
    // The last vector reaches both special characters: the bits of fb ff split into 62, 63 and 60,
    // which give "+", "/" and "8", and one "=" fills the group.
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64::encode(bytesOf(plain)), encoded) << plain;
        const auto decoded = base64::decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded;
        EXPECT_EQ(*decoded, bytesOf(plain)) << encoded;
    }
}

TEST(Base64, ReadsStrictly) {
    struct Case {
        const char* what;
        std::string input;
        bool accepted;
    };
    // Whitespace is dropped at the two ends and refused inside. What is left must consist of
    // groups of four, with one or two "=" at the very end. The NUL case passes its length of 9,
    // since the literal would otherwise end after the first group.
    const std::vector<Case> cases = {
        {"blanks and line breaks at both ends", " \t\r\nZm9vYg==\n", true},
        {"missing padding", "Zg", false},
        {"one padding character short", "Zg=", false},
        {"blank inside", "Zm9v YmFy", false},
        {"line break inside", "Zm9v\nYmFy", false},
        {"padding inside", "Zg==Zg==", false},
        {"padding before a character", "Zm9=v", false},
        {"padding then a character in the last group", "Zg=a", false},
        {"three padding characters", "Z===", false},
        {"only padding", "====", false},
        {"URL-safe alphabet", "-_8=", false},
        {"non-ASCII", "Zm9v\xC3\xA9===", false},
        {"NUL inside", std::string("Zm9v\0Zm9v", 9), false},
        {"empty", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64::decode(c.input).has_value(), c.accepted) << c.what;
    }
}

TEST(Base64, EncodesTheURLSafeFormWithoutPadding) {
    struct Case {
        const char* what;
        std::string plain;
        std::string encoded;
    };
    // The input length modulo 3 decides what is dropped: 1 left over drops two "=", 2 drops one, 0
    // none. The header has 15 bytes and gives 20 characters; the payload has 28 and gives 38
    // instead of 40.
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"two padding characters dropped", "f", "Zg"},
        {"one padding character dropped", "fo", "Zm8"},
        {"no padding to drop", "foo", "Zm9v"},
        {"62 and 63 become - and _", "\xfb\xff", "-_8"},
        {"a JSON header", R"({"alg":"HS512"})", "eyJhbGciOiJIUzUxMiJ9"},
        {"a JSON payload", R"({"jti":"orvenkast-launcher"})", "eyJqdGkiOiJvcnZlbmthc3QtbGF1bmNoZXIifQ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64::encodeURL(bytesOf(c.plain)), c.encoded) << c.what;
    }
}
