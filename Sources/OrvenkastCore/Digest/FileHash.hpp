#pragma once
// File digests and sizes. Every download check of the system rests on these. Digests travel as
// lower-case hexadecimal text: 40 characters for SHA-1, 64 for SHA-256.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvenkast {

enum class DigestAlgorithm { sha1, sha256 };

/// An incremental SHA-1 or SHA-256 (OpenSSL EVP), for data that arrives in
/// pieces (a file being read or downloaded). One owner at a time; not for
/// concurrent use. Throws std::bad_alloc when OpenSSL cannot set it up.
class Digest {
public:
    explicit Digest(DigestAlgorithm algorithm);
    ~Digest();
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;

    void update(const void* bytes, std::size_t count);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    /// The digest of everything fed so far, as lower-case hex. The value is
    /// finished afterwards: further updates start no new digest.
    std::string finishHex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// The one-shot digest of bytes in memory, as lower-case hex.
std::string digestHex(DigestAlgorithm algorithm, std::string_view bytes);

namespace FileHash {

/// The SHA-1 of a file as 40 lower-case hex characters, read in 1 MiB
/// chunks (memory stays at one chunk whatever the size). Blocks the calling
/// thread for as long as the file takes to read; any thread. Throws
/// FileError when the file cannot be opened or a read fails.
std::string sha1(const std::filesystem::path& file);
/// The SHA-256, as 64 lower-case hex characters; as `sha1` otherwise.
std::string sha256(const std::filesystem::path& file);
/// Either digest, by algorithm.
std::string digest(DigestAlgorithm algorithm, const std::filesystem::path& file);

/// The size in bytes of a regular file. A symbolic link is not followed:
/// links, folders, missing paths and unreadable attributes give no value.
/// Never throws.
std::optional<std::int64_t> size(const std::filesystem::path& path) noexcept;

}  // namespace FileHash

/// Bytes as lower-case hex, two digits per byte, nothing between them.
std::string hex(std::string_view bytes);
std::string hex(const unsigned char* bytes, std::size_t count);

/// True when `text` is exactly `length` bytes long and every byte is an
/// ASCII hex digit (0-9, a-f, A-F). Anything else, full-width digits
/// included, is false: such a text could never equal a computed digest.
bool isHexString(std::string_view text, std::size_t length);

}  // namespace orvenkast
