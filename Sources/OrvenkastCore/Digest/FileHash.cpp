#include "Digest/FileHash.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"

namespace orvenkast {

struct Digest::State {
    EVP_MD_CTX* context = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
};

Digest::Digest(DigestAlgorithm algorithm) : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    const EVP_MD* type = algorithm == DigestAlgorithm::sha1 ? EVP_sha1() : EVP_sha256();
    if (!state_->context || EVP_DigestInit_ex(state_->context, type, nullptr) != 1) {
        throw std::bad_alloc();
    }
}

Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(const void* bytes, std::size_t count) {
    if (count > 0) EVP_DigestUpdate(state_->context, bytes, count);
}

std::string Digest::finishHex() {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->context, value, &length);
    return hex(value, length);
}

std::string digestHex(DigestAlgorithm algorithm, std::string_view bytes) {
    Digest digest(algorithm);
    digest.update(bytes);
    return digest.finishHex();
}

namespace FileHash {

namespace {

constexpr std::size_t chunkSize = 1 << 20;

}  // namespace

std::string digest(DigestAlgorithm algorithm, const std::filesystem::path& file) {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw FileError(std::error_code(errno, std::generic_category()), file);
    // Snapshots of several GB pass through here once, front to back.
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    Digest state(algorithm);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunkSize]);
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer.get(), chunkSize);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw FileError(std::error_code(errno, std::generic_category()), file);
        }
        if (count == 0) break;
        state.update(buffer.get(), static_cast<std::size_t>(count));
    }
    return state.finishHex();
}

std::string sha1(const std::filesystem::path& file) { return digest(DigestAlgorithm::sha1, file); }
std::string sha256(const std::filesystem::path& file) { return digest(DigestAlgorithm::sha256, file); }

std::optional<std::int64_t> size(const std::filesystem::path& path) noexcept {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(status.st_size);
}

}  // namespace FileHash

std::string hex(const unsigned char* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(count * 2, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return out;
}

std::string hex(std::string_view bytes) {
    return hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

bool isHexString(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (const char c : text) {
        const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit) return false;
    }
    return true;
}

}  // namespace orvenkast
