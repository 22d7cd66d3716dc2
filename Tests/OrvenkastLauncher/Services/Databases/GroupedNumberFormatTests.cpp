#include <gtest/gtest.h>
#include <stdlib.h>

#include <limits>
#include <optional>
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

// Linux reads LC_NUMERIC of the environment (LC_ALL first, then LANG).
TEST(GroupedNumberFormat, TheCurrentLocaleComesFromTheEnvironment) {
    struct Case {
        const char* lcAll;
        const char* lcNumeric;
        const char* lang;
        const char* text;
    };
    const Case cases[] = {
        {"es_MX.UTF-8", nullptr, nullptr, "12,345"},
        {nullptr, "es_MX.UTF-8", "C", "12,345"},
        {nullptr, nullptr, "es_MX.UTF-8", "12,345"},
        {"C", "es_MX.UTF-8", nullptr, "12345"},
        {nullptr, nullptr, "POSIX", "12345"},
        {nullptr, nullptr, "xx_NOWHERE.UTF-8", "12345"},
    };
    const auto saved = [](const char* name) -> std::optional<std::string> {
        const char* value = getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto lcAll = saved("LC_ALL"), lcNumeric = saved("LC_NUMERIC"), lang = saved("LANG");
    const auto set = [](const char* name, const char* value) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    };
    for (const auto& c : cases) {
        set("LC_ALL", c.lcAll);
        set("LC_NUMERIC", c.lcNumeric);
        set("LANG", c.lang);
        EXPECT_EQ(GroupedNumberFormat::current().format(12345), c.text)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcNumeric ? c.lcNumeric : "-") << " " << (c.lang ? c.lang : "-");
    }
    set("LC_ALL", lcAll ? lcAll->c_str() : nullptr);
    set("LC_NUMERIC", lcNumeric ? lcNumeric->c_str() : nullptr);
    set("LANG", lang ? lang->c_str() : nullptr);
}

}  // namespace
}  // namespace orvenkast
