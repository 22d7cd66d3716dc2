#include "Services/Credentials/LegacyToken.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "Foundation/Base64.hpp"

namespace orvenkast {
namespace {

constexpr std::string_view kHeader = R"({"alg":"HS512"})";
constexpr std::string_view kPayload = R"({"jti":"orvenkast-launcher"})";

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// Wipes a text derived from the secret before its memory is released.
struct SecretText {
    std::string value;
    ~SecretText() {
        if (!value.empty()) OPENSSL_cleanse(value.data(), value.size());
    }
};

}  // namespace

std::string legacyToken(std::string_view secret) {
    const std::string signingInput = base64::encodeURL(bytesOf(kHeader)) + "." + base64::encodeURL(bytesOf(kPayload));
    const SecretText key{base64::encode(bytesOf(secret))};
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int length = 0;
    if (HMAC(EVP_sha512(), key.value.data(), static_cast<int>(key.value.size()),
             reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size(), mac.data(),
             &length) == nullptr) {
        // Only an OpenSSL without SHA-512 or out of memory gets here.
        throw std::runtime_error("HMAC-SHA-512 is not available");
    }
    return signingInput + "." + base64::encodeURL(std::span<const std::uint8_t>(mac.data(), length));
}

}  // namespace orvenkast
