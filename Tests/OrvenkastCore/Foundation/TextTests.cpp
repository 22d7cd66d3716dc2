#include <gtest/gtest.h>

#include "Foundation/Text.hpp"

using namespace orvenkast;

TEST(Text, InvalidBytesBecomeOneReplacementPerMaximalSubpart) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"valid text is unchanged", "año ñ €", "año ñ €"},
        {"lone continuation byte", "a\x80z", "a" + fffd + "z"},
        {"truncated three-byte sequence is one subpart", "a\xE2\x82z", "a" + fffd + "z"},
        {"overlong lead C0", "\xC0\xAF", fffd + fffd},
        {"surrogate encoding ED A0 80", "\xED\xA0\x80", fffd + fffd + fffd},
        {"four-byte lead past U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"truncated at the end", "ok\xF0\x9F\x98", "ok" + fffd},
        {"byte FF", "\xFF", fffd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::sanitizeUTF8(c.input), c.expected) << c.name;
        EXPECT_EQ(text::isValidUTF8(c.input), c.input == c.expected) << c.name;
    }
}

TEST(Text, TrimAndCollapseUseUnicodeWhiteSpace) {
    EXPECT_EQ(text::trim("\xE3\x80\x80\t hola mundo \xC2\xA0\n"), "hola mundo");
    EXPECT_EQ(text::trim(" \n\t "), "");
    EXPECT_EQ(text::collapseWhiteSpace("a\t\t\nb\xE2\x80\xA8 c  "), "a b c");
    EXPECT_EQ(text::collapseWhiteSpace(" \t\n"), "");
    // U+200B (zero width space) is not White_Space.
    EXPECT_EQ(text::trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
}

TEST(Text, PrefixCountsCodePointsAndNeverSplitsASequence) {
    std::string enes;
    for (int i = 0; i < 5000; ++i) enes += "ñ";
    const std::string cut = text::prefixCharacters(enes, 4000);
    EXPECT_EQ(cut.size(), 8000u);
    EXPECT_TRUE(text::isValidUTF8(cut));
    EXPECT_EQ(text::characterCount(cut), 4000u);
    EXPECT_EQ(text::prefixCharacters("abc", 10), "abc");
    EXPECT_EQ(text::prefixCharacters("a\xFF" "b", 2), "a\xEF\xBF\xBD");
}

TEST(Text, SplitJoinAndNumbers) {
    EXPECT_EQ(text::split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(text::join({"a", "b", "c"}, " "), "a b c");
    EXPECT_EQ(text::fromInteger(-42), "-42");
    EXPECT_EQ(text::toInteger<int>("25005"), 25005);
    EXPECT_FALSE(text::toInteger<int>(" 1").has_value());
    EXPECT_FALSE(text::toInteger<int>("1x").has_value());
    EXPECT_FALSE(text::toInteger<unsigned>("-1").has_value());
    EXPECT_EQ(text::asciiLowercased("ÁBC"), "Ábc");
}
