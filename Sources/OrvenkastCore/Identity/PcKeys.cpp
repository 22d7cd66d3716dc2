/*
 * Builds, encodes, decodes and uses P-256 keys through OpenSSL's EVP layer, with Base64 as the
 * text form. Key creation ends in `adopt`, which checks curve and private part, so a
 * `PcPrivateKey` made by these functions holds a complete pair. A stored private key is reduced to
 * its scalar and rebuilt by `fromScalar`, while a stored public key becomes a raw X‖Y point that
 * can be compared with it byte for byte. Failures either throw through `fail` or return no value,
 * and both kinds of path clear OpenSSL's per-thread error queue where a decoder or parameter call
 * may have filled it.
 */
#include "Identity/PcKeys.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <vector>

#include "Digest/FileHash.hpp"
#include "Foundation/Base64.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Identity/DER.hpp"

namespace orvenkast {
namespace {

constexpr const char* kNotBase64 = "La llave privada de la PC no es base64 válido.";
// Also the message for OpenSSL failures while a key is being built, encoded or read, so it does
// not always mean that the input had the wrong format.
constexpr const char* kNotP256 = "La llave privada de la PC no es PKCS#8 P-256.";

// Makes a C free function part of the deleter's type: no function pointer is stored, so each
// `unique_ptr` below stays as small as a raw pointer.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* pointer) const { Free(pointer); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using BigNumber = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using SecretBigNumber = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using NumberContext = std::unique_ptr<BN_CTX, Deleter<BN_CTX_free>>;
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using PKCS8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO_free>>;

/// Bytes that held key material are wiped before they are released.
struct SecretBytes {
    // Size this once and do not let it grow: a reallocation would release the old buffer without
    // the wipe.
    std::vector<std::uint8_t> bytes;
    ~SecretBytes() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

[[noreturn]] void fail(const char* message) {
    ERR_clear_error();  // leave no stale reasons for the next caller on this thread
    throw LauncherError(message);
}

// The key type is tested first because only a key with a group can answer the group name query
// that follows.
bool isP256(EVP_PKEY* key) {
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
    char name[64] = {};
    std::size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &length) != 1) {
        return false;
    }
    // The same curve has two spellings: the first lookup knows the short name "prime256v1", the
    // second the NIST name "P-256". Either is accepted.
    return OBJ_sn2nid(name) == NID_X9_62_prime256v1 || EC_curve_nist2nid(name) == NID_X9_62_prime256v1;
}

std::optional<std::array<std::uint8_t, 64>> rawPoint(EVP_PKEY* key) {
    // Starting from null makes OpenSSL allocate the number; each result gets its owner right after
    // its call, so the early return leaks nothing.
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    const bool haveX = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) == 1;
    BigNumber ownedX(x);
    const bool haveY = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y) == 1;
    BigNumber ownedY(y);
    std::array<std::uint8_t, 64> out{};
    // Left-pads each coordinate with zeros to 32 bytes. An X that needs only 31 bytes gives out[0]
    // = 0 and fills out[1] to out[31]; Y always starts at out[32]. Without the padding, equal
    // points could not be compared as arrays.
    if (!haveX || !haveY || BN_bn2binpad(x, out.data(), 32) != 32 || BN_bn2binpad(y, out.data() + 32, 32) != 32) {
        ERR_clear_error();
        return std::nullopt;
    }
    return out;
}

/// The 32-byte private scalar of a P-256 key; no value for another key.
std::optional<std::array<std::uint8_t, 32>> privateScalar(EVP_PKEY* key) {
    if (!isP256(key)) return std::nullopt;
    BIGNUM* secret = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &secret) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    // This is a copy of the secret, hence the owner that clears the number before freeing it.
    SecretBigNumber owned(secret);
    std::array<std::uint8_t, 32> out{};
    if (BN_bn2binpad(secret, out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size())) {
        ERR_clear_error();
        return std::nullopt;
    }
    return out;
}

}  // namespace

PcPrivateKey PcPrivateKey::generate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (key == nullptr) fail("No se pudo crear la llave de la PC.");
    return adopt(key);
}

