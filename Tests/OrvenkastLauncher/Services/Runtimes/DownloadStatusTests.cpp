/*
 * Checks the text of the download status line while the process runs under a Spanish locale, so
 * that a decimal comma would show up as a failure.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>

#include "Services/Runtimes/DownloadStatus.hpp"

namespace orvenkast {
namespace {

// The window's toolkit sets the process locale from the environment; under
// es_MX a printf-style "%.1f" would write "50,0".
class SpanishLocale {
public:
    // setlocale with a null name only asks for the current locale. The answer is copied into a
    // string before the second call, which may overwrite the buffer it points to.
    SpanishLocale() : previous_(std::setlocale(LC_ALL, nullptr)) { std::setlocale(LC_ALL, "es_MX.UTF-8"); }
    ~SpanishLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    // A copy would restore the locale a second time, at the end of its own life.
    SpanishLocale(const SpanishLocale&) = delete;
    SpanishLocale& operator=(const SpanishLocale&) = delete;

private:
    std::string previous_;
};

TEST(DownloadStatus, FormatsWholeMebibytesAndOneDecimalWhateverTheLocale) {
    struct Case {
        const char* name;
        std::int64_t written;
        std::optional<std::int64_t> total;
        const char* expected;
    };
    // Sizes are whole MiB rounded down: 1,048,575 bytes give 0 and 1,048,576 give 1. The
    // percentage comes from the bytes, so 1 of 3 gives 33.3% beside 0 MB. A total of zero or less
    // counts as unknown.
    const Case cases[] = {
        {"no total", 0, std::nullopt, "Descargando:   0 MB..."},
        {"total of zero", 5'242'880, 0, "Descargando:   5 MB..."},
        {"negative total", 5'242'880, -1, "Descargando:   5 MB..."},
        {"one byte short of a MiB", 1'048'575, std::nullopt, "Descargando:   0 MB..."},
        {"exactly one MiB", 1'048'576, std::nullopt, "Descargando:   1 MB..."},
        {"half", 52'428'800, 104'857'600, "Descargando:   50 MB de 100 MB  (50.0%)"},
        {"a third", 1, 3, "Descargando:   0 MB de 0 MB  (33.3%)"},
        {"two thirds", 2, 3, "Descargando:   0 MB de 0 MB  (66.7%)"},
        {"complete", 104'857'600, 104'857'600, "Descargando:   100 MB de 100 MB  (100.0%)"},
        {"more than announced", 3'145'728, 2'097'152, "Descargando:   3 MB de 2 MB  (150.0%)"},
    };
    const SpanishLocale spanish;
    // If the locale is missing, setlocale changes nothing and the rows would pass without proving
    // anything, so the test stops here.
    ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), "es_MX.UTF-8") << "the es_MX.UTF-8 locale is not installed";
    for (const auto& c : cases) {
        EXPECT_EQ(downloadStatus(c.written, c.total), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace orvenkast
