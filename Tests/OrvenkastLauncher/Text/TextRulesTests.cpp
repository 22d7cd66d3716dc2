/*
 * Runs tables of UTF-8 texts through the launcher's text functions: reading integers, trimming,
 * lower case, counting what a reader sees as one character, and NFC composition. Each row holds an
 * input, the expected result and a name that is printed when the row fails. The tests share no
 * state and can run in any order. Invisible, combining and invalid characters are mostly written
 * as byte escapes, so that an editor cannot silently change them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "Text/TextRules.hpp"

using namespace orvenkast;

// The whole text has to be one ASCII number: a stray blank, sign or letter yields no value, never
// the part that could be read.
TEST(TextRules, DecimalIntegerTable) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::int64_t> expected;
    };
    // The limits are not symmetric: 9223372036854775808 fits with a minus sign but not without
    // one, so reading the digits as a positive int64 and negating afterwards would fail the
    // smallest value. The last row gives its length because a plain literal would end at the NUL
    // and become the valid "4".
    const Case cases[] = {
        {"plain digits", "42", 42},
        {"leading zeros", "007", 7},
        {"plus sign", "+4", 4},
        {"minus sign", "-3", -3},
        {"minus zero", "-0", 0},
        {"largest int64", "9223372036854775807", INT64_MAX},
        {"smallest int64", "-9223372036854775808", INT64_MIN},
        {"2^63 overflows", "9223372036854775808", std::nullopt},
        {"below the smallest", "-9223372036854775809", std::nullopt},
        {"far too many digits", "123456789012345678901234567890", std::nullopt},
        {"empty", "", std::nullopt},
        {"lone plus", "+", std::nullopt},
        {"lone minus", "-", std::nullopt},
        {"two signs", "+-4", std::nullopt},
        {"leading blank", " 4", std::nullopt},
        {"trailing blank", "4 ", std::nullopt},
        {"trailing line feed", "4\n", std::nullopt},
        {"letters", "abc", std::nullopt},
        {"hex", "0x10", std::nullopt},
        {"decimal point", "4.0", std::nullopt},
        {"exponent", "1e3", std::nullopt},
        {"Arabic-Indic digits are not ASCII", "\xD9\xA4", std::nullopt},
        {"fullwidth digit", "\xEF\xBC\x94", std::nullopt},
        {"NUL after digits", std::string("4\0", 2), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(textRules::decimalInteger(c.text), c.expected) << c.name;
    }
}

// Each text goes through both functions, whose results differ just where a line break (LF, CR, VT,
// FF, NEL, LS or PS) stands at an end.
TEST(TextRules, TrimmingSets) {
    struct Case {
        const char* name;
        std::string text;
        std::string blanksAndTabs;
        std::string withLineBreaks;
    };
    // An invalid byte such as 0xFF comes back unchanged here, whereas the character functions and
    // NFC turn it into U+FFFD.
    const Case cases[] = {
        {"spaces and tabs", " \t ab c\t ", "ab c", "ab c"},
        {"no-break space and ideographic space are Zs", "\xC2\xA0" "x\xE3\x80\x80", "x", "x"},
        {"thin and narrow no-break spaces", "\xE2\x80\x89x\xE2\x80\xAF", "x", "x"},
        {"line feed stays for blanks", "x\n", "x\n", "x"},
        {"CR, VT, FF", "\r\v\fx", "\r\v\fx", "x"},
        {"NEL, LS, PS", "\xC2\x85x\xE2\x80\xA8\xE2\x80\xA9", "\xC2\x85x\xE2\x80\xA8\xE2\x80\xA9", "x"},
        {"zero-width space is not Zs", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
        {"only blanks", " \t ", "", ""},
        {"empty", "", "", ""},
        {"invalid byte is kept and stops the trim", " \xFF ", "\xFF", "\xFF"},
        {"NUL is not trimmed", std::string(" \0 ", 3), std::string("\0", 1), std::string("\0", 1)},
        {"inner blanks kept", "a  b", "a  b", "a  b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(textRules::trimBlanksAndTabs(c.text), c.blanksAndTabs) << c.name;
        EXPECT_EQ(textRules::trimWhiteSpaceAndLineBreaks(c.text), c.withLineBreaks) << c.name;
    }
}

// Ñ and Σ take two bytes in UTF-8, so lowering ASCII bytes one by one would leave them as they
// are.
TEST(TextRules, LowerCaseIsUnicode) {
    EXPECT_EQ(textRules::lowercased("ÑANDÚ"), "ñandú");
    EXPECT_EQ(textRules::lowercased("ACME-01"), "acme-01");
    EXPECT_EQ(textRules::lowercased("ΣΟΦΊΑ"), "σοφία");
    EXPECT_TRUE(textRules::equalIgnoringCase("Ñandú", "ÑANDÚ"));
    EXPECT_TRUE(textRules::equalIgnoringCase("APPTYPE", "apptype"));
    EXPECT_FALSE(textRules::equalIgnoringCase("apptype", "app type"));
}

TEST(TextRules, UserPerceivedCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
        std::string firstTwo;
    };
    // The family is three emoji tied by two joiners: five code points and 18 bytes, yet one
    // character. With "ab" it counts 3, and its first two are the family and "a". Literals are
    // split before a letter like "b" because a hex escape swallows any hex digits that follow it.
    const Case cases[] = {
        {"ASCII", "abc", 3, "ab"},
        {"precomposed letters", "ñé", 2, "ñé"},
        {"letter with two combining marks is one", "e\xCC\x81\xCC\xA3" "x", 2, "e\xCC\x81\xCC\xA3" "x"},
        {"family emoji sequence is one",
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7" "ab", 3,
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7" "a"},
        {"flag of two regional indicators is one", "\xF0\x9F\x87\xB2\xF0\x9F\x87\xBD" "ab", 3,
         "\xF0\x9F\x87\xB2\xF0\x9F\x87\xBD" "a"},
        {"CR LF is one", "\r\nx", 2, "\r\nx"},
        {"empty", "", 0, ""},
        {"invalid byte counts as U+FFFD", "a\xFF" "b", 3, "a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(textRules::userPerceivedCharacterCount(c.text), c.count) << c.name;
        EXPECT_EQ(textRules::prefixUserPerceivedCharacters(c.text, 2), c.firstTwo) << c.name;
    }
    // A limit beyond the end returns the whole text.
    EXPECT_EQ(textRules::prefixUserPerceivedCharacters("abc", 10), "abc");
}

TEST(TextRules, CanonicalComposition) {
    struct Case {
        const char* name;
        std::string a;
        std::string b;
        bool equal;
    };
    // Normalising sorts the marks by combining class, so the dot below comes before the acute
    // whichever was typed first. The "fi" ligature has only a compatibility mapping, which NFC
    // does not apply.
    const Case cases[] = {
        {"e and a combining acute accent is é", "Cafe\xCC\x81", "Caf\xC3\xA9", true},
        {"n and a combining tilde is ñ", "Mun\xCC\x83oz", "Mu\xC3\xB1oz", true},
        {"two marks in either order compose alike", "e\xCC\xA3\xCC\x81", "e\xCC\x81\xCC\xA3", true},
        {"letter case still counts", "caf\xC3\xA9", "Caf\xC3\xA9", false},
        {"a compatibility form is not canonical", "\xEF\xAC\x81", "fi", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(textRules::equalAfterNFC(c.a, c.b), c.equal) << c.name;
        // Comparing the normalised texts must agree with equalAfterNFC, so the two functions
        // cannot drift apart.
        EXPECT_EQ(textRules::normalizedNFC(c.a) == textRules::normalizedNFC(c.b), c.equal) << c.name;
    }
    EXPECT_EQ(textRules::normalizedNFC("Cafe\xCC\x81"), "Caf\xC3\xA9");
    EXPECT_EQ(textRules::normalizedNFC("a\xFF"), "a\xEF\xBF\xBD");
}
