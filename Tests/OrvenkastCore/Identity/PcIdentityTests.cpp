/*
 * Runs PcIdentity::loadOrCreate against real folders and judges it by the identity returned, the
 * error text thrown and the files left on disk. Some tests let it create the identity; others
 * first plant a file built with identityText, or something that is not a regular file, under the
 * name identity.json. Tests that need several creators at once, or a limit on a whole process,
 * start a separate program through startProbe and compare its output. A stored identity is read
 * and checked but not rewritten, so many tests look at the file again after the call.
 */
#include "Identity/PcIdentity.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Config/Paths.hpp"
#include "Foundation/Base64.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Support/KeyChecks.hpp"
#include "Process/ProcessRunner.hpp"
#include "Support/ManualClock.hpp"
#include "Support/TestSupport.hpp"
#include "Support/TextPattern.hpp"

using orvenkast::PcIdentity;
namespace PcKeys = orvenkast::PcKeys;
namespace fs = std::filesystem;
namespace test = orvenkast::test;

namespace {

// Three reads with two pauses between them cost about 2 ms. A file that does not pass is read
// again before the error is thrown, so each planted bad file pays for the full round.
const PcIdentity::ReadPolicy kQuickReads{3, std::chrono::milliseconds(1)};

/// Names in a folder, sorted.
std::vector<std::string> entries(const fs::path& folder) {
    // A folder that cannot be opened gives an empty list instead of an exception, because the
    // iterator gets an error code to fill. An empty result therefore does not prove that the
    // folder exists.
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so comparing with a literal list needs a fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

// Builds the compact layout that the first test compares byte for byte. The values go in exactly
// as given, with no JSON escaping: a caller comparing with a written file must escape slashes
// first, while one that only plants a file may leave them plain.
std::string identityText(const std::string& pcId, const std::string& privateKey, const std::string& publicKey) {
    return "{\"pcId\":\"" + pcId + "\",\"privateKey\":\"" + privateKey + "\",\"publicKey\":\"" + publicKey + "\"}";
}

/// Runs the identity probe as a child of its own; the future holds its result.
std::future<orvenkast::ProcessResult> startProbe(std::vector<std::string> arguments) {
    // The future has to come back while the child is still running. The concurrency test starts
    // eight children in a loop and creates the file they wait for only afterwards.
    orvenkast::ProcessOptions options;
    options.operation = "Identidad de prueba";
    options.timeout = std::chrono::seconds(60);
    return orvenkast::ProcessRunner::run(test::helperProgram("PcIdentityProbe"), std::move(arguments), options);
}

}  // namespace

TEST(PcIdentity, CreatesOnceWithPrivateModesAndReloadsWithoutWriting) {
    test::TemporaryDirectory scratch;
    // Both levels are missing at the start, so the mode of the folder made on the way is checked
    // as well as that of the last one.
    const fs::path folder = scratch / "deep" / "pc-identity";
    const PcIdentity created = PcIdentity::loadOrCreate(folder);

    EXPECT_EQ(test::fileMode(scratch / "deep"), 0700);
    EXPECT_EQ(test::fileMode(folder), 0700);
    EXPECT_EQ(test::fileMode(folder / "identity.json"), 0600);
    EXPECT_EQ(entries(folder), std::vector<std::string>{"identity.json"}) << "no temporary file is left";

    // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
    // 9, a or b. This holds for generated ids only; a stored id may have another form.
    EXPECT_TRUE(test::matchesPattern(created.pcId, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
        << created.pcId;
    const std::string content = test::readFile(folder / "identity.json");
    std::string unescapedPrivate = PcKeys::encodePrivate(created.privateKey);
    // The writer puts a backslash before each slash, and the Base64 alphabet contains the slash. A
    // key holding "ab/c" is thus stored as "ab\/c", and comparing with the plain text would fail
    // for some random keys and pass for others.
    auto escape = [](std::string value) {
        std::string out;
        for (char c : value) {
            if (c == '/') out += "\\/";
            else out.push_back(c);
        }
        return out;
    };
    // Pins the whole file: member order, no spaces and no line feed at the end.
    EXPECT_EQ(content, identityText(created.pcId, escape(unescapedPrivate), escape(created.publicKey)));
    EXPECT_EQ(created.publicKey, PcKeys::encodePublic(created.privateKey));

    struct stat before {};
    ASSERT_EQ(stat((folder / "identity.json").c_str(), &before), 0);
    // Without this gap a rewrite could fall within the same timestamp step as the creation and
    // leave the modification time unchanged.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const PcIdentity loaded = PcIdentity::loadOrCreate(folder);
    struct stat after {};
    ASSERT_EQ(stat((folder / "identity.json").c_str(), &after), 0);
    EXPECT_EQ(loaded.pcId, created.pcId);
    EXPECT_EQ(loaded.publicKey, created.publicKey);
    // Compares the private keys through their public points, since equal points mean equal
    // scalars.
    EXPECT_EQ(loaded.privateKey.publicPoint(), created.privateKey.publicPoint());
    // The inode number reveals a file replaced through a rename; the two time fields below reveal
    // one written in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(test::readFile(folder / "identity.json"), content);

    EXPECT_EQ(loaded.fingerprint(), PcKeys::fingerprint(loaded.publicKey));
    // SHA-256 gives 32 bytes, written as two hexadecimal digits each.
    EXPECT_EQ(loaded.fingerprint().size(), 64u);
    EXPECT_EQ(loaded.fingerprintDisplay(), PcKeys::fingerprintDisplay(loaded.fingerprint()));

    // The key read back signs and the public key from the creation verifies, which shows that the
    // pair still works after the trip through the file.
    const std::string message = PcKeys::challenge("acme", 2, loaded.pcId, 1, "n");
    EXPECT_TRUE(test::verifySignature(created.publicKey, message, PcKeys::sign(loaded.privateKey, message)));
}

// Works in the data folder itself and not in a temporary one. An identity may already be there
// from an earlier run, so the checks hold for a loaded identity as well as for a new one.
TEST(PcIdentity, DefaultFolderIsBelowTheDataFolder) {
    EXPECT_EQ(PcIdentity::defaultDirectory(), orvenkast::Paths::root() / "pc-identity");
    const auto identity = PcIdentity::loadOrCreate(PcIdentity::defaultDirectory());
    EXPECT_TRUE(fs::is_regular_file(orvenkast::Paths::root() / "pc-identity" / "identity.json"));
    EXPECT_FALSE(identity.pcId.empty());
}

TEST(PcIdentity, ReadsOtherFormsOfAValidFile) {
    test::TemporaryDirectory scratch;
    const auto key = orvenkast::PcPrivateKey::generate();
    const std::string privateKey = PcKeys::encodePrivate(key);
    const std::string publicKey = PcKeys::encodePublic(key);
    // Other member order, extra members, unescaped slashes, a public key with
    // a line break around it.
    test::writeFile(scratch / "identity.json",
                    "{\n  \"publicKey\": \"\\n" + publicKey + " \",\n  \"extra\": [1, 2],\n  \"pcId\": \"Some-Id\",\n"
                    "  \"privateKey\": \"" + privateKey + "\"\n}\n");
    // The line break before the public key is a JSON escape inside the string, so it becomes a
    // real line feed only after parsing. Trimming must therefore happen on the parsed value.
    const auto identity = PcIdentity::loadOrCreate(scratch.path(), kQuickReads);
    // The UUID form is not demanded when reading, and the capital letters survive.
    EXPECT_EQ(identity.pcId, "Some-Id");
    EXPECT_EQ(identity.publicKey, publicKey) << "the stored key comes back trimmed";
    EXPECT_EQ(identity.privateKey.publicPoint(), key.publicPoint());
}

// Each case plants one bad file and expects one exact message. Text that does not parse as JSON is
// reported as unreadable; JSON with missing or unusable members is reported as damaged, with the
// path. Private key faults and mismatched pairs have messages of their own.
TEST(PcIdentity, DamagedFilesFailWithTheirMessageAndStayAsTheyWere) {
    test::TemporaryDirectory scratch;
    const auto key = orvenkast::PcPrivateKey::generate();
    const std::string privateKey = PcKeys::encodePrivate(key);
    const std::string publicKey = PcKeys::encodePublic(key);
    // A perfectly valid key in itself, so only the comparison of the two halves can refuse it.
    const std::string otherPublic = PcKeys::encodePublic(orvenkast::PcPrivateKey::generate());
    const auto p384 = test::makeP384Key();
    const std::string id = "0f6b8a8e-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
    // The file's own private key with another key's scalar put in: OpenSSL
    // still takes it, its embedded public point matching the stored one.
    const std::string foreignScalar = [&] {
        // Both scalars have the same length, so one can be copied over the other and all the DER
        // length fields around it stay correct.
        const auto ownScalar = test::privateScalar(privateKey);
        const auto otherScalar = test::privateScalar(PcKeys::encodePrivate(orvenkast::PcPrivateKey::generate()));
        auto der = *orvenkast::base64::decode(privateKey);
        const auto at = std::search(der.begin(), der.end(), ownScalar.begin(), ownScalar.end());
        std::copy(otherScalar.begin(), otherScalar.end(), at);
        return orvenkast::base64::encode(der);
    }();

    struct Case {
        const char* what;
        std::string content;
        std::string expected;  // "<type>: <description>"; "{path}" stands for the file's path
    };
    const std::string damaged = "LauncherError: La identidad de la PC ({path}) está incompleta o dañada.";
    const std::string unreadable = "LauncherError: No se pudo leer la identidad de la PC.";
    // Some inputs are chosen so that a single check can refuse them. "AAAA" is valid Base64 for
    // three zero bytes, so it gets past decoding and fails as a key. The last case puts 200 KiB of
    // spaces, which JSON allows, before a good identity, so only its size is wrong. The foreign
    // scalar is caught only if the public point is computed from the scalar, because the embedded
    // point agrees with the stored public key.
    const std::vector<Case> cases = {
        {"empty file", "", unreadable},
        {"not JSON", "{\"pcId\":", unreadable},
        {"an array", "[]", damaged},
        {"empty pcId", identityText("", privateKey, publicKey), damaged},
        {"pcId not a text", "{\"pcId\":7,\"privateKey\":\"" + privateKey + "\",\"publicKey\":\"" + publicKey + "\"}", damaged},
        {"publicKey missing", "{\"pcId\":\"" + id + "\",\"privateKey\":\"" + privateKey + "\"}", damaged},
        {"privateKey missing", "{\"pcId\":\"" + id + "\",\"publicKey\":\"" + publicKey + "\"}", damaged},
        {"publicKey not Base64", identityText(id, privateKey, "not base64"), damaged},
        {"publicKey of another curve", identityText(id, privateKey, orvenkast::base64::encode(p384.spki)), damaged},
        {"private key not Base64", identityText(id, "not base64", publicKey),
         "LauncherError: La llave privada de la PC no es base64 válido."},
        {"private key of another curve", identityText(id, orvenkast::base64::encode(p384.pkcs8), publicKey),
         "LauncherError: La llave privada de la PC no es PKCS#8 P-256."},
        {"private key not a key", identityText(id, "AAAA", publicKey),
         "LauncherError: La llave privada de la PC no es PKCS#8 P-256."},
        {"mismatched pair", identityText(id, privateKey, otherPublic),
         "LauncherError: La llave privada y la pública de la identidad de la PC no corresponden."},
        {"another key's scalar under the stored point", identityText(id, foreignScalar, publicKey),
         "LauncherError: La llave privada y la pública de la identidad de la PC no corresponden."},
        {"far too large", std::string(200 * 1024, ' ') + identityText(id, privateKey, publicKey), damaged},
    };
    int index = 0;
    for (const auto& c : cases) {
        // A folder per case keeps the directory listing below free of files from earlier cases.
        const fs::path folder = scratch / ("case" + std::to_string(index++));
        const fs::path file = folder / "identity.json";
        test::writeFile(file, c.content);
        std::string expected = c.expected;
        // The temporary path is known only now. Six is the length of "{path}"; messages without
        // the marker stay as they are.
        if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, file.string());
        EXPECT_EQ(test::thrownError([&] { PcIdentity::loadOrCreate(folder, kQuickReads); }), expected) << c.what;
        EXPECT_EQ(test::readFile(file), c.content) << c.what << ": the file is never repaired";
        EXPECT_EQ(entries(folder), std::vector<std::string>{"identity.json"}) << c.what;
    }
}

TEST(PcIdentity, FolderInPlaceOfTheFileCannotBeRead) {
    test::TemporaryDirectory scratch;
    // The name is taken, so this must not count as a first start that creates a new identity.
    fs::create_directories(scratch / "identity.json");
    EXPECT_EQ(test::thrownError([&] { PcIdentity::loadOrCreate(scratch.path(), kQuickReads); }),
              "LauncherError: No se pudo leer la identidad de la PC.");
}

// Opening a pipe for reading normally blocks until a writer appears, and there is none here. The
// link leads to an identity that would load well, so its refusal can come only from its being a
// link.
TEST(PcIdentity, ANamedPipeOrALinkInPlaceOfTheFileIsUnreadableAndNeverWaitedOn) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& file, const fs::path& valid)> prepare;
    };
    // An ASSERT inside a lambda leaves just the lambda, not the test around it.
    const Case cases[] = {
        {"a named pipe", [](const fs::path& file, const fs::path&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a link to a valid identity", [](const fs::path& file, const fs::path& valid) { fs::create_symlink(valid, file); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory scratch;
        const auto key = orvenkast::PcPrivateKey::generate();
        const fs::path valid = scratch / "elsewhere.json";
        test::writeFile(valid, identityText("some-id", PcKeys::encodePrivate(key), PcKeys::encodePublic(key)));
        fs::create_directories(scratch / "pc-identity");
        const fs::path file = scratch / "pc-identity" / "identity.json";
        c.prepare(file, valid);
        const auto clock = std::make_shared<test::ManualClock>();
        // The pauses go through the manual clock, so the test can read back which ones were asked
        // for instead of measuring 1.8 seconds.
        const PcIdentity::ReadPolicy policy{.attempts = 10, .pause = std::chrono::milliseconds(200), .clock = clock};

        EXPECT_EQ(test::thrownError([&] { PcIdentity::loadOrCreate(scratch / "pc-identity", policy); }),
                  "LauncherError: No se pudo leer la identidad de la PC.");
        // No pause follows the last failed read: the error is thrown straight away.
        EXPECT_EQ(clock->sleeps(), std::vector<std::chrono::steady_clock::duration>(9, std::chrono::milliseconds(200)))
            << "ten reads, nine pauses";
        EXPECT_EQ(entries(scratch / "pc-identity"), std::vector<std::string>{"identity.json"}) << "never replaced";
    }
}

TEST(PcIdentity, FileInPlaceOfTheFolderFailsWithAFileError) {
    test::TemporaryDirectory scratch;
    test::writeFile(scratch / "blocker", "x");
    const std::string error = test::thrownError([&] { PcIdentity::loadOrCreate(scratch / "blocker" / "pc-identity"); });
    // Only the type at the start is compared; searching backwards from position 0 can match
    // nowhere else.
    EXPECT_EQ(error.rfind("FileError: ", 0), 0u) << error;
    EXPECT_EQ(test::readFile(scratch / "blocker"), "x");
}

TEST(PcIdentity, RetryingReadPicksUpAFileThatBecomesValid) {
    test::TemporaryDirectory scratch;
    const auto key = orvenkast::PcPrivateKey::generate();
    const std::string good = identityText("late-id", PcKeys::encodePrivate(key), PcKeys::encodePublic(key));
    // Parses as JSON but has no members, so reads fail as damaged until the thread replaces the
    // file.
    test::writeFile(scratch / "identity.json", "{}");
    auto fixer = test::runOnThread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        test::writeFile(scratch / "next.json", good);
        // A rename within one folder swaps the file in one step, so a reader finds either the old
        // content or the whole new one, never half of it.
        fs::rename(scratch / "next.json", scratch / "identity.json");
    });
    // Fifty reads with 49 pauses of 10 ms give about 490 ms, well beyond the 60 ms the thread
    // waits.
    const auto identity = PcIdentity::loadOrCreate(scratch.path(), {50, std::chrono::milliseconds(10)});
    // An exception in the thread would surface here as its text.
    EXPECT_EQ(test::thrownError(fixer.join()), "<no error>");
    EXPECT_EQ(identity.pcId, "late-id");
}

