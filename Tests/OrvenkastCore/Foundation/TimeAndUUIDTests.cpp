/*
 * Pins the exact text of UTC timestamps, the strictness of their parser and the form of generated
 * UUIDs. Formatter and parser are tied together by one instant, 1767621807412 ms, which appears in
 * both tests.
 */
#include <gtest/gtest.h>

#include <set>

#include "Foundation/Time.hpp"
#include "Foundation/UUID.hpp"
#include "Support/TextPattern.hpp"

using namespace orvenkast;
using namespace std::chrono;

TEST(ISO8601, FormatsUTCWithAndWithoutMilliseconds) {
    const auto time = system_clock::time_point(milliseconds(1767621807412));  // 2026-01-05T14:03:27.412Z
    EXPECT_EQ(iso8601::formatWithMilliseconds(time), "2026-01-05T14:03:27.412Z");
    // The .412 is dropped, not rounded.
    EXPECT_EQ(iso8601::format(time), "2026-01-05T14:03:27Z");
    EXPECT_EQ(iso8601::formatWithMilliseconds(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
}

TEST(ISO8601, StrictParser) {
    struct Case {
        const char* input;
        long long expectedMilliseconds;  // -1: refused
    };
    // 15:03:27+01:00 is 14:03:27Z, so both rows expect the same number. 29 February passes in 2024
    // and is refused in 2023, which is no leap year.
    const Case cases[] = {
        {"2026-01-05T14:03:27Z", 1767621807000},
        {"2026-01-05T14:03:27.412Z", 1767621807412},
        {"2026-01-05T15:03:27+01:00", 1767621807000},
        {"2024-02-29T00:00:00Z", 1709164800000},
        {"2023-02-29T00:00:00Z", -1},
        {"2026-01-05 14:03:27Z", -1},
        {"2026-01-05T14:03:27", -1},
        {"2026-01-05T14:03:27Z ", -1},
        {"2026-13-05T14:03:27Z", -1},
        {"2026-01-05T24:00:00Z", -1},
        {"2026-01-05T14:03:27.Z", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        const auto parsed = iso8601::parse(c.input);
        if (c.expectedMilliseconds < 0) {
            EXPECT_FALSE(parsed.has_value()) << c.input;
        } else {
            // ASSERT leaves the test here, because the next line dereferences the result.
            ASSERT_TRUE(parsed.has_value()) << c.input;
            EXPECT_EQ(duration_cast<milliseconds>(parsed->time_since_epoch()).count(), c.expectedMilliseconds)
                << c.input;
        }
    }
}

TEST(UUID, VersionFourInUpperCaseAndUnique) {
    // The fixed 4 is the version digit, and [89AB] holds the two variant bits.
    const std::string form = "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}";
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = makeUUID();
        EXPECT_TRUE(test::matchesPattern(id, form)) << id;
        seen.insert(id);
    }
    // A repeated id would leave the set smaller than 100.
    EXPECT_EQ(seen.size(), 100u);
}
