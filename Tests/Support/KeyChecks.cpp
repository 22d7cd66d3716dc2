/*
 * Checks keys and signatures by decoding them with OpenSSL and makes a key on a second curve for
 * comparison. Each function takes encoded bytes or Base64, builds its own OpenSSL objects and
 * frees them before returning, so nothing is shared between calls. Input that doesn't decode gives
 * false or an empty vector instead of an exception.
 */
#include "Support/KeyChecks.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "Foundation/Base64.hpp"

namespace orvenkast::test {

bool verifySignature(std::string_view publicKeyBase64, std::string_view message, std::string_view signatureBase64) {
    const auto spki = base64::decode(publicKeyBase64);
    const auto signature = base64::decode(signatureBase64);
    if (!spki || !signature) return false;
    // The d2i functions advance the pointer they are given, so they get a copy.
    const unsigned char* cursor = spki->data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(spki->size()));
    if (key == nullptr) return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // EVP_DigestVerify returns 0 for a mismatch and may return a negative value for other errors,
    // so only a result of exactly 1 counts as valid.
    const bool valid =
        EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerify(context, signature->data(), signature->size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    // A rejected signature leaves entries in this thread's OpenSSL error queue, which a later,
    // unrelated call could mistake for its own.
    ERR_clear_error();
    return valid;
}

OtherCurveKey makeP384Key() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
    OtherCurveKey out;
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    // Encoding takes two passes: a null output returns only the length, then the second call fills
    // the buffer. The second call also moves `cursor`, so it is set again for the SPKI.
    out.pkcs8.resize(static_cast<std::size_t>(i2d_PKCS8_PRIV_KEY_INFO(info, nullptr)));
    unsigned char* cursor = out.pkcs8.data();
    i2d_PKCS8_PRIV_KEY_INFO(info, &cursor);
    out.spki.resize(static_cast<std::size_t>(i2d_PUBKEY(key, nullptr)));
    cursor = out.spki.data();
    i2d_PUBKEY(key, &cursor);
    PKCS8_PRIV_KEY_INFO_free(info);
    EVP_PKEY_free(key);
    return out;
}

std::vector<std::uint8_t> privateScalar(std::string_view pkcs8Base64) {
    const auto der = base64::decode(pkcs8Base64);
    if (!der) return {};
    const unsigned char* cursor = der->data();
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(der->size()));
    BIGNUM* d = nullptr;
    std::vector<std::uint8_t> out(32);
    // BN_bn2binpad pads on the left, so a scalar that fits in 31 bytes comes back with one leading
    // zero. One that needs more than 32 bytes fails, and the result is empty.
    if (key == nullptr || EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1 ||
        BN_bn2binpad(d, out.data(), 32) != 32) {
        out.clear();
    }
    BN_free(d);
    EVP_PKEY_free(key);
    return out;
}

bool opensslAcceptsPrivateKey(const std::vector<std::uint8_t>& der) {
    const unsigned char* cursor = der.data();
    // The decoder works out the key type from the DER structure, so traditional encodings are
    // accepted as well as PKCS#8.
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(der.size()));
    EVP_PKEY_free(key);
    ERR_clear_error();
    return key != nullptr;
}

}  // namespace orvenkast::test
