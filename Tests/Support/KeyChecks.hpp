#pragma once
// Independent checks of what PcKeys produces, written against OpenSSL
// directly, the way a server checks a PC's signature: the identity tests
// and the ERP server stand-in's token route use them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvenkast::test {

/// True when `signatureBase64` is a valid DER ECDSA/SHA-256 signature of
/// `message` under the Base64 SubjectPublicKeyInfo `publicKeyBase64`.
bool verifySignature(std::string_view publicKeyBase64, std::string_view message, std::string_view signatureBase64);

/// DER bytes of a new key of another curve (secp384r1): its PKCS#8 and SPKI.
struct OtherCurveKey {
    std::vector<std::uint8_t> pkcs8;
    std::vector<std::uint8_t> spki;
};
OtherCurveKey makeP384Key();

/// The 32-byte private scalar of a P-256 key given as Base64 PKCS#8.
std::vector<std::uint8_t> privateScalar(std::string_view pkcs8Base64);

/// True when OpenSSL's own decoder accepts these private-key bytes.
bool opensslAcceptsPrivateKey(const std::vector<std::uint8_t>& der);

}  // namespace orvenkast::test
