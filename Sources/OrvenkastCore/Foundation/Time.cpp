#include "Foundation/Time.hpp"

#include <cstdint>

namespace orvenkast::iso8601 {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

constexpr Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

void appendDigits(std::string& out, std::int64_t value, int width) {
    char buffer[24];
    int n = 0;
    std::uint64_t v = value < 0 ? 0 : static_cast<std::uint64_t>(value);
    do {
        buffer[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < 20);
    while (n < width) buffer[n++] = '0';
    while (n) out.push_back(buffer[--n]);
}

std::string formatImpl(TimePoint time, bool milliseconds) {
    using namespace std::chrono;
    const auto ms = floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const std::int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    const std::int64_t msOfDay = ms - days * 86400000;
    const Civil date = civilFromDays(days);
    std::string out;
    out.reserve(24);
    appendDigits(out, date.year, 4);
    out.push_back('-');
    appendDigits(out, date.month, 2);
    out.push_back('-');
    appendDigits(out, date.day, 2);
    out.push_back('T');
    appendDigits(out, msOfDay / 3600000, 2);
    out.push_back(':');
    appendDigits(out, msOfDay / 60000 % 60, 2);
    out.push_back(':');
    appendDigits(out, msOfDay / 1000 % 60, 2);
    if (milliseconds) {
        out.push_back('.');
        appendDigits(out, msOfDay % 1000, 3);
    }
    out.push_back('Z');
    return out;
}

bool readDigits(std::string_view text, std::size_t& at, int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i, ++at) {
        if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
        value = value * 10 + (text[at] - '0');
    }
    return true;
}

bool expect(std::string_view text, std::size_t& at, char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

}  // namespace

std::string formatWithMilliseconds(TimePoint time) { return formatImpl(time, true); }
std::string format(TimePoint time) { return formatImpl(time, false); }

std::optional<TimePoint> parse(std::string_view text) {
    std::size_t at = 0;
    int year, month, day, hour, minute, second;
    if (!readDigits(text, at, 4, year) || !expect(text, at, '-') || !readDigits(text, at, 2, month) ||
        !expect(text, at, '-') || !readDigits(text, at, 2, day) || !expect(text, at, 'T') ||
        !readDigits(text, at, 2, hour) || !expect(text, at, ':') || !readDigits(text, at, 2, minute) ||
        !expect(text, at, ':') || !readDigits(text, at, 2, second)) {
        return std::nullopt;
    }
    static constexpr unsigned kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > static_cast<int>(kDaysInMonth[month - 1])) return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

    std::int64_t nanos = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        int digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            if (digits < 9) nanos = nanos * 10 + (text[at] - '0');
            ++digits;
            ++at;
        }
        if (digits == 0 || digits > 9) return std::nullopt;
        for (int i = digits; i < 9; ++i) nanos *= 10;
    }

    std::int64_t offsetSeconds = 0;
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at] == '+' ? 1 : -1;
        ++at;
        int oh, om;
        if (!readDigits(text, at, 2, oh) || !expect(text, at, ':') || !readDigits(text, at, 2, om) || oh > 23 ||
            om > 59) {
            return std::nullopt;
        }
        offsetSeconds = sign * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;

    // Four-digit years keep the seconds within about ±3.2e11: no overflow
    // up to here. The clock's ticks are another matter (nanoseconds on
    // Linux reach only 1677-09-21 to 2262-04-11), so the rest is checked.
    const std::int64_t seconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                                 hour * 3600 + minute * 60 + second - offsetSeconds;
    using Ticks = TimePoint::duration;
    static_assert(Ticks::period::num == 1 && Ticks::period::den <= 1'000'000'000,
                  "the clock counts whole fractions of a second, at most nanoseconds");
    constexpr std::int64_t ticksPerSecond = Ticks::period::den;
    // A fraction finer than a tick is cut, which rounds down on either side of 1970.
    std::int64_t fraction = nanos / (1'000'000'000 / ticksPerSecond);
    std::int64_t whole = seconds;
    if (whole < 0 && fraction > 0) {
        // Counted from the next second down, so that the earliest tick itself
        // is not lost to an intermediate value below it.
        ++whole;
        fraction -= ticksPerSecond;
    }
    Ticks::rep ticks = 0;
    if (__builtin_mul_overflow(whole, ticksPerSecond, &ticks) || __builtin_add_overflow(ticks, fraction, &ticks)) {
        return std::nullopt;
    }
    return TimePoint(Ticks(ticks));
}

}  // namespace orvenkast::iso8601
