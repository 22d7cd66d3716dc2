/*
 * Checks the UTF-8 text helpers with tables and single examples, spelling out bytes where a source
 * character would hide what is meant. Lengths and limits count code points, not bytes, and
 * ill-formed input comes out as U+FFFD. Each test builds its own data, so none depends on another
 * having run.
 */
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
    // E2 82 begins a valid sequence, so the pair gives one U+FFFD. A0 may not follow ED, nor 90
    // follow F4, so there each byte is replaced on its own: ED A0 80 gives three.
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
        // Text is valid exactly when sanitising leaves it unchanged, so the expected column serves
        // both checks.
        EXPECT_EQ(text::isValidUTF8(c.input), c.input == c.expected) << c.name;
    }
}

TEST(Text, TrimAndCollapseUseUnicodeWhiteSpace) {
    EXPECT_EQ(text::trim("\xE3\x80\x80\t hola mundo \xC2\xA0\n"), "hola mundo");
    EXPECT_EQ(text::trim(" \n\t "), "");
    // E2 80 A8 is U+2028. It and the blank after it form one run and give one space, while the run
    // at the end vanishes.
    EXPECT_EQ(text::collapseWhiteSpace("a\t\t\nb\xE2\x80\xA8 c  "), "a b c");
    EXPECT_EQ(text::collapseWhiteSpace(" \t\n"), "");
    // U+200B (zero width space) is not White_Space.
    EXPECT_EQ(text::trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
}

TEST(Text, PrefixCountsCodePointsAndNeverSplitsASequence) {
    std::string enes;
    for (int i = 0; i < 5000; ++i) enes += "ñ";
    const std::string cut = text::prefixCharacters(enes, 4000);
    // "ñ" takes two bytes, so 4000 characters are 8000 bytes.
    EXPECT_EQ(cut.size(), 8000u);
    EXPECT_TRUE(text::isValidUTF8(cut));
    EXPECT_EQ(text::characterCount(cut), 4000u);
    EXPECT_EQ(text::prefixCharacters("abc", 10), "abc");
    // The literal is split because "\xFFb" would be read as one longer hex escape. The byte FF
    // counts as one character and is replaced in the result.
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

TEST(Text, QuotedForMessageMasksControlsKeepsTabsAndCuts) {
    const std::string fffd = "\xEF\xBF\xBD";
    std::string long301;
    for (int i = 0; i < 301; ++i) long301 += "é";
    struct Case {
        const char* name;
        std::string serverText;
        std::size_t limit;
        std::string expected;
    };
    // The first masked text is given its length, 10, because a plain literal would end at its NUL.
    // C2 9B is a single code point, U+009B, so it gives one U+FFFD and not two.
    const Case cases[] = {
        {"plain text unchanged", "Código inválido.", 300, "Código inválido."},
        {"tab stays", "a\tb", 300, "a\tb"},
        {"NUL, ESC, BEL and line feed masked", std::string("a\0b\x1B[1m\x07\nc", 10), 300,
         "a" + fffd + "b" + fffd + "[1m" + fffd + fffd + "c"},
        {"DEL and a C1 control masked", "x\x7F" "y\xC2\x9B" "z", 300, "x" + fffd + "y" + fffd + "z"},
        {"NBSP is no control", "a\xC2\xA0" "b", 300, "a\xC2\xA0" "b"},
        {"ill-formed bytes become U+FFFD", "ok\xC3", 300, "ok" + fffd},
        {"cut at the limit with an ellipsis", long301, 300, long301.substr(0, 600) + "…"},
        {"exactly the limit stays whole", long301.substr(0, 600), 300, long301.substr(0, 600)},
        {"a limit of its own", "abcdef", 3, "abc…"},
        {"empty", "", 300, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::quotedForMessage(c.serverText, c.limit), c.expected) << c.name;
    }
    EXPECT_EQ(text::quotedForMessage(long301), long301.substr(0, 600) + "…") << "300 by default";
}
