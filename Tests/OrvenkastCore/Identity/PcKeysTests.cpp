/*
 * Checks the text forms of P-256 keys, the message that gets signed, the signatures and the
 * fingerprints. Most keys are generated afresh, so the tests compare fixed prefixes, sizes and
 * public points, or send a key through encoding and back. Altered keys are made by decoding the
 * Base64, changing bytes in the DER and encoding again. The rule behind several tests is that the
 * scalar alone decides which key it is, whatever public point is stored next to it.
 */
#include "Identity/PcKeys.hpp"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Digest/FileHash.hpp"
#include "Foundation/Base64.hpp"
#include "Foundation/Errors.hpp"
#include "Support/KeyChecks.hpp"
#include "Support/TestSupport.hpp"

using orvenkast::PcPrivateKey;
namespace PcKeys = orvenkast::PcKeys;
namespace base64 = orvenkast::base64;

namespace {

// The text must be valid Base64, because the decoded result is dereferenced without a check.
std::string decodedSize(const std::string& text) { return std::to_string(base64::decode(text)->size()); }

}  // namespace

// Signer and verifier must build the same bytes, so the order and the separators are part of the
// contract: five line feeds join the six values.
TEST(PcKeys, ChallengeIsSixLinesWithoutAFinalLineFeed) {
    struct Case {
        std::string implementation;
        std::int64_t branch;
        std::int64_t timestamp;
        std::string expected;
    };
    const std::string pcId = "0f6b8a8e-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
    const std::string nonce = "9d3c2b1a-0f1e-4d2c-9b8a-7f6e5d4c3b2a";
    // The second case shows that spaces around the implementation are kept and not trimmed. The
    // third shows a minus sign and the largest 64-bit number in plain decimal digits.
    const std::vector<Case> cases = {
        {"acme", 3, 1767225600123,
         "orvenkast-pc-token\nacme\n3\n" + pcId + "\n1767225600123\n" + nonce},
        {" Acme Norte ", 0, 0, "orvenkast-pc-token\n Acme Norte \n0\n" + pcId + "\n0\n" + nonce},
        {"acme", -7, INT64_MAX,
         "orvenkast-pc-token\nacme\n-7\n" + pcId + "\n9223372036854775807\n" + nonce},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PcKeys::challenge(c.implementation, c.branch, pcId, c.timestamp, nonce), c.expected);
    }
}

TEST(PcKeys, EncodesPKCS8AndAnUncompressedSPKI) {
    const auto key = PcPrivateKey::generate();
    const std::string privateText = PcKeys::encodePrivate(key);
    const std::string publicText = PcKeys::encodePublic(key);
    EXPECT_EQ(decodedSize(privateText), "138");
    // What comes before the scalar is the same for each key of this curve, so another prefix would
    // mean another structure or curve.
    EXPECT_EQ(privateText.rfind("MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg", 0), 0u) << privateText.substr(0, 60);
    EXPECT_EQ(decodedSize(publicText), "91");
    // These 36 characters stand for 27 bytes; X and Y add 64, which gives the 91 bytes above.
    EXPECT_EQ(publicText.rfind("MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE", 0), 0u);

    // Both forms read back into the same key.
    const auto again = PcKeys::decodePrivate(privateText);
    EXPECT_EQ(again.publicPoint(), key.publicPoint());
    EXPECT_EQ(PcKeys::publicPoint(publicText), key.publicPoint());
    EXPECT_EQ(PcKeys::encodePublic(again), publicText);
}

TEST(PcKeys, SignatureVerifiesUnderThePublicKey) {
    const auto key = PcPrivateKey::generate();
    const std::string message = PcKeys::challenge("acme", 1, "id", 42, "nonce");
    const std::string signature = PcKeys::sign(key, message);
    EXPECT_TRUE(orvenkast::test::verifySignature(PcKeys::encodePublic(key), message, signature));
    // One extra character must break the signature, and so must an unrelated key in the next
    // check.
    EXPECT_FALSE(orvenkast::test::verifySignature(PcKeys::encodePublic(key), message + "x", signature));
    EXPECT_FALSE(orvenkast::test::verifySignature(PcKeys::encodePublic(PcPrivateKey::generate()), message, signature));
    // DER: a SEQUENCE of two INTEGERs.
    EXPECT_EQ(base64::decode(signature)->front(), 0x30);
}

