/*
 * Checks matchesPattern from both sides: one table pairs texts and patterns with the expected
 * answer, and one list holds malformed patterns that must throw. Both tests use EXPECT macros
 * inside a loop, so a failing row is reported by its name or pattern and the rest still run.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Support/TextPattern.hpp"

namespace orvenkast {
namespace {

TEST(TextPattern, MatchesWholeTextsOnly) {
    // The 4 opening the third group is a literal, and the fourth group must open with 8, 9, A or
    // B, so "C695" fails.
    const std::string upperUUID = "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}";
    // A raw string, so the backslashes reach the matcher as written.
    const std::string logPrefix = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z \[\d+\])";
    struct Case {
        const char* name;
        std::string text;
        std::string pattern;
        bool matches;
    };
    // In "aaab" against "a*ab", the star must settle for two of the three a's, leaving the third
    // for the literal a.
    const std::vector<Case> cases = {
        {"a version-4 UUID", "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0", upperUUID, true},
        {"lower-case hex is another set", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0", upperUUID, false},
        {"the version digit is a literal", "0F1E2D3C-4B5A-3978-8695-A4B3C2D1E0F0", upperUUID, false},
        {"the variant nibble is a set", "0F1E2D3C-4B5A-4978-C695-A4B3C2D1E0F0", upperUUID, false},
        {"one character more", "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0A", upperUUID, false},
        {"one character less", "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F", upperUUID, false},
        {"a log line's prefix", "2026-01-05T14:03:27.412Z [12345]", logPrefix, true},
        {"an escaped dot is no wildcard", "2026-01-05T14:03:27x412Z [12345]", logPrefix, false},
        {"+ needs one at least", "2026-01-05T14:03:27.412Z []", logPrefix, false},
        {"backtracking gives bytes back", "aaab", "a*ab", true},
        {"* takes none", "b", "a*b", true},
        {"? takes one at most", "aab", "a?b", false},
        {"a count range", "abbb", "ab{2,3}", true},
        {"past the count range", "abbbb", "ab{2,3}", false},
        {"a negated set", "x-y", "x[^a-z]y", true},
        {"a negated set refuses its members", "xqy", "x[^a-z]y", false},
        {"a dot takes any byte", "a\nb", "a.b", true},
        {"the empty pattern only matches the empty text", "", "", true},
        {"empty pattern, some text", "a", "", false},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(test::matchesPattern(row.text, row.pattern), row.matches) << row.name;
    }
}

TEST(TextPattern, RefusesFormsItDoesNotKnow) {
    // In "a|b" and "a\\" the first atom already consumes the whole text "a", yet the invalid
    // remainder must still throw rather than yield a result.
    for (const char* pattern : {"(ab)", "a|b", "^a$", "[a-", "[]", "a{2", "a{,2}", "a{3,2}", "*a", "[z-a]", "a\\"}) {
        EXPECT_THROW(test::matchesPattern("a", pattern), std::invalid_argument) << pattern;
    }
}

}  // namespace
}  // namespace orvenkast