PcPrivateKey PcPrivateKey::adopt(EVP_PKEY* raw) {
    // Ownership is taken before the first check, so a refused key is freed when `fail` throws.
    Key key(raw);
    if (!isP256(key.get())) fail(kNotP256);
    // The scalar is fetched only to prove that it exists, since a public-only key passes the curve
    // test too. The copy is cleared at once; `BN_clear_free` accepts null.
    BIGNUM* secret = nullptr;
    const bool hasPrivatePart = EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &secret) == 1;
    BN_clear_free(secret);
    if (!hasPrivatePart) fail(kNotP256);
    return PcPrivateKey(std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free));
}

PcPrivateKey PcPrivateKey::fromScalar(std::span<const std::uint8_t, 32> scalar) {
    Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    NumberContext context(BN_CTX_new());
    SecretBigNumber d(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
    if (!group || !context || !d) fail(kNotP256);
    // OpenSSL's import does not range-check the scalar, nor derive the point.
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) fail(kNotP256);
    // With the scalar in the generator's place and no second point, `EC_POINT_mul` computes d·G.
    // The uncompressed form is one format byte plus two 32-byte coordinates, which makes the 65
    // bytes of `encoded`.
    Point q(EC_POINT_new(group.get()));
    std::uint8_t encoded[65];
    if (!q || EC_POINT_mul(group.get(), q.get(), d.get(), nullptr, nullptr, context.get()) != 1 ||
        EC_POINT_point2oct(group.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED, encoded, sizeof encoded,
                           context.get()) != sizeof encoded) {
        fail(kNotP256);
    }
    // The builder only refers to the pushed values until `OSSL_PARAM_BLD_to_param` copies them, so
    // `d` and `encoded` must outlive that call.
    ParamBuilder builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded) != 1) {
        fail(kNotP256);
    }
    Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    KeyContext keyContext(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !keyContext || EVP_PKEY_fromdata_init(keyContext.get()) != 1 ||
        EVP_PKEY_fromdata(keyContext.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        fail(kNotP256);
    }
    return adopt(key);
}

std::array<std::uint8_t, 64> PcPrivateKey::publicPoint() const {
    auto point = rawPoint(key_.get());
    if (!point) fail(kNotP256);
    return *point;
}

namespace PcKeys {

// The server must rebuild exactly these bytes to verify the signature, so order, separators and
// number format are fixed. Implementation "demo", branch 7, id "ab", timestamp 1500 and nonce "n1"
// give the lines orvenkast-pc-token, demo, 7, ab, 1500, n1.
std::string challenge(std::string_view implementation, std::int64_t branch, std::string_view pcId,
                      std::int64_t timestamp, std::string_view nonce) {
    std::string out = "orvenkast-pc-token\n";
    out += implementation;
    out += '\n';
    out += text::fromInteger(branch);
    out += '\n';
    out += pcId;
    out += '\n';
    out += text::fromInteger(timestamp);
    out += '\n';
    out += nonce;
    return out;
}

std::string sign(const PcPrivateKey& key, std::string_view message) {
    constexpr const char* kSignFailed = "No se pudo firmar la solicitud de la PC.";
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        fail(kSignFailed);
    }
    const auto* data = reinterpret_cast<const unsigned char*>(message.data());
    std::size_t length = 0;
    // With no output buffer this call only reports the largest possible size. A DER signature
    // varies in length, so the second call sets the real one and the resize drops the unused tail;
    // otherwise stray zero bytes would be encoded too.
    if (EVP_DigestSign(context.get(), nullptr, &length, data, message.size()) != 1) fail(kSignFailed);
    std::vector<std::uint8_t> signature(length);
    if (EVP_DigestSign(context.get(), signature.data(), &length, data, message.size()) != 1) fail(kSignFailed);
    signature.resize(length);
    return base64::encode(signature);
}

