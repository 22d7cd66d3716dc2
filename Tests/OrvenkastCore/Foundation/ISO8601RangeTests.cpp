// Dates near and beyond what the clock's time point can hold: they are read
// exactly or refused, never wrapped around into another century.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "Foundation/Time.hpp"

using namespace orvenkast;

// The table gives each instant as whole seconds plus a fraction, and the test works out from the
// clock's own tick length whether that instant fits. Expectations are therefore not tied to one
// resolution: with nanosecond ticks the years 1 and 2300 must be refused, while with microsecond
// ticks every row fits and must be read.
TEST(ISO8601, ReadsEveryYearTheClockHoldsExactlyAndRefusesTheRest) {
    struct Case {
        const char* name;
        const char* input;
        // Rounded down, also before 1970, because the fraction always counts forward: 23:59:59.5
        // on the last day of 1969 is -1 s plus 500,000,000 ns, which is half a second before zero.
        std::int64_t seconds;      // since 1970, computed independently
        std::int64_t nanoseconds;  // the fraction, 0 to 999,999,999
    };
    const Case cases[] = {
        {"the first year", "0001-01-01T00:00:00Z", -62135596800, 0},
        {"before the Gregorian reform", "1600-01-01T00:00:00Z", -11676096000, 0},
        {"the earliest nanosecond tick", "1677-09-21T00:12:43.145224192Z", -9223372037, 145224192},
        {"one nanosecond before it", "1677-09-21T00:12:43.145224191Z", -9223372037, 145224191},
        {"the start of 1678", "1678-01-01T00:00:00Z", -9214560000, 0},
        {"one second before 1970", "1969-12-31T23:59:59.5Z", -1, 500000000},
        {"the end of 2261", "2261-12-31T23:59:59Z", 9214646399, 0},
        {"the last nanosecond tick", "2262-04-11T23:47:16.854775807Z", 9223372036, 854775807},
        {"one nanosecond after it", "2262-04-11T23:47:16.854775808Z", 9223372036, 854775808},
        {"an offset that carries past the last tick", "2262-04-11T23:47:16.854775807-00:01", 9223372096, 854775807},
        {"2263", "2263-01-01T00:00:00Z", 9246182400, 0},
        {"2300", "2300-01-01T00:00:00Z", 10413792000, 0},
        {"the last second of 9999", "9999-12-31T23:59:59Z", 253402300799, 0},
    };
    using Ticks = iso8601::TimePoint::duration;
    constexpr std::int64_t ticksPerSecond = Ticks::period::den;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sum needs 128 bits, since 253,402,300,799 s in nanoseconds is about 2.5e20 and a
        // 64-bit integer ends near 9.2e18. At nanosecond ticks the earliest row gives
        // -9,223,372,037,000,000,000 + 145,224,192 = -9,223,372,036,854,775,808, exactly the
        // 64-bit minimum, so one nanosecond less must be refused.
        const __int128 ticks = static_cast<__int128>(c.seconds) * ticksPerSecond +
                               c.nanoseconds / (1'000'000'000 / ticksPerSecond);
        const bool fits = ticks >= std::numeric_limits<Ticks::rep>::min() && ticks <= std::numeric_limits<Ticks::rep>::max();
        const auto parsed = iso8601::parse(c.input);
        if (!fits) {
            EXPECT_FALSE(parsed.has_value()) << "read as " << (parsed ? iso8601::format(*parsed) : "");
            continue;
        }
        // ASSERT rather than EXPECT, because the next lines dereference the result and an empty
        // one must end the test here.
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->time_since_epoch().count(), static_cast<Ticks::rep>(ticks));
        // Whole seconds come back as they were written.
        if (c.nanoseconds == 0 && std::string_view(c.input).ends_with("Z")) {
            EXPECT_EQ(iso8601::format(*parsed), c.input);
        }
    }
}
