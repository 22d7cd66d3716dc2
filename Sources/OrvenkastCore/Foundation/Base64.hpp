#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding), written without line
// breaks and read strictly; and the URL-safe form without padding that
// compact JSON Web Signatures use.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvenkast::base64 {

using Bytes = std::vector<std::uint8_t>;

/// Standard alphabet, with padding, no line breaks.
std::string encode(std::span<const std::uint8_t> bytes);

/// Reads Base64 after trimming Unicode white space (blanks, line breaks) at
/// both ends. The padding is required (the length is a multiple of four) and
/// nothing but the alphabet may appear inside; "=" only as the last one or
/// two characters. No value for anything else. The empty text gives no bytes.
std::optional<Bytes> decode(std::string_view text);

/// base64url (RFC 4648, section 5) without padding: the standard encoding
/// with "+" as "-", "/" as "_" and no "=". Never contains a line break.
std::string encodeURL(std::span<const std::uint8_t> bytes);

}  // namespace orvenkast::base64
