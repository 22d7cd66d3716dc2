// The input rules of the dialogs: port and branch numbers, and the three codes.

#include <gtest/gtest.h>

#include "Views/Dialogs/DialogRules.hpp"

namespace orvenkast {
namespace {

// Runs tables of typed text through the functions of dialogRules and compares each result with the
// one expected. port and branch turn text into a number, branchChangeCode and pcInstallationCode
// return the cleaned text, and isRemoteSupportCode answers yes or no; an empty optional stands for
// refused input. The rows use EXPECT_EQ and print their name, so a failing row is identified and
// the rows after it still run. The tests share no state and can run in any order.
TEST(DialogRules, PortsAreDecimalWithoutBlanksWithinOneTo65535) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::int32_t> expected;
    };
    const Case cases[] = {
        {"plain", "5432", 5432},
        {"leading plus", "+5432", 5432},
        {"lowest", "1", 1},
        {"highest", "65535", 65535},
        {"leading blank", " 5432", std::nullopt},
        {"trailing blank", "5432 ", std::nullopt},
        {"zero", "0", std::nullopt},
        {"above the range", "65536", std::nullopt},
        {"negative", "-5432", std::nullopt},
        {"digits then a letter", "5432a", std::nullopt},
        {"past 64 bits", "99999999999999999999", std::nullopt},
        {"empty", "", std::nullopt},
        {"sign alone", "+", std::nullopt},
        {"Arabic-Indic digits", "\u0665\u0664\u0663\u0662", std::nullopt},
        {"full-width digits", "\uFF15\uFF14\uFF13\uFF12", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dialogRules::port(c.text), c.expected) << c.name;
    }
}

TEST(DialogRules, BranchesAreDecimalAboveZero) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::int64_t> expected;
    };
    // The row 9000000000 does not fit in 32 bits, so the branch number has to be parsed and
    // returned as a 64-bit value, unlike the port. Zero is refused although it is a valid decimal.
    const Case cases[] = {
        {"one", "1", 1},
        {"leading plus", "+7", 7},
        {"large", "9000000000", 9000000000},
        {"zero", "0", std::nullopt},
        {"negative", "-1", std::nullopt},
        {"empty", "", std::nullopt},
        {"blank inside", "1 2", std::nullopt},
        {"tab before", "\t3", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dialogRules::branch(c.text), c.expected) << c.name;
    }
}

// Filtering comes before counting: "a1b2c3d4" is first reduced to "1234" and then has the four
// digits needed. Five digits are refused, not cut down to four.
TEST(DialogRules, TheBranchChangeCodeKeepsOnlyTheTenASCIIDigitsAndNeedsFour) {
    struct Case {
        const char* name;
        std::string typed;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"four digits", "1234", "1234"},
        {"a blank inside", "12 34", "1234"},
        {"a dash inside", "12-34", "1234"},
        {"blanks around", "  1234  ", "1234"},
        {"letters among them", "a1b2c3d4", "1234"},
        {"three digits", "123", std::nullopt},
        {"five digits", "12345", std::nullopt},
        {"letters only", "abcd", std::nullopt},
        {"full-width digits", "\uFF11\uFF12\uFF13\uFF14", std::nullopt},
        {"a digit with a combining accent counts as its digit", "1\u0301234", "1234"},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dialogRules::branchChangeCode(c.typed), c.expected) << c.name;
    }
}

// Nothing is filtered here, unlike in the branch change code. "1234 678" has eight characters but
// seven digits, and " 12345678" has eight digits but nine characters; both are refused.
TEST(DialogRules, TheRemoteSupportCodeIsExactlyEightASCIIDigitsAsTyped) {
    struct Case {
        const char* name;
        std::string typed;
        bool accepted;
    };
    const Case cases[] = {
        {"eight digits", "12345678", true},
        {"seven digits", "1234567", false},
        {"nine digits", "123456789", false},
        {"a blank among them", "1234 678", false},
        {"a leading blank", " 12345678", false},
        {"a trailing blank", "12345678 ", false},
        {"a dash", "1234-678", false},
        {"full-width digits", "\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16\uFF17\uFF18", false},
        {"a superscript digit", "1234567\u00B2", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dialogRules::isRemoteSupportCode(c.typed), c.accepted) << c.name;
    }
}

// What is counted differs from what is sent. "  1234 5678  " counts eight digits, loses its outer
// blanks and is sent as "1234 5678", with the inner blank kept.
TEST(DialogRules, ThePcCodeCountsEightASCIILettersOrDigitsAndIsSentTrimmedAsTyped) {
    struct Case {
        const char* name;
        std::string typed;
        std::optional<std::string> sent;
    };
    const Case cases[] = {
        {"digits with a dash", "1234-5678", "1234-5678"},
        {"a blank inside, blanks around", "  1234 5678  ", "1234 5678"},
        {"line breaks and tabs around", "\n\t1234-5678\r\n", "1234-5678"},
        {"letters, case kept", "ABcd-EFgh", "ABcd-EFgh"},
        {"seven digits", "1234-567", std::nullopt},
        {"nine digits", "12345-6789", std::nullopt},
        {"an accented letter counts nothing", "1234567\u00E9", std::nullopt},
        {"a decomposed accented letter counts nothing", "1234567e\u0301", std::nullopt},
        {"a full-width digit counts nothing", "1234567\uFF18", std::nullopt},
        {"only blanks", "   ", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dialogRules::pcInstallationCode(c.typed), c.sent) << c.name;
    }
    // The letters a, b, c and d count, while the dash, the blank and the accented letter do not,
    // which gives 4.
    EXPECT_EQ(dialogRules::pcCodeSignificantCount("a-b c\u00E9d"), 4u);
}

// This check is weaker than the code rule: " 1 " passes here, although a single digit is far from
// the eight that pcInstallationCode needs. The no-break space and the ideographic space count as
// blanks too.
TEST(DialogRules, UsarCodigoNeedsMoreThanBlanksAndTabsButALineBreakCounts) {
    EXPECT_FALSE(dialogRules::hasPcCodeInput(""));
    EXPECT_FALSE(dialogRules::hasPcCodeInput(" \t\u00A0\u3000"));
    EXPECT_TRUE(dialogRules::hasPcCodeInput("\n"));
    EXPECT_TRUE(dialogRules::hasPcCodeInput(" 1 "));
}

}  // namespace
}  // namespace orvenkast
