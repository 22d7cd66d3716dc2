/*
 * Checks a small DER reader and the extraction of a P-256 private scalar from PKCS#8. The helpers
 * tlv, concat and pkcs8 build well-formed input, which tests then pad, shorten or damage. Single
 * elements are tested first, then runs of them, then the nested key structure that rests on both.
 * Refusal is always an empty optional or a shorter list, never an exception.
 */
#include "Identity/DER.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using orvenkast::DER::Element;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Encodes tag, length and content. Only the short form and the form with one length byte are
// written, so content must not exceed 255 bytes.
Bytes tlv(std::uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    if (content.size() < 0x80) {
        out.push_back(static_cast<std::uint8_t>(content.size()));
    } else {
        // 0x81 announces one length byte, needed from 128 on, because a first byte of 0x80 or more
        // is no longer a plain length.
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(content.size()));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// These are content bytes only; pkcs8 adds the tag 0x06 and the length.
const Bytes kIdECPublicKey = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const Bytes kPrime256v1 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

/// A PKCS#8 P-256 PrivateKeyInfo around the given private-key octets.
Bytes pkcs8(const Bytes& scalar, const Bytes& curve = kPrime256v1) {
    // The inner structure is version 1 and the scalar as an OCTET STRING; its optional curve and
    // public key fields are left out. With 32 scalar bytes it takes 39 bytes, and the whole key
    // 67, so every length stays in the short form.
    const Bytes ecPrivateKey = tlv(0x30, concat({tlv(0x02, {0x01}), tlv(0x04, scalar)}));
    return tlv(0x30, concat({tlv(0x02, {0x00}), tlv(0x30, concat({tlv(0x06, kIdECPublicKey), tlv(0x06, curve)})),
                             tlv(0x04, ecPrivateKey)}));
}

}  // namespace

TEST(DER, ReadsOneElementWithItsLengthForms) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::size_t position;
        std::optional<Element> expected;
    };
    Bytes long1 = concat({{0x04, 0x81, 0x80}, Bytes(0x80, 0xAA)});
    Bytes long2 = concat({{0x04, 0x82, 0x01, 0x00}, Bytes(0x100, 0xAA)});
    Bytes long3 = concat({{0x04, 0x83, 0x00, 0x01, 0x00}, Bytes(0x100, 0xAA)});
    // An Element is the tag, the offset where the content starts and the offset just past it, both
    // counted from the start of the buffer. At position 1 the element 02 01 05 therefore gives 3
    // and 4. Up to three length bytes are read, even with a leading zero, and a length of 0xFFFFFF
    // is refused because the buffer is shorter.
    const std::vector<Case> cases = {
        {"short length", {0x02, 0x01, 0x05}, 0, Element{0x02, 2, 3}},
        {"empty content", {0x05, 0x00}, 0, Element{0x05, 2, 2}},
        {"at an offset", {0xFF, 0x02, 0x01, 0x05}, 1, Element{0x02, 3, 4}},
        {"one length byte", long1, 0, Element{0x04, 3, 3 + 0x80}},
        {"two length bytes", long2, 0, Element{0x04, 4, 4 + 0x100}},
        {"three length bytes", long3, 0, Element{0x04, 5, 5 + 0x100}},
        {"indefinite length", {0x30, 0x80, 0x00, 0x00}, 0, std::nullopt},
        {"four length bytes", {0x04, 0x84, 0x00, 0x00, 0x00, 0x01, 0xAA}, 0, std::nullopt},
        {"length bytes cut off", {0x04, 0x82, 0x01}, 0, std::nullopt},
        {"content cut off", {0x04, 0x03, 0xAA, 0xBB}, 0, std::nullopt},
        {"huge length", {0x04, 0x83, 0xFF, 0xFF, 0xFF}, 0, std::nullopt},
        {"only a tag", {0x04}, 0, std::nullopt},
        {"position at the end", {0x04, 0x00}, 2, std::nullopt},
        {"position past the end", {0x04, 0x00}, 7, std::nullopt},
        {"nothing", {}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orvenkast::DER::element(c.bytes, c.position), c.expected) << c.what;
    }
}

TEST(DER, ReadsConsecutiveElementsUntilOneDoesNotFit) {
    const Bytes bytes = {0x02, 0x01, 0x01, 0x04, 0x02, 0xAA, 0xBB, 0x05, 0x00};
    EXPECT_EQ(orvenkast::DER::elements(bytes, 0, bytes.size()),
              (std::vector<Element>{{0x02, 2, 3}, {0x04, 5, 7}, {0x05, 9, 9}}));
    // The range ends inside the second element: only the first is whole.
    EXPECT_EQ(orvenkast::DER::elements(bytes, 0, 6), (std::vector<Element>{{0x02, 2, 3}}));
    // A damaged element ends the list.
    const Bytes damaged = {0x02, 0x01, 0x01, 0x04, 0x80, 0x00, 0x00};
    // The second element has length byte 0x80, the indefinite form, so reading stops there and the
    // zeros after it are not tried as elements.
    EXPECT_EQ(orvenkast::DER::elements(damaged, 0, damaged.size()).size(), 1u);
    EXPECT_TRUE(orvenkast::DER::elements(bytes, 3, 3).empty());
}

TEST(DER, TakesTheScalarOutOfPKCS8) {
    Bytes scalar32(32);
    for (std::size_t i = 0; i < 32; ++i) scalar32[i] = static_cast<std::uint8_t>(i + 1);
    std::array<std::uint8_t, 32> expected32{};
    std::copy(scalar32.begin(), scalar32.end(), expected32.begin());

    Bytes padded33 = concat({{0x00}, scalar32});
    // Dropping the first byte leaves the values 2 to 32. The reader must put a zero in front, so
    // the expected array keeps those values at their old places.
    Bytes short31(scalar32.begin() + 1, scalar32.end());
    std::array<std::uint8_t, 32> expected31 = expected32;
    expected31[0] = 0;

    EXPECT_EQ(orvenkast::DER::pkcs8ECScalar(pkcs8(scalar32)), expected32);
    EXPECT_EQ(orvenkast::DER::pkcs8ECScalar(pkcs8(padded33)), expected32) << "a leading zero is dropped";
    EXPECT_EQ(orvenkast::DER::pkcs8ECScalar(concat({pkcs8(padded33), {0xDE, 0xAD}})), expected32)
        << "bytes after the key are ignored";
    EXPECT_EQ(orvenkast::DER::pkcs8ECScalar(pkcs8(short31)), expected31) << "a short scalar is padded";

    // Dropping the 0x01 would change the number, so the key is refused instead of cut to 32 bytes.
    EXPECT_EQ(orvenkast::DER::pkcs8ECScalar(pkcs8(concat({{0x01}, scalar32}))), std::nullopt)
        << "33 bytes without a leading zero";
    EXPECT_EQ(orvenkast::DER::pkcs8ECScalar(pkcs8(scalar32, {0x2B, 0x81, 0x04, 0x00, 0x22})), std::nullopt)
        << "another curve";
    EXPECT_EQ(orvenkast::DER::pkcs8ECScalar(Bytes{}), std::nullopt);
    Bytes truncated = pkcs8(scalar32);
    // The outer length still says 65 content bytes, but only 64 are left.
    truncated.pop_back();
    EXPECT_EQ(orvenkast::DER::pkcs8ECScalar(truncated), std::nullopt);
    // The outer element must be a SEQUENCE.
    Bytes notSequence = pkcs8(scalar32);
    notSequence[0] = 0x31;
    EXPECT_EQ(orvenkast::DER::pkcs8ECScalar(notSequence), std::nullopt);
}
