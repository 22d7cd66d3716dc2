/*
 * Exercises the download step of a release against a loopback HTTP server and a scratch folder,
 * looking at the disk after each stage. ReleaseFetch::fetch stores a listed file under a hidden
 * temporary name beside its destination and hands back a FetchedFile; moveIntoPlace puts that file
 * at the destination, while destroying it unmoved removes the temporary file. The split lets a
 * caller fetch a whole list first and replace installed files only once the fetches have
 * succeeded. A failed fetch has to leave the local folder exactly as it was.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Digest/FileHash.hpp"
#include "Foundation/Errors.hpp"
#include "Release/ReleaseFetch.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/TestSupport.hpp"

using namespace orvenkast;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The size counts bytes, not letters, and the SHA-1 comes from the text given here, not from what
// the server holds. Giving other text than publish() got is how the failure cases build an entry
// that cannot match.
ReleaseFile entryFor(const std::string& relativePath, const std::string& content) {
    return ReleaseFile{relativePath, static_cast<std::int64_t>(content.size()), digestHex(DigestAlgorithm::sha1, content)};
}

// Hidden ".download" files anywhere below a folder.
std::vector<std::string> temporaryFiles(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        if (name.starts_with(".") && name.ends_with(".download")) found.push_back(name);
    }
    return found;
}

// A release on the loopback server and a local folder, as the ERP client's
// files have them.
class ReleaseFetchTest : public ::testing::Test {
protected:
    ReleaseFetchTest() : local(scratch / "erp-legacy"), release(scratch / "release") {
        fs::create_directories(local);
        fs::create_directories(release);
        // The prefix equals the path of remoteBase in options(), so a file published as lib/x.jar
        // is requested at /downloads/erp/lib/x.jar.
        server.serveFolder("/downloads/erp/", release);
    }
    ReleaseFetch::Options options(
        ReleaseFetch::TemporaryName naming = ReleaseFetch::TemporaryName::uniqueSibling) const {
        ReleaseFetch::Options o{
            .remoteBase = server.url("/downloads/erp/"), .localBase = local, .temporaryName = naming};
        o.mismatchMessage = [](std::string_view path) {
            return "El archivo descargado no coincide con su SHA-1: " + std::string(path);
        };
        return o;
    }
    void publish(const std::string& relativePath, const std::string& content) {
        test::writeFile(release / relativePath, content);
    }

    // Must stay declared before local and release: members are built in declaration order, and the
    // constructor derives both paths from scratch. It is also destroyed after the server that
    // serves a folder inside it.
    test::TemporaryDirectory scratch;
    test::LoopbackServer server;
    fs::path local, release;
};

}  // namespace

TEST_F(ReleaseFetchTest, EveryFileIsVerifiedBeforeAnyIsMoved) {
    test::writeFile(local / "lib/x.jar", "old x");
    publish("lib/x.jar", "new x");
    publish("orvenkast-erp-client.jar", "client");
    const std::vector<ReleaseFile> entries = {entryFor("lib/x.jar", "new x"),
                                              entryFor("orvenkast-erp-client.jar", "client")};

    std::vector<FetchedFile> pending;
    for (const auto& entry : entries) pending.push_back(ReleaseFetch::fetch(entry, options()));

    EXPECT_EQ(test::readFile(local / "lib/x.jar"), "old x") << "nothing replaced before the moves";
    EXPECT_FALSE(fs::exists(local / "orvenkast-erp-client.jar"));
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].destination(), local / "lib/x.jar");
    const std::string name = pending[0].temporary().filename().string();
    // For process 4321 the name reads .x.jar.4321-, then 36 characters, then .download. The
    // process id and the UUID keep two fetches of one file from sharing a temporary file.
    const std::string prefix = ".x.jar." + std::to_string(::getpid()) + "-";
    EXPECT_TRUE(name.starts_with(prefix) && name.ends_with(".download")) << name;
    EXPECT_EQ(name.size(), prefix.size() + 36 + std::string(".download").size()) << "a UUID";
    EXPECT_EQ(pending[0].temporary().parent_path(), local / "lib");
    EXPECT_EQ(test::readFile(pending[0].temporary()), "new x");

    for (auto& fetched : pending) fetched.moveIntoPlace();
    // Destroying items that were already moved must not remove the files just put in place, or the
    // reads below would fail.
    pending.clear();
    EXPECT_EQ(test::readFile(local / "lib/x.jar"), "new x");
    EXPECT_EQ(test::readFile(local / "orvenkast-erp-client.jar"), "client");
    EXPECT_TRUE(temporaryFiles(local).empty());
}

TEST_F(ReleaseFetchTest, AFetchedFileThatIsNeverMovedLeavesNothingBehind) {
    test::writeFile(local / "a.jar", "installed");
    publish("a.jar", "newer");
    {
        std::vector<FetchedFile> pending;
        pending.push_back(ReleaseFetch::fetch(entryFor("a.jar", "newer"), options()));
        EXPECT_EQ(temporaryFiles(local).size(), 1u);
        FetchedFile moved = std::move(pending.front());  // a move hands the file on, once
        // Destroys the moved-from item. The count stays at 1 only if that item gave up its claim
        // to the file; otherwise its destructor would delete what the new owner holds.
        pending.clear();
        EXPECT_EQ(temporaryFiles(local).size(), 1u);
    }
    EXPECT_TRUE(temporaryFiles(local).empty());
    EXPECT_EQ(test::readFile(local / "a.jar"), "installed");
}

TEST_F(ReleaseFetchTest, TheSiblingNameIsFixedForAFolderOfOneRun) {
    publish("Contents/Info.plist", "plist");
    const FetchedFile fetched =
        ReleaseFetch::fetch(entryFor("Contents/Info.plist", "plist"), options(ReleaseFetch::TemporaryName::sibling));
    // No process id or UUID here: the name depends on the destination alone, so fetching the same
    // file again would use the same temporary path.
    EXPECT_EQ(fetched.temporary(), local / "Contents/.Info.plist.download");
    EXPECT_EQ(ReleaseFetch::temporaryFor(local / "a/b.txt", ReleaseFetch::TemporaryName::sibling),
              local / "a/.b.txt.download");
}

// A temporary name is a dot, the file's name and a suffix, and only the middle part is shortened.
// With .download as the suffix, 1 + 245 + 9 = 255 bytes, so 245 x's are kept and 246 lose one. The
// 250 bytes of ñ are cut to 244, as byte 245 would be half a letter.
TEST(ReleaseFetchNames, LongNamesAreCutOnACharacterBorderToFit) {
    std::string letters;  // 125 two-byte letters
    for (int i = 0; i < 125; ++i) letters += "\u00F1";
    const std::string unique = "." + std::to_string(::getpid()) + "-" + std::string(36, 'U') + ".download";
    // Room for the name with the unique suffix, rounded down to a letter.
    const std::size_t uniqueRoom = (ReleaseFetch::temporaryNameLimit - 1 - unique.size()) / 2 * 2;
    struct Case {
        const char* name;
        std::string file;
        ReleaseFetch::TemporaryName naming;
        std::string kept;  // the file's name as the temporary name holds it
    };
    const Case cases[] = {
        {"a short name is kept whole", "a.jar", ReleaseFetch::TemporaryName::uniqueSibling, "a.jar"},
        {"a name that just fits", std::string(245, 'x'), ReleaseFetch::TemporaryName::sibling, std::string(245, 'x')},
        {"one byte more is cut", std::string(246, 'x'), ReleaseFetch::TemporaryName::sibling, std::string(245, 'x')},
        {"a two-byte letter is never split", letters, ReleaseFetch::TemporaryName::sibling, letters.substr(0, 244)},
        {"room left by the process id and UUID", letters, ReleaseFetch::TemporaryName::uniqueSibling,
         letters.substr(0, uniqueRoom)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path temporary = ReleaseFetch::temporaryFor(fs::path("/base/lib") / c.file, c.naming);
        const std::string name = temporary.filename().string();
        EXPECT_EQ(temporary.parent_path(), fs::path("/base/lib"));
        EXPECT_LE(name.size(), ReleaseFetch::temporaryNameLimit);
        const std::string suffix = c.naming == ReleaseFetch::TemporaryName::sibling ? ".download" : unique;
        ASSERT_EQ(name.size(), 1 + c.kept.size() + suffix.size()) << name;
        EXPECT_EQ(name.substr(0, 1 + c.kept.size()), "." + c.kept);
        EXPECT_TRUE(name.ends_with(".download"));
    }
}

TEST_F(ReleaseFetchTest, FailuresLeaveNoTemporaryFileAndTheDestinationAsItWas) {
    const std::string listed = "sixteen bytes!!!";
    publish("same-size.jar", "SIXTEEN BYTES!!!");
    publish("short.jar", listed.substr(1));
    // The first 64 KiB chunk already passes the 16 listed bytes, so this body is refused for its
    // size and not by its SHA-1.
    server.chunked("/downloads/erp/endless.jar", std::vector<std::string>(200, std::string(64 * 1024, 'e')), 50ms);
    fs::create_directories(scratch / "outside");
    fs::create_symlink(scratch / "outside", local / "escape");
    struct Case {
        const char* name;
        ReleaseFile entry;
        std::string error;
        // Whether the server should see a request. Paths that leave the folder, by their text or
        // through a link, must be refused before anything is sent.
        bool requested;
    };
    const Case cases[] = {
        {"other bytes of the listed size", entryFor("same-size.jar", listed),
         "LauncherError: El archivo descargado no coincide con su SHA-1: same-size.jar", true},
        {"a shorter file", entryFor("short.jar", listed),
         "LauncherError: El archivo descargado no coincide con su SHA-1: short.jar", true},
        {"a body that passes the listed size", entryFor("endless.jar", listed),
         "LauncherError: La descarga de endless.jar superó el tamaño publicado (16 bytes).", true},
        {"a negative size, fetched whole and refused", ReleaseFile{"short.jar", -3, entryFor("short.jar", listed).sha1},
         "LauncherError: El archivo descargado no coincide con su SHA-1: short.jar", true},
        {"a file the server lacks", entryFor("missing.jar", listed),
         "HTTPStatusError: HTTP 404 en " + server.url("/downloads/erp/missing.jar").absoluteString() +
             ". Respuesta: Not Found",
         true},
        {"an unsafe path", entryFor("lib/../../x.jar", listed),
         "LauncherError: El manifiesto contiene una ruta fuera de la carpeta de instalación.", false},
        {"a link out of the folder", entryFor("escape/x.jar", listed),
         "LauncherError: El manifiesto contiene una ruta fuera de la carpeta de instalación.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written before the snapshot in each round, so the first case has an installed file to
        // preserve, while the others show that no file appears under a new name.
        test::writeFile(local / "same-size.jar", "installed");
        server.clearRequests();
        const auto before = test::folderSnapshot(local);
        EXPECT_EQ(test::thrownError([&] { (void)ReleaseFetch::fetch(c.entry, options()); }), c.error);
        EXPECT_EQ(test::folderSnapshot(local), before);
        EXPECT_EQ(server.requests().empty(), !c.requested);
    }
    EXPECT_TRUE(fs::is_empty(scratch / "outside"));
}