TEST(PcIdentity, ProcessesCreatingAtOnceAllEndWithTheOneIdentity) {
    test::TemporaryDirectory scratch;
    const fs::path folder = scratch / "pc-identity";
    const fs::path go = scratch / "go";
    constexpr int kProcesses = 8;
    std::vector<std::future<orvenkast::ProcessResult>> runs;
    // All the children are started before the go file exists, so its creation releases them close
    // together. The identity folder is missing too, which makes its creation part of the race.
    for (int i = 0; i < kProcesses; ++i) runs.push_back(startProbe({folder.string(), "--wait-for", go.string()}));
    test::writeFile(go, "");
    std::set<std::string> answers;
    for (auto& run : runs) {
        const auto result = run.get();
        EXPECT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError;
        answers.insert(result.standardOutput);
    }
    // Equal outputs collapse in the set, so one element means full agreement. The ASSERT also
    // protects the dereference of the first element below.
    ASSERT_EQ(answers.size(), 1u) << "every process returns the same identity";
    EXPECT_EQ(entries(folder), std::vector<std::string>{"identity.json"}) << "one file, no temporary file";
    const auto published = PcIdentity::loadOrCreate(folder);
    EXPECT_EQ(*answers.begin(), published.pcId + "\n" + published.publicKey + "\n");
}

TEST(PcIdentity, FailedWriteLeavesNoPartOfTheKeyBehind) {
    test::TemporaryDirectory scratch;
    const fs::path folder = scratch / "pc-identity";
    // Created beforehand so that the empty listing at the end describes a folder that exists.
    fs::create_directories(folder);
    // The file-size limit lets the first 64 bytes through and then fails the write.
    const auto result = startProbe({folder.string(), "--file-size-limit", "64"}).get();
    EXPECT_EQ(result.exitCode, 1);
    const std::string& output = result.standardOutput;
    EXPECT_EQ(output.rfind("ERROR FileError: ", 0), 0u) << output;
    // The limit cuts inside the private key. With an id of 36 characters, 9 + 36 + 16 = 61 bytes
    // come before the key, so the 64 bytes end with its first three characters, "MIG".
    EXPECT_EQ(output.find("MIG"), std::string::npos) << "no key material in the message";
    // Neither a temporary file nor a cut-off identity.json may stay. The latter would block every
    // later load, since a damaged file is not repaired.
    EXPECT_TRUE(entries(folder).empty()) << orvenkast::text::join(entries(folder), ", ");
}
