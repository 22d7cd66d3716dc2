/*
 * Checks how 64-bit integers become text with grouped digits, for rules given directly, rules
 * looked up by locale name and the rules of the process's own locale. The first two tests depend
 * on their tables alone, while the last one changes the environment, and that change stays in
 * place for whatever runs later in the process.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <limits>
#include <string>

#include "Services/Databases/GroupedNumberFormat.hpp"

namespace orvenkast {
namespace {

TEST(GroupedNumberFormat, GroupsFromTheRight) {
    struct Case {
        const char* name;
        GroupedNumberFormat format;
        std::int64_t value;
        const char* text;
    };
    const GroupedNumberFormat thousands(",", {3});
    // Sizes count from the right and the last one repeats: {3, 2} cuts 123456789 into 789, then
    // 56, 34 and 12. The smallest value has a magnitude one above the largest int64, so negating
    // it in that type would overflow.
    const Case cases[] = {
        {"thousands", thousands, 12345, "12,345"},
        {"zero", thousands, 0, "0"},
        {"one group", thousands, 999, "999"},
        {"the first separator", thousands, 1000, "1,000"},
        {"negative", thousands, -1234567, "-1,234,567"},
        {"the smallest", thousands, std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
        {"the largest", thousands, std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
        {"a last size that repeats", GroupedNumberFormat(",", {3, 2}), 123456789, "12,34,56,789"},
        {"a separator of several bytes", GroupedNumberFormat("\u202F", {3}), 1234567, "1\u202F234\u202F567"},
        {"no separator", GroupedNumberFormat("", {3}), 1234567, "1234567"},
        {"no sizes", GroupedNumberFormat(".", {}), 1234567, "1234567"},
        {"a size of 0", GroupedNumberFormat(".", {0}), 1234567, "1234567"},
        {"plain", GroupedNumberFormat::plain(), -1234567, "-1234567"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.format.format(c.value), c.text) << c.name;
}

TEST(GroupedNumberFormat, TheRulesOfNamedLocales) {
    struct Case {
        const char* locale;
        const char* text;
    };
    // A name without a codeset gives the same result as with one, and an unknown name falls back
    // to plain digits instead of failing.
    const Case cases[] = {
        {"es_MX.UTF-8", "12,345,678"},
        {"es_MX", "12,345,678"},
        {"de_DE.UTF-8", "12.345.678"},
        {"en_US.UTF-8", "12,345,678"},
        {"C", "12345678"},
        {"POSIX", "12345678"},
        {"xx_NOWHERE.UTF-8", "12345678"},
    };
    for (const auto& c : cases) EXPECT_EQ(GroupedNumberFormat::forLocaleName(c.locale).format(12345678), c.text) << c.locale;
}

// Linux takes LC_NUMERIC of the environment, LC_ALL first; Qt reads it once
// per process, so this test sets it before anything asks.
TEST(GroupedNumberFormat, TheCurrentLocaleComesFromTheEnvironment) {
    setenv("LC_ALL", "es_MX.UTF-8", 1);
    // Were this value to win over LC_ALL, the result would be "12345" without a separator.
    setenv("LC_NUMERIC", "C", 1);
    setenv("LANG", "C", 1);
    EXPECT_EQ(GroupedNumberFormat::current().format(12345), "12,345");
}

}  // namespace
}  // namespace orvenkast