TEST(PcKeys, DecodingRefusesWithItsTwoMessages) {
    const auto other = orvenkast::test::makeP384Key();
    struct Case {
        const char* what;
        std::string input;
        std::string message;
    };
    const std::string notBase64 = "LauncherError: La llave privada de la PC no es base64 válido.";
    const std::string notP256 = "LauncherError: La llave privada de la PC no es PKCS#8 P-256.";
    // "AAA" uses valid letters, but its length is not a multiple of four. Empty text is valid
    // Base64 for no bytes, so it fails one step later with the other message. The random bytes
    // have the 138 bytes of a real key, so their length cannot be the reason for the refusal.
    const std::vector<Case> cases = {
        {"not Base64", "not base64!", notBase64},
        {"missing padding", "AAA", notBase64},
        {"empty", "", notP256},
        {"random bytes", base64::encode(std::vector<std::uint8_t>(138, 0x5A)), notP256},
        {"a P-384 key", base64::encode(other.pkcs8), notP256},
        {"a public key", base64::encode(other.spki), notP256},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orvenkast::test::thrownError([&] { PcKeys::decodePrivate(c.input); }), c.message) << c.what;
    }
    // Scalars outside 1 ≤ d < n are no key.
    std::array<std::uint8_t, 32> zero{};
    // Zero would give the point at infinity, which is no public key.
    EXPECT_EQ(orvenkast::test::thrownError([&] { PcPrivateKey::fromScalar(zero); }), notP256);
    std::array<std::uint8_t, 32> all{};
    // All bits set is 2^256 − 1, which lies above the order n of the curve.
    all.fill(0xFF);
    EXPECT_EQ(orvenkast::test::thrownError([&] { PcPrivateKey::fromScalar(all); }), notP256);
}

// A damaged public point does not make the private key unusable, because the scalar is enough to
// compute the point again.
TEST(PcKeys, KeyThatOpenSSLRefusesIsReadThroughItsScalar) {
    const auto key = PcPrivateKey::generate();
    auto der = *base64::decode(PcKeys::encodePrivate(key));
    // The ECPrivateKey's [1] BIT STRING holds 04 ‖ X ‖ Y in the last 64 bytes
    // of the key: move the point off the curve.
    der[der.size() - 64] ^= 0x01;
    // If OpenSSL took this key, the decoding below would not show that the scalar is used when
    // OpenSSL refuses, so the test stops here.
    ASSERT_FALSE(orvenkast::test::opensslAcceptsPrivateKey(der)) << "the fixture must be refused by OpenSSL";

    const auto decoded = PcKeys::decodePrivate(base64::encode(der));
    EXPECT_EQ(decoded.publicPoint(), key.publicPoint()) << "the public point is derived from the scalar";
    const std::string message = "hola";
    EXPECT_TRUE(orvenkast::test::verifySignature(PcKeys::encodePublic(key), message, PcKeys::sign(decoded, message)));
}

TEST(PcKeys, ThePublicHalfIsDerivedFromTheScalarNotTakenFromTheFile) {
    // A key that OpenSSL accepts although its embedded public point belongs
    // to another key: the scalar of one key, the point of the other.
    const auto owner = PcPrivateKey::generate();
    const auto stranger = PcPrivateKey::generate();
    const auto ownerScalar = orvenkast::test::privateScalar(PcKeys::encodePrivate(owner));
    const auto strangerScalar = orvenkast::test::privateScalar(PcKeys::encodePrivate(stranger));
    auto der = *base64::decode(PcKeys::encodePrivate(owner));
    const auto at = std::search(der.begin(), der.end(), ownerScalar.begin(), ownerScalar.end());
    // Copying to the end position would write past the buffer, so the scalar must have been found
    // first.
    ASSERT_NE(at, der.end());
    std::copy(strangerScalar.begin(), strangerScalar.end(), at);
    ASSERT_TRUE(orvenkast::test::opensslAcceptsPrivateKey(der)) << "the fixture must be accepted by OpenSSL";

    const auto decoded = PcKeys::decodePrivate(base64::encode(der));
    // Trusting the embedded point would return the owner's public key while signatures were made
    // with the stranger's scalar, and they would not verify under it.
    EXPECT_EQ(decoded.publicPoint(), stranger.publicPoint()) << "the point that the scalar signs for";
    EXPECT_EQ(PcKeys::encodePublic(decoded), PcKeys::encodePublic(stranger));
    const std::string message = "hola";
    EXPECT_TRUE(orvenkast::test::verifySignature(PcKeys::encodePublic(decoded), message, PcKeys::sign(decoded, message)));
}

