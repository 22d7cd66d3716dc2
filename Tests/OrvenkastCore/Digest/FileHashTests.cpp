/*
 * Holds the file digests against two references: fixed vectors for the empty input and "abc", and
 * OpenSSL's one-shot digest for larger patterned content. The first test writes each content to a
 * temporary file, lets FileHash read it back and compares lower-case hex strings. The remaining
 * tests take the incremental digest, the error type, the size query and the two hex helpers in
 * turn.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <string>

#include "Digest/FileHash.hpp"
#include "Foundation/Errors.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;

// An independent one-shot digest, to hold the streaming reader against.
std::string oneShot(const EVP_MD* type, const std::string& bytes) {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), value, &length, type, nullptr);
    return hex(value, length);
}

// Builds repeatable content whose blocks differ. The term i / 7 shifts the byte pattern as it
// goes, so it repeats every 1792 bytes and not every 256; 1 MiB is 585 * 1792 + 256, so
// neighbouring 1 MiB blocks are unequal and a block read twice or out of order changes the digest.
// Byte 7, for instance, is (917 + 1) & 0xff = 150.
std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return bytes;
}

TEST(FileHash, StreamingDigestsMatchKnownVectorsAndOneShotDigestsAcrossChunkBorders) {
    struct Case {
        const char* name;
        std::string content;
        const char* sha1;
        const char* sha256;
    };
    const Case cases[] = {
        {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"one chunk", patterned(1 << 20), nullptr, nullptr},
        {"one chunk and a byte", patterned((1 << 20) + 1), nullptr, nullptr},
        {"three chunks and a bit", patterned(3 * (1 << 20) + 517), nullptr, nullptr},
    };
    test::TemporaryDirectory folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / "file.bin";
        test::writeFile(file, c.content);
        // A null vector means the expected value is computed from the same bytes in memory, so
        // large cases need no literal digest.
        const std::string sha1 = c.sha1 ? c.sha1 : oneShot(EVP_sha1(), c.content);
        const std::string sha256 = c.sha256 ? c.sha256 : oneShot(EVP_sha256(), c.content);
        EXPECT_EQ(FileHash::sha1(file), sha1);
        EXPECT_EQ(FileHash::sha256(file), sha256);
        EXPECT_EQ(digestHex(DigestAlgorithm::sha1, c.content), sha1);
        EXPECT_EQ(FileHash::size(file), static_cast<std::int64_t>(c.content.size()));
    }
}

TEST(FileHash, IncrementalDigestEqualsTheDigestOfTheWhole) {
    const std::string bytes = patterned(100'000);
    Digest digest(DigestAlgorithm::sha256);
    // 4099 is no multiple of SHA-256's 64-byte block, so the pieces end in the middle of blocks.
    // 100000 bytes make 24 full pieces and a last one of 1624, which substr clips by itself.
    for (std::size_t at = 0; at < bytes.size(); at += 4099) digest.update(std::string_view(bytes).substr(at, 4099));
    EXPECT_EQ(digest.finishHex(), oneShot(EVP_sha256(), bytes));
}

TEST(FileHash, UnreadableFilesThrowFileErrors) {
    test::TemporaryDirectory folder;
    EXPECT_THROW(FileHash::sha1(folder / "missing"), FileError);
    // A folder opens but cannot be read.
    EXPECT_THROW(FileHash::sha256(folder.path()), FileError);
}

TEST(FileHash, SizeAnswersOnlyForRegularFiles) {
    test::TemporaryDirectory folder;
    test::writeFile(folder / "empty", "");
    test::writeFile(folder / "five", "12345");
    fs::create_symlink(folder / "five", folder / "link");
    fs::create_directory(folder / "sub");
    EXPECT_EQ(FileHash::size(folder / "empty"), 0);
    EXPECT_EQ(FileHash::size(folder / "five"), 5);
    // The link leads to a regular file of 5 bytes and still gives no value: the size query looks
    // at the link itself.
    EXPECT_EQ(FileHash::size(folder / "link"), std::nullopt);
    EXPECT_EQ(FileHash::size(folder / "sub"), std::nullopt);
    EXPECT_EQ(FileHash::size(folder / "missing"), std::nullopt);
}

TEST(FileHash, IsHexStringAcceptsAsciiDigitsOfTheExactByteLength) {
    const std::string forty(40, 'a');
    struct Case {
        const char* name;
        std::string text;
        std::size_t length;
        bool expected;
    };
    // The length counts bytes, not characters. One full-width digit plus 37 letters is 40 bytes,
    // so only the alphabet can refuse it; 14 letters plus one full-width letter is 15 characters
    // but 17 bytes.
    const Case cases[] = {
        {"empty with length 0", "", 0, true},
        {"lower-case SHA-1", "a9993e364706816aba3e25717850c26c9cd0d89d", 40, true},
        {"upper-case SHA-1", "A9993E364706816ABA3E25717850C26C9CD0D89D", 40, true},
        {"one g", "a9993e364706816aba3e25717850c26c9cd0d89g", 40, false},
        {"39 digits", forty.substr(1), 40, false},
        {"41 digits", forty + "a", 40, false},
        {"blank inside", "a9993e364706816aba3e25717850c26c9cd0d8 d", 40, false},
        {"full-width digit", "\xEF\xBC\x91" + forty.substr(3), 40, false},  // U+FF11 is 3 bytes
        {"full-width digits counted as characters", std::string(14, 'a') + "\xEF\xBC\xA1", 15, false},
        {"NUL byte", std::string("abc\0", 4), 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isHexString(c.text, c.length), c.expected);
    }
}

TEST(FileHash, HexWritesTwoLowerCaseDigitsPerByte) {
    // The explicit length 4 is needed because the first byte is NUL, where a plain C string would
    // end. 0x0f must keep its leading zero.
    EXPECT_EQ(hex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
    EXPECT_EQ(hex(""), "");
}

}  // namespace
}  // namespace orvenkast
