#pragma once
// This PC's P-256 key and what is made from it: the signed challenge of a
// token request, the textual forms the server and the identity file use, and
// the fingerprint that a person matches in the maker's portal. OpenSSL 3 (EVP)
// does the cryptography.
//
// The private key never leaves these types except as the PKCS#8 text that the
// identity file holds; nothing here logs or describes it.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <openssl/types.h>

namespace orvenkast {

/// A P-256 (prime256v1) private key. Copies share one immutable key, which
/// OpenSSL lets several threads use at once for signing.
class PcPrivateKey {
public:
    /// A new random key. Throws LauncherError when OpenSSL cannot make one.
    static PcPrivateKey generate();
    /// The key of a 32-byte big-endian scalar d, with its public point d·G.
    /// Throws LauncherError "La llave privada de la PC no es PKCS#8 P-256."
    /// unless 1 ≤ d < n.
    static PcPrivateKey fromScalar(std::span<const std::uint8_t, 32> scalar);
    /// Takes ownership of an OpenSSL key (freed when this throws). Throws
    /// LauncherError unless it is an EC key on prime256v1 with its private part.
    static PcPrivateKey adopt(EVP_PKEY* key);

    /// The public point as raw X‖Y, 32 bytes each.
    std::array<std::uint8_t, 64> publicPoint() const;
    EVP_PKEY* get() const { return key_.get(); }

private:
    explicit PcPrivateKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
    std::shared_ptr<EVP_PKEY> key_;
};

namespace PcKeys {

/// "orvenkast-pc-token\n<implementation>\n<branch>\n<pcId>\n<timestamp>\n<nonce>":
/// six lines, no final line feed, numbers in plain decimal, the
/// implementation name exactly as given.
std::string challenge(std::string_view implementation, std::int64_t branch, std::string_view pcId,
                      std::int64_t timestamp, std::string_view nonce);

/// ECDSA P-256 over SHA-256 of the text's bytes; the DER signature in
/// standard Base64. Throws LauncherError "No se pudo firmar la solicitud de
/// la PC." when OpenSSL fails.
std::string sign(const PcPrivateKey& key, std::string_view text);

/// Base64 of the DER SubjectPublicKeyInfo of the key's public half (91 bytes,
/// uncompressed point).
std::string encodePublic(const PcPrivateKey& key);
/// Base64 of the key's DER PKCS#8 PrivateKeyInfo (not SEC1).
std::string encodePrivate(const PcPrivateKey& key);

/// Reads a Base64 private key: OpenSSL's decoder first (a P-256 key only),
/// then the scalar of a PKCS#8 P-256 key of the expected shape. Either way
/// the key is made from its scalar, so its public half is d·G whatever
/// public point the stored key carries. Throws
/// LauncherError "La llave privada de la PC no es base64 válido." or
/// "La llave privada de la PC no es PKCS#8 P-256.".
PcPrivateKey decodePrivate(std::string_view base64);

/// The raw X‖Y point of a Base64 DER SubjectPublicKeyInfo of a P-256 key
/// (compressed or uncompressed, no bytes after it); no value for anything else.
std::optional<std::array<std::uint8_t, 64>> publicPoint(std::string_view publicKeyBase64);

/// SHA-256 of the decoded bytes (not checked to be a key) as 64 lower-case
/// hex digits; no value when the text is not Base64.
std::optional<std::string> fingerprint(std::string_view publicKeyBase64);
/// The first 16 characters in groups of four joined by one blank
/// ("3f2a 9c01 b7e4 05d8"); a shorter text gives fewer groups, "" gives "".
std::string fingerprintDisplay(std::string_view fingerprint);

}  // namespace PcKeys
}  // namespace orvenkast
