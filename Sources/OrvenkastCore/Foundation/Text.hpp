#pragma once
// UTF-8 text helpers. Texts are std::string holding UTF-8; character counts
// are Unicode code points, and no helper ever cuts inside a UTF-8 sequence.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace orvenkast::text {

/// Decodes `bytes` as UTF-8, replacing each maximal invalid subpart with
/// U+FFFD (the Unicode "maximal subpart" rule). Valid input comes back as is.
std::string sanitizeUTF8(std::string_view bytes);
/// True when `bytes` is well-formed UTF-8.
bool isValidUTF8(std::string_view bytes);
/// The code points of `bytes` (invalid subparts become U+FFFD).
std::u32string decodeUTF8(std::string_view bytes);
/// Encodes one code point (surrogates and values past U+10FFFF become U+FFFD).
void appendUTF8(std::string& out, char32_t codePoint);
std::string encodeUTF8(std::u32string_view codePoints);

/// The Unicode White_Space property.
bool isWhiteSpace(char32_t codePoint);

/// Removes Unicode white space (and, for valid UTF-8, nothing else) from both ends.
std::string trim(std::string_view value);
/// Removes only the given ASCII characters from both ends.
std::string trimCharacters(std::string_view value, std::string_view characters);
/// Replaces every run of Unicode white space with one blank and trims the ends.
std::string collapseWhiteSpace(std::string_view value);

/// Splits on every occurrence of `separator` (empty pieces are kept).
std::vector<std::string> split(std::string_view value, std::string_view separator);
std::string join(const std::vector<std::string>& pieces, std::string_view separator);

/// Number of code points (each invalid subpart counts as one).
std::size_t characterCount(std::string_view value);
/// The first `count` code points of a text, never cutting a UTF-8 sequence;
/// invalid bytes come back as U+FFFD.
std::string prefixCharacters(std::string_view value, std::size_t count);

/// How many characters of server text a message quotes by default.
inline constexpr std::size_t quotedCharacterLimit = 300;
/// Server text (an answer body, a manifest line, a path) as messages and log
/// lines quote it: valid UTF-8 (ill-formed bytes become U+FFFD), every
/// control character but tab (C0, DEL and the C1 range U+0080 to U+009F)
/// shown as U+FFFD, so a NUL cannot end a text early and an escape never
/// reaches a terminal reading the log; past `characterLimit` characters the
/// first `characterLimit` and "…". Pure; never throws but std::bad_alloc.
std::string quotedForMessage(std::string_view serverText, std::size_t characterLimit = quotedCharacterLimit);

bool startsWith(std::string_view value, std::string_view prefix);
bool endsWith(std::string_view value, std::string_view suffix);
/// ASCII-only lower and upper case; other bytes are left as they are.
std::string asciiLowercased(std::string_view value);
std::string asciiUppercased(std::string_view value);

/// Decimal text of an integer, independent of the locale.
template <typename Integer>
std::string fromInteger(Integer value) {
    static_assert(std::is_integral_v<Integer>);
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string(buffer, end);
}

/// Parses a whole text as a decimal integer (optional leading "-" for signed
/// types); no blanks, no "+", no trailing characters.
template <typename Integer>
std::optional<Integer> toInteger(std::string_view value) {
    static_assert(std::is_integral_v<Integer>);
    Integer result{};
    if (value.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), result);
    if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return result;
}

}  // namespace orvenkast::text