TEST(PcKeys, KeyFromScalarMatchesTheOriginal) {
    const auto key = PcPrivateKey::generate();
    const auto scalar = orvenkast::test::privateScalar(PcKeys::encodePrivate(key));
    // The array below holds exactly 32 bytes, and a scalar with leading zeros must keep them to
    // fill it.
    ASSERT_EQ(scalar.size(), 32u);
    std::array<std::uint8_t, 32> d{};
    std::copy(scalar.begin(), scalar.end(), d.begin());
    const auto rebuilt = PcPrivateKey::fromScalar(d);
    EXPECT_EQ(rebuilt.publicPoint(), key.publicPoint());
    // Equal text for the whole key shows that the encoding depends on the scalar alone, including
    // the public point it carries.
    EXPECT_EQ(PcKeys::encodePrivate(rebuilt), PcKeys::encodePrivate(key));
}

TEST(PcKeys, PublicPointAcceptsOnlyAWholeP256SPKI) {
    const auto key = PcPrivateKey::generate();
    auto spki = *base64::decode(PcKeys::encodePublic(key));
    // Whitespace around the Base64 is tolerated, which matches how a stored public key is read.
    EXPECT_TRUE(PcKeys::publicPoint(" " + base64::encode(spki) + "\n").has_value());
    EXPECT_FALSE(PcKeys::publicPoint(base64::encode(orvenkast::test::makeP384Key().spki)).has_value());
    // Unusable text gives an empty result here, whereas decodePrivate throws for it.
    EXPECT_FALSE(PcKeys::publicPoint("").has_value());
    EXPECT_FALSE(PcKeys::publicPoint("@@@@").has_value());
    auto trailing = spki;
    // The structure in front is still complete, so a reader that stops at its end without checking
    // for leftover bytes would accept this.
    trailing.push_back(0x00);
    EXPECT_FALSE(PcKeys::publicPoint(base64::encode(trailing)).has_value());
    auto offCurve = spki;
    // The last byte belongs to Y: X stays, and the pair no longer satisfies the curve equation.
    offCurve[offCurve.size() - 1] ^= 0x01;
    EXPECT_FALSE(PcKeys::publicPoint(base64::encode(offCurve)).has_value());
}

TEST(PcKeys, FingerprintIsTheSHA256OfTheDecodedBytes) {
    // SHA-256("abc"), the standard test vector: the bytes need not be a key.
    EXPECT_EQ(PcKeys::fingerprint("YWJj"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Whitespace is removed before decoding, so it does not change the fingerprint, while the "!"
    // in the next check makes the text undecodable.
    EXPECT_EQ(PcKeys::fingerprint("\n YWJj \n"), PcKeys::fingerprint("YWJj"));
    EXPECT_EQ(PcKeys::fingerprint("YWJj!"), std::nullopt);

    const auto key = PcPrivateKey::generate();
    const auto der = *base64::decode(PcKeys::encodePublic(key));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // Hashes the DER bytes separately; hashing the Base64 text instead would give another value.
    SHA256(der.data(), der.size(), digest);
    EXPECT_EQ(PcKeys::fingerprint(PcKeys::encodePublic(key)), orvenkast::hex(digest, sizeof digest));
}

TEST(PcKeys, FingerprintDisplayGroupsTheFirstSixteenCharacters) {
    // Only 16 characters are shown, in groups of four with single spaces and none at the end.
    // Shorter input is grouped as far as it goes: 13 characters give three full groups and a
    // single "c".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "ba78 16bf 8f01 cfea"},
        {"ba7816bf8f01cfea", "ba78 16bf 8f01 cfea"},
        {"ba7816bf8f01c", "ba78 16bf 8f01 c"},
        {"ba78", "ba78"},
        {"ba7", "ba7"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(PcKeys::fingerprintDisplay(input), expected) << input;
}