std::string encodePublic(const PcPrivateKey& key) {
    const int length = i2d_PUBKEY(key.get(), nullptr);
    if (length <= 0) fail(kNotP256);
    std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
    // `i2d_PUBKEY` moves the pointer it is given past what it wrote, so it gets a copy and `der`
    // keeps the start.
    unsigned char* cursor = der.data();
    if (i2d_PUBKEY(key.get(), &cursor) != length) fail(kNotP256);
    return base64::encode(der);
}

std::string encodePrivate(const PcPrivateKey& key) {
    // EVP_PKEY2PKCS8 gives PrivateKeyInfo; i2d_PrivateKey would give SEC1.
    PKCS8 info(EVP_PKEY2PKCS8(key.get()));
    if (!info) fail(kNotP256);
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
    if (length <= 0) fail(kNotP256);
    // Holds the unencrypted key, and is wiped on the throwing path below as well.
    SecretBytes der{std::vector<std::uint8_t>(static_cast<std::size_t>(length))};
    unsigned char* cursor = der.bytes.data();
    if (i2d_PKCS8_PRIV_KEY_INFO(info.get(), &cursor) != length) fail(kNotP256);
    return base64::encode(der.bytes);
}

PcPrivateKey decodePrivate(std::string_view base64Text) {
    auto decoded = base64::decode(base64Text);
    if (!decoded) fail(kNotBase64);
    SecretBytes der{std::move(*decoded)};
    const unsigned char* cursor = der.bytes.data();
    // If OpenSSL cannot parse the bytes, or the result is not a P-256 private key, control falls
    // through to the second reader. A scalar that `fromScalar` rejects throws instead.
    if (Key key{d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(der.bytes.size()))}) {
        // OpenSSL keeps the public point written in the key as it is, even
        // when it is not d·G; rebuilt from the scalar, the key's public half
        // is the one its signatures verify under.
        if (auto scalar = privateScalar(key.get())) {
            PcPrivateKey rebuilt = PcPrivateKey::fromScalar(*scalar);
            OPENSSL_cleanse(scalar->data(), scalar->size());
            return rebuilt;
        }
    }
    // Drops the reasons left by the failed first attempt, which would otherwise outlive a
    // successful fallback.
    ERR_clear_error();
    // An encoder of another library may write a key OpenSSL refuses, such as
    // one whose optional embedded public point is malformed; its scalar is
    // still the key.
    auto scalar = DER::pkcs8ECScalar(der.bytes);
    if (!scalar) fail(kNotP256);
    PcPrivateKey key = PcPrivateKey::fromScalar(*scalar);
    OPENSSL_cleanse(scalar->data(), scalar->size());
    return key;
}

std::optional<std::array<std::uint8_t, 64>> publicPoint(std::string_view publicKeyBase64) {
    const auto der = base64::decode(publicKeyBase64);
    if (!der || der->empty()) return std::nullopt;
    const unsigned char* cursor = der->data();
    Key key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der->size())));
    // Decoding leaves `cursor` just after the key, so any other position than the end means
    // trailing bytes, and the text is refused.
    if (!key || cursor != der->data() + der->size() || !isP256(key.get())) {
        ERR_clear_error();
        return std::nullopt;
    }
    return rawPoint(key.get());
}

std::optional<std::string> fingerprint(std::string_view publicKeyBase64) {
    const auto der = base64::decode(publicKeyBase64);
    if (!der) return std::nullopt;
    // Hashes the decoded DER, not the Base64 text.
    return digestHex(DigestAlgorithm::sha256,
                     std::string_view(reinterpret_cast<const char*>(der->data()), der->size()));
}

std::string fingerprintDisplay(std::string_view fingerprintText) {
    const std::u32string head = text::decodeUTF8(text::prefixCharacters(fingerprintText, 16));
    std::string out;
    for (std::size_t i = 0; i < head.size(); ++i) {
        // The blank goes before characters 4, 8 and 12 rather than after each group, so none
        // trails: "3f2a9c01b" becomes "3f2a 9c01 b". Counting decoded characters keeps a blank
        // from splitting a multi-byte one.
        if (i > 0 && i % 4 == 0) out.push_back(' ');
        text::appendUTF8(out, head[i]);
    }
    return out;
}

}  // namespace PcKeys
}  // namespace orvenkast
