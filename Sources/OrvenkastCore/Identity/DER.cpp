/*
 * Walks nested tag-length-value data by offsets and digs the private scalar out of a PKCS#8 key.
 * One function reads a single header and checks its bounds, another chains it across a range, and
 * the key reader descends with both, testing tags and the two object identifiers before it goes
 * deeper. Offsets count from the start of the span passed in, so an element means something only
 * together with that same span.
 */
#include "Identity/DER.hpp"

#include <algorithm>

namespace orvenkast::DER {
namespace {

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::array<std::uint8_t, 7> kIdECPublicKey = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr std::array<std::uint8_t, 8> kPrime256v1 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

template <std::size_t N>
bool contentIs(std::span<const std::uint8_t> bytes, const Element& e, const std::array<std::uint8_t, N>& expected) {
    return e.end - e.begin == N && std::equal(expected.begin(), expected.end(), bytes.begin() + static_cast<std::ptrdiff_t>(e.begin));
}

}  // namespace

std::optional<Element> element(std::span<const std::uint8_t> bytes, std::size_t position) {
    const std::size_t n = bytes.size();
    // Written so that no sum can overflow: every bound is compared as n - x.
    if (position > n || n - position < 2) return std::nullopt;
    const std::uint8_t tag = bytes[position];
    const std::uint8_t first = bytes[position + 1];
    std::size_t start = position + 2;
    std::size_t length = first;
    if (first >= 0x80) {
        const std::size_t count = first & 0x7F;
        if (count < 1 || count > 3) return std::nullopt;
        if (n - start < count) return std::nullopt;
        length = 0;
        // Big-endian: 0x82 0x01 0x0A gives a count of 2 and a length of 0x010A, 266. Three bytes
        // at most keep the value below 2^24.
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | bytes[start + i];
        start += count;
    }
    if (n - start < length) return std::nullopt;
    return Element{tag, start, start + length};
}

std::vector<Element> elements(std::span<const std::uint8_t> bytes, std::size_t begin, std::size_t end) {
    std::vector<Element> out;
    end = std::min(end, bytes.size());
    std::size_t position = begin;
    while (position < end) {
        const auto next = element(bytes, position);
        // A child that overruns its parent ends the walk even if its bytes lie inside the buffer.
        // The elements before it are kept, so callers must check how many they got.
        if (!next || next->end > end) break;
        out.push_back(*next);
        position = next->end;
    }
    return out;
}

std::optional<std::array<std::uint8_t, 32>> pkcs8ECScalar(std::span<const std::uint8_t> bytes) {
    const auto outer = element(bytes, 0);
    if (!outer || outer->tag != kSequence) return std::nullopt;
    const auto children = elements(bytes, outer->begin, outer->end);
    if (children.size() < 3 || children[0].tag != kInteger || children[1].tag != kSequence ||
        children[2].tag != kOctetString) {
        return std::nullopt;
    }
    const auto algorithm = elements(bytes, children[1].begin, children[1].end);
    if (algorithm.size() < 2 || !contentIs(bytes, algorithm[0], kIdECPublicKey) ||
        !contentIs(bytes, algorithm[1], kPrime256v1)) {
        return std::nullopt;
    }

    // The OCTET STRING holds the ECPrivateKey as a byte string of its own.
    const auto inner = bytes.subspan(children[2].begin, children[2].end - children[2].begin);
    // Positions restart at 0 here: the offsets of ecKey and fields index inner, not bytes.
    const auto ecKey = element(inner, 0);
    if (!ecKey || ecKey->tag != kSequence) return std::nullopt;
    const auto fields = elements(inner, ecKey->begin, ecKey->end);
    if (fields.size() < 2 || fields[0].tag != kInteger || fields[1].tag != kOctetString) return std::nullopt;

    auto scalar = inner.subspan(fields[1].begin, fields[1].end - fields[1].begin);
    while (scalar.size() > 32 && scalar.front() == 0) scalar = scalar.subspan(1);
    if (scalar.size() > 32) return std::nullopt;
    std::array<std::uint8_t, 32> out{};
    // Right-aligned: a 31-byte scalar starts at out[1] and leaves out[0] zero.
    std::copy(scalar.begin(), scalar.end(), out.begin() + static_cast<std::ptrdiff_t>(32 - scalar.size()));
    return out;
}

}  // namespace orvenkast::DER
