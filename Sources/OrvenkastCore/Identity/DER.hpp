#pragma once
// A minimal DER reader: just enough to take the private scalar out of a
// PKCS#8 P-256 key that the crypto library's own decoder refuses (an older
// writer's key whose embedded public point is damaged, for instance). Every
// length is checked against the bytes at hand; nothing here allocates for an
// element's content.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvenkast::DER {

/// One element: its one-byte tag and the half-open range [begin, end) of its
/// content, counted in the byte string that was read.
struct Element {
    std::uint8_t tag = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
    friend bool operator==(const Element&, const Element&) = default;
};

/// The element that starts at `position`: a one-byte tag, then a short
/// length (below 0x80) or a long one of 1 to 3 bytes (0x81–0x83; the
/// indefinite form 0x80 and 0x84 or more are refused), and content that ends
/// within `bytes`. No value when any of that fails.
std::optional<Element> element(std::span<const std::uint8_t> bytes, std::size_t position);

/// The consecutive elements from `begin`, stopping before `end` or at the
/// first one that cannot be read or would end past `end`.
std::vector<Element> elements(std::span<const std::uint8_t> bytes, std::size_t begin, std::size_t end);

/// The 32-byte private scalar of a PKCS#8 PrivateKeyInfo with algorithm
/// id-ecPublicKey and curve prime256v1, wrapping an ECPrivateKey. Leading
/// zero bytes are dropped while the scalar is longer than 32 bytes; a shorter
/// one is padded on the left. No value for any other shape. The scalar is not
/// checked to be a valid P-256 key.
std::optional<std::array<std::uint8_t, 32>> pkcs8ECScalar(std::span<const std::uint8_t> bytes);

}  // namespace orvenkast::DER
