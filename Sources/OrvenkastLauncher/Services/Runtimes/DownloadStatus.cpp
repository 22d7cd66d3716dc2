#include "Services/Runtimes/DownloadStatus.hpp"

#include <charconv>

#include "Foundation/Text.hpp"

namespace orvenkast {

namespace {

constexpr std::int64_t bytesPerMiB = 1'048'576;

// to_chars, unlike printf, never takes the decimal separator from the
// locale that the window's toolkit sets (es_MX would write "50,0").
std::string oneDecimal(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    if (error != std::errc()) return "0.0";
    return std::string(buffer, end);
}

}  // namespace

std::string downloadStatus(std::int64_t bytesWritten, std::optional<std::int64_t> expectedTotal) {
    std::string line = "Descargando:   " + text::fromInteger(bytesWritten / bytesPerMiB) + " MB";
    if (!expectedTotal || *expectedTotal < 1) return line + "...";
    const double percentage = static_cast<double>(bytesWritten) / static_cast<double>(*expectedTotal) * 100.0;
    return line + " de " + text::fromInteger(*expectedTotal / bytesPerMiB) + " MB  (" + oneDecimal(percentage) + "%)";
}

}  // namespace orvenkast
