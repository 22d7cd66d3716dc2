// The ERP client's files against the ERP server stand-in over loopback:
// real files in the test's own data folder, real HTTP, a real second
// process holding the folder's lock.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "Config/Paths.hpp"
#include "Digest/FileHash.hpp"
#include "Foundation/Connectivity.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Logging/LogFile.hpp"
#include "Process/ChildSpawn.hpp"
#include "Services/Client/ApplicationFiles.hpp"
#include "Services/Client/JavaClient.hpp"
#include "Support/ErpServerStandIn.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = ApplicationFiles::Outcome;

// The third field, PROD, is the environment folder() asks for, so what install() writes is what a
// sync of this key compares with its manifest.
const ImplementationKey acme{"acme", "Acme S.A.", "PROD"};
// Expected when the manifest itself gets an error status, before any file is requested.
// completeKept belongs to an error status on a file after the manifest was read.
const std::string verifyKept = "No se pudo verificar la actualización — se usarán los archivos instalados.";
const std::string completeKept = "No se pudo completar la actualización — se usarán los archivos instalados.";
// Only the message: test::thrownError puts the kind of error in front, so the tests compare with
// "LauncherError: " + outside.
const std::string outside = "El manifiesto contiene una ruta fuera de la carpeta de instalación.";

// FileHash::sha1 takes a path, so the content goes through a file in a temporary folder first.
std::string sha1Of(std::string_view content) {
    const test::TemporaryDirectory folder;
    test::writeFile(folder / "f", content);
    return FileHash::sha1(folder / "f");
}

// Builds one manifest line with its line break, so calls can be joined with +. line("lib/b.jar",
// "bb") gives lib/b.jar|2|, the 40 hex digits of the SHA-1 and \n. The size counts bytes, so a
// letter like ñ adds two.
std::string line(std::string_view path, std::string_view content) {
    return std::string(path) + "|" + std::to_string(content.size()) + "|" + sha1Of(content) + "\n";
}

// Every item below a folder that a sync may leave behind by mistake.
std::vector<std::string> temporaryFiles(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code error;
    // With an error code, a folder that does not exist yields the end iterator instead of an
    // exception, so the result is simply empty. An error while stepping on ends the loop too.
    for (fs::recursive_directory_iterator item(folder, error), end; !error && item != end; item.increment(error)) {
        const std::string name = item->path().filename().string();
        if (name.ends_with(".download") || name.ends_with(".tmp")) found.push_back(item->path().string());
    }
    return found;
}

// Tells whether a file was touched between two moments. A rename over it brings another inode, and
// a rewrite in place keeps the inode but moves the modification time, so both must be equal.
struct FileIdentity {
    ino_t inode;
    fs::file_time_type modified;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity(const fs::path& file) {
    struct stat status {};
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions return without a value and this
    // function has to return one.
    EXPECT_EQ(::lstat(file.c_str(), &status), 0) << file;
    return {status.st_ino, fs::last_write_time(file)};
}

// Joins the two sides of a sync: release_ is the folder the server publishes, folder() the one the
// client installs into. A test fills them with publish() and install(), runs sync(), then compares
// the folders, the requests the server saw and the status lines. GoogleTest builds a new fixture
// object for each test, but Connectivity's offline mark and the paths are not members of it.
class ApplicationFilesTest : public ::testing::Test {
protected:
    // Runs while files_ is being initialised, so it may use erp_, declared earlier, but not
    // status_, declared later. The short retry interval lets a sync that waits for the folder's
    // lock notice quickly that it is free.
    ApplicationFiles::Settings settings() {
        auto settings = ApplicationFiles::Settings::builtIn();
        settings.baseURL = erp_.baseURLFunction();
        settings.lockRetryInterval = 10ms;
        return settings;
    }

    void publish(const fs::path& relative, std::string_view content) { test::writeFile(release_ / relative, content); }
    void install(const fs::path& relative, std::string_view content) { test::writeFile(folder() / relative, content); }
    static fs::path folder() { return Paths::erpFolder("PROD"); }

    // A default stop_token has no stop state, so a sync without the argument can't be cancelled.
    Outcome sync(std::stop_token stop = {}) { return files_.sync(acme, status_.callback(), stop); }

    std::vector<std::string> diagnostics() { return test::logMessages(LogFile::launcher()); }

    // The order of these members matters: erp_ needs the path of release_, and files_ needs the
    // address of erp_. They are destroyed the other way round, so the client goes before the
    // server and the server before its files.
    test::TemporaryDirectory release_;
    test::ErpServerStandIn erp_{release_.path()};
    ApplicationFiles files_{settings()};
    // Keeps collecting over all syncs a test makes through sync(), so later counts include the
    // lines of earlier syncs.
    test::StatusRecorder status_;
};

TEST_F(ApplicationFilesTest, FirstSyncDownloadsEveryFileAndTheNextChangesNothing) {
    publish("target/orvenkast-erp-client.jar", R"({"launch": [{}]})");
    publish("lib/a b.jar", "library a");
    publish("lib/ñandú.jar", "library ñ");
    publish("config/app.properties", "x=1");

    EXPECT_EQ(sync(), Outcome::updated());
    // Equal snapshots mean that nothing is missing and nothing extra was left. The lock file
    // doesn't disturb this, as it lies beside the folder and not in it.
    EXPECT_EQ(test::folderSnapshot(folder()), test::folderSnapshot(release_.path()));
    for (const auto& item : fs::recursive_directory_iterator(folder())) {
        if (item.is_regular_file()) {
            EXPECT_EQ(test::fileMode(item.path()), 0644) << item.path();
        }
    }
    // The files were published with target first, yet they arrive in path order: the order comes
    // from the manifest, not from the writing of the files.
    EXPECT_EQ(status_.lines(), (std::vector<std::string>{"Actualizando: config/app.properties...",
                                                         "Actualizando: lib/a b.jar...",
                                                         "Actualizando: lib/ñandú.jar...",
                                                         "Actualizando: target/orvenkast-erp-client.jar..."}));
    // Each segment percent-encoded; no bearer on the client's files.
    EXPECT_EQ(erp_.requestedFileTargets(),
              (std::vector<std::string>{"/downloads/erp/config/app.properties", "/downloads/erp/lib/a%20b.jar",
                                        "/downloads/erp/lib/%C3%B1and%C3%BA.jar",
                                        "/downloads/erp/target/orvenkast-erp-client.jar"}));
    for (const auto& request : erp_.requests()) EXPECT_FALSE(request.header("Authorization")) << request.path;
    // A single entry for a manifest and four files: the base URL is looked up once in a sync, not
    // once per request.
    EXPECT_EQ(erp_.lookups(), (std::vector<std::pair<std::string, std::string>>{{"PROD", "acme"}}));
    EXPECT_EQ(temporaryFiles(folder()), std::vector<std::string>{});
    // The lock file stays after the sync. Were a lock file deleted on release, one process could
    // lock the deleted file while another creates and locks a new one, and both would believe they
    // hold the lock.
    EXPECT_TRUE(fs::exists(Paths::root() / "erp-legacy.lock"));

    const auto before = identity(folder() / "lib/a b.jar");
    const auto requestsBefore = erp_.requestedFiles().size();
    EXPECT_EQ(sync(), Outcome::unchanged());
    // requestedFiles() leaves out the manifest, so the count can stay the same although the second
    // sync has to read the manifest again to find nothing to do.
    EXPECT_EQ(erp_.requestedFiles().size(), requestsBefore);
    EXPECT_EQ(status_.lines().size(), 4u) << "no status line when nothing is downloaded";
    EXPECT_TRUE(identity(folder() / "lib/a b.jar") == before) << "a matching file is never rewritten";
}

// One file for each result of the comparison: same.jar matches, size.jar differs in size (8 bytes
// against 3), content.jar has 4 bytes on both sides so that only the SHA-1 tells them apart, and
// missing.jar isn't installed.
TEST_F(ApplicationFilesTest, OnlyDifferingFilesAreDownloadedAndUnlistedFilesStay) {
    publish("lib/same.jar", "same");
    publish("lib/size.jar", "new size");
    publish("lib/content.jar", "new!");
    publish("lib/missing.jar", "missing");
    install("lib/same.jar", "same");
    install("lib/size.jar", "old");
    install("lib/content.jar", "old!");
    install("lib/unlisted.jar", "mine");
    install("notes.txt", "notas");
    // The replaced file starts with another mode, so the 0644 checked below must be set by the
    // sync and can't be carried over from the old file.
    fs::permissions(folder() / "lib/content.jar", static_cast<fs::perms>(0600));
    const auto same = identity(folder() / "lib/same.jar");

    EXPECT_EQ(sync(), Outcome::updated());
    EXPECT_EQ(erp_.requestedFiles(), (std::vector<std::string>{"lib/content.jar", "lib/missing.jar", "lib/size.jar"}));
    EXPECT_TRUE(identity(folder() / "lib/same.jar") == same);
    EXPECT_EQ(test::readFile(folder() / "lib/size.jar"), "new size");
    EXPECT_EQ(test::readFile(folder() / "lib/content.jar"), "new!");
    EXPECT_EQ(test::fileMode(folder() / "lib/content.jar"), 0644);
    // A sync adds and replaces but doesn't mirror: files the manifest doesn't name belong to the
    // user and stay as they are.
    EXPECT_EQ(test::readFile(folder() / "lib/unlisted.jar"), "mine");
    EXPECT_EQ(test::readFile(folder() / "notes.txt"), "notas");
}

// Many more files than the comparison reads at once, matching and not in an
// irregular pattern: exactly those that differ are downloaded, in manifest
// order, each after its own status line.
TEST_F(ApplicationFilesTest, AmongManyFilesOnlyTheDifferingOnesAreDownloadedInOrder) {
    std::vector<std::string> differing;
    for (int index = 0; index < 40; ++index) {
        const std::string digits = std::to_string(index);
        // The number is padded to two digits so that path order is also number order: f02 comes
        // before f10. Without it the manifest would list f10 before f2, and differing would be in
        // the wrong order.
        const std::string path = "lib/f" + std::string(2 - digits.size(), '0') + digits + ".jar";
        // Sizes run from 1 byte for index 0 to 508 for index 39, so no two published files have
        // the same size.
        const std::string content(static_cast<std::size_t>(index * 13 + 1), 'a');
        publish(path, content);
        // Picks 17 of the 40. Even ones get other content of the same size: index 4 has 53 times b
        // against 53 times a. Odd ones get one byte more, as index 1 does, except 25 and 35, which
        // are multiples of 5 and are not installed at all.
        if (index % 3 == 1 || index % 7 == 0) {
            differing.push_back(path);
            // Other content of the same size, or another size.
            if (index % 2 == 0) install(path, std::string(content.size(), 'b'));
            else if (index % 5 != 0) install(path, content + "b");
        } else {
            install(path, content);
        }
    }
    std::vector<std::string> lines;
    for (const auto& path : differing) lines.push_back("Actualizando: " + path + "...");

    EXPECT_EQ(sync(), Outcome::updated());
    EXPECT_EQ(erp_.requestedFiles(), differing);
    EXPECT_EQ(status_.lines(), lines);
    EXPECT_EQ(test::folderSnapshot(folder()), test::folderSnapshot(release_.path()));
}

// The comparisons all come before the first download, and no destination
// changes before the renames: each line of a path listed twice is judged
// against the installed file, and the last line's download wins.
TEST_F(ApplicationFilesTest, EachLineOfAPathListedTwiceIsJudgedAgainstTheInstalledFile) {
    publish("lib/a.jar", "a");
    publish("lib/b.jar", "bb");
    install("lib/a.jar", "old a");
    // Traced through: the first a.jar line matches the installed "old a" and is skipped, b.jar is
    // missing and downloaded, the second a.jar line differs and is downloaded, and b.jar is
    // downloaded again because its first download has not been moved into place yet. That gives b,
    // a, b.
    erp_.setManifest(line("lib/a.jar", "old a") + line("lib/b.jar", "bb") + line("lib/a.jar", "a") +
                     line("lib/b.jar", "bb"));

    EXPECT_EQ(sync(), Outcome::updated());
    EXPECT_EQ(erp_.requestedFiles(), (std::vector<std::string>{"lib/b.jar", "lib/a.jar", "lib/b.jar"}));
    EXPECT_EQ(status_.lines(), (std::vector<std::string>{"Actualizando: lib/b.jar...", "Actualizando: lib/a.jar...",
                                                         "Actualizando: lib/b.jar..."}));
    EXPECT_EQ(test::readFile(folder() / "lib/a.jar"), "a");
    EXPECT_EQ(test::readFile(folder() / "lib/b.jar"), "bb");
    EXPECT_EQ(temporaryFiles(folder()), std::vector<std::string>{});
}

// A line that can't be read as path, size and SHA-1 is passed over in silence, while a line that
// can be read but doesn't fit the downloaded file ends the sync with an error. The table holds
// both kinds.
TEST_F(ApplicationFilesTest, LenientManifest) {
    const std::string good = "good";
    // Follows the unreadable line in the skipping cases: its download proves that the reading went
    // on after that line.
    const std::string goodLine = line("lib/good.jar", good);
    struct Case {
        const char* name;
        std::string manifest;
        std::string outcome;  // "updated", "unchanged" or the error
        std::vector<std::string> requested;
    };
    // The number past int64 is the largest value plus one. A plus sign is accepted, so +4 means 4.
    // A minus sign parses as well, but no file has -4 bytes, so the line leads to a download that
    // fails its check. In the line break case a lone \r stands before the good line and has to end
    // a line by itself, or the good line would be glued to the rest. "evil" has 4 bytes like
    // "good", so there only the SHA-1 can fail.
    const std::vector<Case> cases = {
        {"a line of two fields is skipped", "lib/two.jar|4\n" + goodLine, "updated", {"lib/good.jar"}},
        {"a size that is not decimal is skipped", "lib/x.jar|x|" + sha1Of("x") + "\n" + goodLine, "updated",
         {"lib/good.jar"}},
        {"a size with blanks is skipped", "lib/x.jar| 4|" + sha1Of("good") + "\n" + goodLine, "updated",
         {"lib/good.jar"}},
        {"an empty size is skipped", "lib/x.jar||" + sha1Of("x") + "\n" + goodLine, "updated", {"lib/good.jar"}},
        {"a size past int64 is skipped", "lib/x.jar|9223372036854775808|" + sha1Of("x") + "\n" + goodLine,
         "updated", {"lib/good.jar"}},
        {"four fields: the first three count", "lib/good.jar|+4|" + sha1Of(good) + "|extra|more\n", "updated",
         {"lib/good.jar"}},
        {"the SHA-1 in capitals between blanks", "lib/good.jar|4| \t" + text::asciiUppercased(sha1Of(good)) + "\u3000\n",
         "updated", {"lib/good.jar"}},
        {"every line break counts", "lib/two.jar|4\r\n\v\f\u2028\u2029\u0085\r" + goodLine, "updated",
         {"lib/good.jar"}},
        {"an empty manifest", "", "unchanged", {}},
        {"only empty lines", "\n\r\n\n", "unchanged", {}},
        {"only skipped lines", "a|b\nc\n", "unchanged", {}},
        {"a negative size is downloaded, then fails its check",
         "lib/good.jar|-4|" + sha1Of(good) + "\n",
         "LauncherError: El archivo descargado no coincide con su SHA-1: lib/good.jar", {"lib/good.jar"}},
        {"a file that is not what its line says",
         "lib/good.jar|4|" + sha1Of("evil") + "\n",
         "LauncherError: El archivo descargado no coincide con su SHA-1: lib/good.jar", {"lib/good.jar"}},
    };
    publish("lib/good.jar", good);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with nothing installed. Otherwise the good.jar of an earlier case would
        // match and no longer be downloaded.
        std::error_code ignored;
        fs::remove_all(folder(), ignored);
        erp_.server().clearRequests();
        erp_.setManifest(c.manifest);
        // A recorder for this case alone, since status_ would add up the lines of all cases.
        test::StatusRecorder status;

        // Stays empty when the sync throws. The comparison below takes the outcome if there was no
        // error and the error text otherwise.
        std::string outcome;
        const std::string error = test::thrownError([&] {
            const auto result = files_.sync(acme, status.callback());
            outcome = result == Outcome::updated() ? "updated" : result == Outcome::unchanged() ? "unchanged" : "other";
        });
        EXPECT_EQ(error == "<no error>" ? outcome : error, c.outcome);
        EXPECT_EQ(erp_.requestedFiles(), c.requested);
        // The status line comes before the download, so a file that then fails its check has one
        // as well.
        EXPECT_EQ(status.lines().size(), c.requested.size());
        EXPECT_EQ(temporaryFiles(folder()), std::vector<std::string>{});
        if (c.outcome != "updated") {
            EXPECT_FALSE(fs::exists(folder() / "lib/good.jar"));
        }
    }
}

// Lines are judged when their turn comes and not all in advance: a.jar and b.jar are downloaded,
// the third line fails, and d.jar after it is never asked for. Since files move into place only at
// the end, the two finished downloads change nothing.
TEST_F(ApplicationFilesTest, BadLineFailsWhereItStandsAfterEarlierDownloads) {
    struct Case {
        const char* name;
        std::string third;
        std::string error;
    };
    // The first SHA-1 is one digit short, the second has 40 characters but ends in g. Backslashes
    // are turned into slashes before anything else, which is why the first error names lib/c.jar
    // and why the third path counts as one with parent components. In the last case both path and
    // SHA-1 are bad, and the error shows which is looked at first.
    const std::vector<Case> cases = {
        {"a SHA-1 of 39 digits, the path after the backslash",
         "lib\\c.jar|1|" + std::string(39, 'a') + "\n",
         "LauncherError: SHA-1 inválido en el manifiesto para lib/c.jar."},
        {"a SHA-1 with a letter past f", "lib/c.jar|1|" + std::string(39, 'a') + "g\n",
         "LauncherError: SHA-1 inválido en el manifiesto para lib/c.jar."},
        {"backslashes with a parent component", "lib\\..\\..\\outside.jar|1|" + sha1Of("c") + "\n",
         "LauncherError: " + outside},
        {"an absolute path", "/etc/outside.jar|1|" + sha1Of("c") + "\n", "LauncherError: " + outside},
        {"a path from the home folder", "~/outside.jar|1|" + sha1Of("c") + "\n", "LauncherError: " + outside},
        {"the SHA-1 is judged before the path", "../outside.jar|1|xyz\n",
         "LauncherError: SHA-1 inválido en el manifiesto para ../outside.jar."},
    };
    publish("lib/a.jar", "a");
    publish("lib/b.jar", "b");
    // Both files are installed with old content, so both must be downloaded before the third line
    // and a move made too early would show in the snapshot.
    install("lib/a.jar", "old a");
    install("lib/b.jar", "old b");
    const auto before = test::folderSnapshot(folder());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        erp_.server().clearRequests();
        erp_.setManifest(line("lib/a.jar", "a") + line("lib/b.jar", "b") + c.third + line("lib/d.jar", "d"));
        EXPECT_EQ(test::thrownError([&] { sync(); }), c.error);
        EXPECT_EQ(erp_.requestedFiles(), (std::vector<std::string>{"lib/a.jar", "lib/b.jar"}));
        EXPECT_EQ(test::folderSnapshot(folder()), before) << "nothing moved, no temporary file left";
        // Where the path with two parent components would lead: lib/.. is the folder itself, and
        // one more step up is Paths::root().
        EXPECT_FALSE(fs::exists(Paths::root() / "outside.jar"));
    }
}

TEST_F(ApplicationFilesTest, ErrorStatusesKeepTheInstalledFiles) {
    publish("lib/a.jar", "a");
    publish("lib/b.jar", "b");
    install("lib/a.jar", "old a");
    install("lib/b.jar", "old b");
    const auto before = test::folderSnapshot(folder());

    // An error status on the manifest ends the sync before any file is requested, and the
    // installed files are used.
    erp_.setManifestStatus(404);
    EXPECT_EQ(sync(), Outcome::kept(verifyKept));
    EXPECT_EQ(erp_.requestedFiles(), std::vector<std::string>{});
    const auto lines = diagnostics();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Error HTTP al descargar list.txt: 404"), 1);

    erp_.setManifestStatus(503);
    EXPECT_EQ(sync(), Outcome::kept(verifyKept));
    EXPECT_EQ(diagnostics().back(), "Error HTTP al descargar list.txt: 503");

    // Gives the manifest its normal answer back, so that the next sync gets as far as the files.
    erp_.setManifestStatus(std::nullopt);
    erp_.setFileStatus("lib/b.jar", 404);
    EXPECT_EQ(sync(), Outcome::kept(completeKept));
    EXPECT_EQ(erp_.requestedFiles(), (std::vector<std::string>{"lib/a.jar", "lib/b.jar"}));
    // a.jar was downloaded without trouble before b.jar got its 404, yet it isn't installed: a
    // release is taken over whole or not at all.
    EXPECT_EQ(test::folderSnapshot(folder()), before);
    // An error status is still an answer, so the server counts as reachable and later syncs go on
    // asking.
    EXPECT_FALSE(Connectivity::isOffline());
}

TEST_F(ApplicationFilesTest, NetworkLostOnTheThirdOfThreeFilesGoesOffline) {
    publish("lib/a.jar", "aaaa");
    publish("lib/b.jar", "bbbb");
    publish("lib/c.jar", std::string(100'000, 'c'));
    install("lib/a.jar", "old");
    const auto before = test::folderSnapshot(folder());
    // Counts file requests, so the first two downloads finish and the connection breaks in the one
    // for c.jar.
    erp_.breakTransfer(3);

    EXPECT_EQ(sync(), Outcome::offline());
    // Here the connection itself was lost, unlike with an error status, and that marks the whole
    // process offline, not only this sync.
    EXPECT_TRUE(Connectivity::isOffline());
    EXPECT_EQ(erp_.requestedFiles(), (std::vector<std::string>{"lib/a.jar", "lib/b.jar", "lib/c.jar"}));
    EXPECT_EQ(test::folderSnapshot(folder()), before) << "the two verified files were removed, none moved";

    // From now on the process is offline: no request at all.
    erp_.server().clearRequests();
    EXPECT_EQ(sync(), Outcome::offline());
    EXPECT_EQ(erp_.requests().size(), 0u);
}

TEST_F(ApplicationFilesTest, StopRequestDuringADownloadEndsTheSync) {
    publish("lib/a.jar", "a");
    publish("lib/b.jar", "b");
    std::stop_source stop;
    // Called when the server receives the request, at a moment when the client has already
    // verified a.jar and waits for b.jar. The stop must therefore be seen during the transfer and
    // not merely between two files.
    erp_.onFileRequest([&](const std::string& path) {
        if (path != "lib/b.jar") return;
        stop.request_stop();
        erp_.server().pause(5s);  // the answer never comes before the stop is seen
    });
    EXPECT_EQ(test::thrownError([&] { sync(stop.get_token()); }), "CancellationError: La operación fue cancelada.");
    EXPECT_FALSE(fs::exists(folder() / "lib/a.jar")) << "the verified first file was not moved";
    EXPECT_EQ(temporaryFiles(folder()), std::vector<std::string>{});
    // A stop is the caller's wish and says nothing about the network, so the process must not be
    // marked offline.
    EXPECT_FALSE(Connectivity::isOffline());
}

TEST_F(ApplicationFilesTest, OfflineMakesNoRequest) {
    publish("lib/a.jar", "a");
    Connectivity::markOffline();
    EXPECT_EQ(sync(), Outcome::offline());
    EXPECT_EQ(erp_.requests().size(), 0u);
    // Not even the base URL is looked up, and the folder isn't created: the offline mark is
    // checked before all other steps.
    EXPECT_EQ(erp_.lookups().size(), 0u);
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(ApplicationFilesTest, UnreachableServerGoesOffline) {
    // Needs this-> because the new variable hides the member function of the same name from its
    // own declaration on.
    auto settings = this->settings();
    // Nothing listens on this port, so the connection is refused and no HTTP answer comes back.
    const int port = test::LoopbackServer::closedPort();
    settings.baseURL = [port](std::string_view, std::string_view) {
        return URL::fromTrusted("http://127.0.0.1:" + std::to_string(port));
    };
    const ApplicationFiles files(settings);
    // An empty status callback is allowed; the sync then reports to nobody.
    EXPECT_EQ(files.sync(acme, {}), Outcome::offline());
    EXPECT_TRUE(Connectivity::isOffline());
}

TEST_F(ApplicationFilesTest, SymbolicLinksInsideTheFolderLeadNoWriteOutside) {
    const test::TemporaryDirectory elsewhere;
    publish("lib/a.jar", "a");
    publish("x.jar", "x");
    fs::create_directories(folder());
    // The link is a folder on the way to the file. A rename would follow it and write into
    // elsewhere, so such a path is refused like one with parent components, and before its file is
    // requested.
    fs::create_directory_symlink(elsewhere.path(), folder() / "lib");

    // Lists a.jar alone. The manifest of the release would also name x.jar, which is kept for the
    // second half.
    erp_.setManifest(line("lib/a.jar", "a"));
    EXPECT_EQ(test::thrownError([&] { sync(); }), "LauncherError: " + outside);
    EXPECT_EQ(erp_.requestedFiles(), std::vector<std::string>{});
    EXPECT_EQ(test::folderSnapshot(elsewhere.path()), (std::map<std::string, std::string>{}));

    // A link at a destination is replaced by the rename, not followed.
    test::writeFile(elsewhere / "target.jar", "outside file");
    fs::create_symlink(elsewhere / "target.jar", folder() / "x.jar");
    erp_.setManifest(line("x.jar", "x"));
    EXPECT_EQ(sync(), Outcome::updated());
    EXPECT_EQ(test::readFile(elsewhere / "target.jar"), "outside file");
    EXPECT_FALSE(fs::is_symlink(folder() / "x.jar"));
    EXPECT_EQ(test::readFile(folder() / "x.jar"), "x");
}

TEST_F(ApplicationFilesTest, LongFileNamesStillGetATemporaryName) {
    // 250 bytes of name, accented letters among them: the temporary name
    // is cut on a character border to fit the file system's 255 bytes.
    std::string name;
    while (name.size() < 242) name += "ñ";
    // 121 letters of two bytes make 242, and the suffix brings the name to 246. The 9 bytes left
    // below 255 are too few for the process ID, UUID and ending that a temporary name adds.
    name += ".jar";
    publish("lib/" + name, "long");
    EXPECT_EQ(sync(), Outcome::updated());
    EXPECT_EQ(test::readFile(folder() / "lib" / name), "long");
    EXPECT_EQ(temporaryFiles(folder()), std::vector<std::string>{});
}

TEST_F(ApplicationFilesTest, FolderThatCannotBeMadeIsThrown) {
    const test::TemporaryDirectory scratch;
    test::writeFile(scratch / "a-file", "");
    auto settings = this->settings();
    // The parent of this folder is a regular file, so creating the folder has to fail, whatever
    // rights the user running the test has.
    settings.erpFolder = [&](std::string_view) { return scratch / "a-file" / "erp-legacy"; };
    const ApplicationFiles files(settings);
    // Only the start is compared, as the rest depends on the temporary path and on the system's
    // wording.
    EXPECT_TRUE(test::thrownError([&] { files.sync(acme, {}); }).starts_with("FileError: "));
    // The folder is prepared before the server is asked, so a folder that can't be used costs no
    // request.
    EXPECT_EQ(erp_.manifestRequests(), 0u);
}

TEST_F(ApplicationFilesTest, LockHeldByAnotherProcessIsWaitedFor) {
    publish("lib/a.jar", "a");
    fs::create_directories(folder());
    // The folder must exist first, because with it comes its parent, in which the holder creates
    // the lock file.
    const fs::path lock = ApplicationFiles::lockFile(folder());
    EXPECT_EQ(lock, Paths::root() / "erp-legacy.lock");
    // One process holds it: the shell opens the lock file, flock(1) locks
    // that descriptor, and the shell becomes the sleep, keeping it; ending
    // that pid releases the lock.
    const pid_t holder = spawnChild(
        {"/bin/bash", {"-c", R"(exec 9>"$0" && /usr/bin/flock -x 9 && exec sleep 30)", lock.string()}, {}, {}, {}, {}, {}});
    // Wait until the holder has the lock.
    for (int attempt = 0;; ++attempt) {
        // 500 tries with 10 ms between them give the shell about five seconds to start and take
        // the lock.
        ASSERT_LT(attempt, 500) << "flock never took the lock";
        // Opened without O_CREAT: as long as the shell hasn't made the file, this fails and counts
        // as not held yet.
        const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        // Every open() has a lock of its own under flock, so this attempt fails once the holder
        // has the lock. If it succeeds, close() gives the lock back at once, and the holder's
        // flock, which waits, takes it afterwards.
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0) ::close(fd);
        if (held) break;
        std::this_thread::sleep_for(10ms);
    }

    // A stop request ends the wait.
    std::stop_source stop;
    // Runs on its own thread, since the sync blocks until the lock is free or a stop is requested.
    auto cancelled = std::async(std::launch::async, [&] { return test::thrownError([&] { sync(stop.get_token()); }); });
    // Long enough for some thirty attempts at the lock, so a sync that ignored it would have asked
    // for the manifest by now.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(erp_.manifestRequests(), 0u) << "no request while another sync holds the folder";
    stop.request_stop();
    EXPECT_EQ(cancelled.get(), "CancellationError: La operación fue cancelada.");

    // The wait ends when the holder goes.
    auto waiting = std::async(std::launch::async, [&] { return sync(); });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(erp_.manifestRequests(), 0u);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(waiting.get(), Outcome::updated());
    EXPECT_EQ(test::readFile(folder() / "lib/a.jar"), "a");
}

TEST_F(ApplicationFilesTest, OverlappingSyncsOfOneFolderEndWithOneServersRelease) {
    // Two implementations of one environment on two servers. Server A's
    // second file is held while B starts; without the lock, B would move its
    // files in meanwhile and A's late rename would leave A's y.jar beside
    // B's x.jar.
    const test::TemporaryDirectory releaseB;
    test::ErpServerStandIn erpB(releaseB.path());
    publish("lib/x.jar", "x from A");
    publish("lib/y.jar", "y from A");
    test::writeFile(releaseB / "lib/x.jar", "x from B, longer");
    test::writeFile(releaseB / "lib/y.jar", "y from B, longer");
    // A's x.jar is installed already, so A downloads y.jar alone and is held exactly there, with
    // its lock taken and nothing moved.
    install("lib/x.jar", "x from A");

    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool release = false;
    // However the test ends, the held transfer is let go, so the server can stop.
    struct Release {
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& release;
        ~Release() {
            {
                // The flag changes under the mutex. Otherwise the change could fall between the
                // waiting thread's check and its sleep, and the notification would be lost.
                std::lock_guard lock(mutex);
                release = true;
            }
            changed.notify_all();
        }
    } releaseAtEnd{mutex, changed, release};
    erp_.onFileRequest([&](const std::string& path) {
        if (path != "lib/y.jar") return;
        // wait() frees the mutex while it sleeps, so the test can set release. One condition
        // variable serves both flags: holding is reported to the test, release to this handler,
        // and each side checks its own flag after waking.
        std::unique_lock lock(mutex);
        holding = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });

    auto settingsB = settings();
    settingsB.baseURL = erpB.baseURLFunction();
    const ApplicationFiles filesB(settingsB);

    // Both keys name PROD, so both clients share one folder and one lock although implementation
    // and server differ.
    auto syncA = std::async(std::launch::async, [&] { return files_.sync({"acme", "Acme", "PROD"}, {}); });
    {
        // B must not start before A holds the lock. Once y.jar has been requested, that is
        // certain.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return holding; }));
    }
    auto syncB = std::async(std::launch::async, [&] { return filesB.sync({"beta", "Beta", "PROD"}, {}); });
    // Gives B time to reach the lock and try it repeatedly. The check after it would prove nothing
    // if B had not started yet.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(erpB.manifestRequests(), 0u) << "B waits for A's sync to end";
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    EXPECT_EQ(syncA.get(), Outcome::updated());
    // B compares only after A has finished. Its files are longer than A's, so both differ and are
    // downloaded, and the folder ends as B's release alone.
    EXPECT_EQ(syncB.get(), Outcome::updated());

    EXPECT_EQ(test::folderSnapshot(folder()), test::folderSnapshot(releaseB.path()));
}

// A process of ours that the test ends however it goes (SIGKILL, then reaped).
struct OwnedChild {
    // -1 means that there is no process to end.
    pid_t pid = -1;
    ~OwnedChild() { end(); }
    void end() {
        // kill() takes 0 and negative numbers as process groups, and -1 as all processes it may
        // signal, so such a value must never reach it.
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // The number may be given to a new process once the child is reaped. Clearing it keeps a
        // second end(), such as the destructor's, from killing that one.
        pid = -1;
    }
};

// The hidden download files below a folder, whatever their naming, with
// their sizes: what a killed sync may leave.
std::map<std::string, std::uintmax_t> hiddenDownloads(const fs::path& folder) {
    std::map<std::string, std::uintmax_t> found;
    std::error_code error;
    // The folder is also read while a child is writing in it, so files may appear and vanish
    // between two steps. The error codes keep that from throwing.
    for (fs::recursive_directory_iterator item(folder, error), end; !error && item != end; item.increment(error)) {
        const std::string name = item->path().filename().string();
        // Looks for .download anywhere in the name and not just at its end, since a transfer in
        // progress has a further ending after it, as in .download-Ab3dE9. temporaryFiles() doesn't
        // match those.
        if (!name.starts_with(".") || name.find(".download") == std::string::npos) continue;
        std::error_code ignored;
        found[item->path().lexically_relative(folder).string()] = fs::file_size(item->path(), ignored);
    }
    return found;
}

// Runs a sync in a child process and kills it, as no destructor runs then and its files stay
// behind. The next sync must tell from the names alone which files are abandoned: those in a known
// naming whose process no longer lives.
TEST_F(ApplicationFilesTest, NextSyncRemovesWhatAKilledSyncLeftButNotWhatALiveProcessWrites) {
    const std::string big(64 * 1024, 'b');
    const std::string longName = "lib/" + std::string(120, 'l') + ".jar";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // published, in manifest order
        std::size_t stalledRequest;                              // the request the kill comes in
        std::size_t verifiedLeft;                                // downloads verified before it
    };
    const Case cases[] = {
        {"killed in the first download", {{"a.jar", big}, {"lib/b.jar", "b"}}, 1, 0},
        {"killed in the last download, the others verified and waiting",
         {{"a.jar", "a"}, {"lib/b.jar", "b"}, {longName, big}},
         3,
         2},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Both folders are emptied, so files from the first case can't match or be published in
        // the second.
        fs::remove_all(release_.path());
        fs::remove_all(folder());
        for (const auto& [path, content] : row.files) publish(path, content);
        // The transfer stops partway and stays open, so the child can't finish before it is
        // killed.
        erp_.stallTransfer(row.stalledRequest);

        OwnedChild child;
        child.pid = spawnChild({test::helperProgram("ServiceRunChild"),
                                {"sync", erp_.baseURL().absoluteString()}, {}, {}, {}, {}, {}});
        // Killed once the stalled download has bytes on disk beside the
        // verified ones.
        std::map<std::string, std::uintmax_t> left;
        for (int attempt = 0;; ++attempt) {
            ASSERT_LT(attempt, 2000) << "the child never reached the stalled download";
            left = hiddenDownloads(folder());
            // A name with .download- belongs to a transfer in progress, and a size above 0 shows
            // that bytes have arrived. Together with the count this fixes the moment: in the
            // second case two verified files and the stalled one, so three.
            const bool cut = std::any_of(left.begin(), left.end(), [](const auto& item) {
                return item.first.find(".download-") != std::string::npos && item.second > 0;
            });
            if (cut && left.size() == row.verifiedLeft + 1) break;
            std::this_thread::sleep_for(5ms);
        }
        // Must be read before end(), which sets pid to -1.
        const std::string childPid = std::to_string(child.pid);
        child.end();
        for (const auto& [path, size] : left) {
            EXPECT_NE(path.find("." + childPid), std::string::npos) << path << ": every file names its process";
        }

        // A live process's downloads, and a look-alike of no naming of ours.
        OwnedChild live;
        // Its only use is a process ID that is certain to be alive during the next sync.
        live.pid = spawnChild({"/bin/sleep", {"30"}, {}, {}, {}, {}, {}});
        const std::string livePid = std::to_string(live.pid);
        const std::string uuid = "0C1E5B2A-7D3F-4E8A-9B6C-1D2E3F4A5B6C";
        // Both namings a sync can leave: the file a download ends up in, and the transfer's own
        // file, which puts another dot in front and another process ID and ending behind the first
        // name.
        const std::vector<std::string> kept{"lib/.b.jar." + livePid + "-" + uuid + ".download",
                                            "lib/..b.jar." + livePid + "-" + uuid + ".download." + livePid +
                                                ".download-Ab3dE9"};
        // Its process is dead, so the process ID alone would allow removal. What protects it is
        // the part after the ID, which isn't a UUID.
        const std::string lookAlike =
            "lib/.b.jar." + std::to_string(test::deadProcessID()) + "-not-a-uuid.download";
        for (const auto& path : kept) install(path, "live");
        install(lookAlike, "not ours");

        // The log already holds messages from earlier syncs, so only those after this point are
        // counted.
        const std::size_t linesBefore = diagnostics().size();
        EXPECT_EQ(sync(), Outcome::updated());
        for (const auto& [path, content] : row.files) EXPECT_EQ(test::readFile(folder() / path), content) << path;
        std::map<std::string, std::uintmax_t> expected;
        // The sizes of the contents written above: "live" has 4 bytes, "not ours" has 8.
        for (const auto& path : kept) expected[path] = 4;
        expected[lookAlike] = 8;
        EXPECT_EQ(hiddenDownloads(folder()), expected) << "what the killed sync left is gone, nothing else";
        const auto lines = diagnostics();
        // One message for each file the killed child left, so no removal goes unlogged and no file
        // is reported twice.
        EXPECT_EQ(std::count_if(lines.begin() + static_cast<long>(linesBefore), lines.end(),
                                [](const std::string& line) {
                                    return line.starts_with("Se eliminó la descarga abandonada ");
                                }),
                  static_cast<long>(left.size()));

        // Once that process has ended, its files go too.
        live.end();
        // Removing abandoned downloads doesn't count as an update: the installed files already
        // match, so the outcome is unchanged.
        EXPECT_EQ(sync(), Outcome::unchanged());
        EXPECT_EQ(hiddenDownloads(folder()), (std::map<std::string, std::uintmax_t>{{lookAlike, 8}}));
        // Lifts the stall, so it can't reach into the next case before that sets its own.
        erp_.stallTransfer(std::nullopt);
    }
}

// Needs no server or sync: erpFolder is pointed at a folder filled by hand, and jar() only looks
// at what lies there.
TEST(ApplicationFilesJarTest, TargetJarComesFirst) {
    struct Case {
        const char* name;
        std::vector<std::string> present;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"both: the one under target", {"target/orvenkast-erp-client.jar", "orvenkast-erp-client.jar"},
         "target/orvenkast-erp-client.jar"},
        {"only the top-level one", {"orvenkast-erp-client.jar"}, "orvenkast-erp-client.jar"},
        {"only under target", {"target/orvenkast-erp-client.jar"}, "target/orvenkast-erp-client.jar"},
        {"a folder counts as an item", {"target/orvenkast-erp-client.jar/"}, "target/orvenkast-erp-client.jar"},
        {"other files are no jar", {"target/other.jar", "lib/orvenkast-erp-client.jar"}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TemporaryDirectory folder;
        for (const auto& item : c.present) {
            // A slash at the end asks for a folder of that name. Expected paths are written
            // without it.
            if (item.ends_with("/")) {
                fs::create_directories(folder / item);
            } else {
                test::writeFile(folder / item, "jar");
            }
        }
        auto settings = ApplicationFiles::Settings::builtIn();
        settings.erpFolder = [&](std::string_view) { return folder.path(); };
        const ApplicationFiles files(settings);
        const auto jar = files.jar(acme);
        EXPECT_EQ(jar ? jar->string() : "<none>", c.expected ? (folder / *c.expected).string() : "<none>");
        // Must agree with jar() in every case, as a launcher that asks one and then uses the other
        // would otherwise fail.
        EXPECT_EQ(files.hasRunnableApplication(acme), c.expected.has_value());
    }
}

TEST(ApplicationFilesJarTest, DanglingLinkCountsAndEnvironmentsHaveTheirOwnFolder) {
    const ApplicationFiles files(ApplicationFiles::Settings::builtIn());
    fs::create_directories(Paths::erpFolder("DEV") / "target");
    // The target doesn't exist, so a check that follows links would find nothing. jar() must look
    // at the link itself.
    fs::create_symlink("/nowhere/at/all.jar", Paths::erpFolder("DEV") / "target" / "orvenkast-erp-client.jar");
    EXPECT_EQ(files.jar({"acme", "Acme", "DEV"}).value_or("<none>").string(),
              (Paths::root() / "erp-legacy-dev/target/orvenkast-erp-client.jar").string());
    EXPECT_FALSE(files.jar({"acme", "Acme", "PROD"}));
    // The case of the environment counts: dev doesn't find the jar that was put in the folder of
    // DEV.
    EXPECT_FALSE(files.hasRunnableApplication({"acme", "Acme", "dev"}));
}

TEST_F(ApplicationFilesTest, TheSyncedJarIsWhatTheClientRuns) {
    // The fake client's behaviour is its jar's content, so an exit code of
    // 42 proves that argument 5 is the jar the sync put in place.
    publish("target/orvenkast-erp-client.jar", R"({"launch": [{"exit": 42}]})");
    // ASSERT, because the steps below use the jar this sync installs and would fail for other
    // reasons without it.
    ASSERT_EQ(sync(), Outcome::updated());
    const auto jar = files_.jar(acme);
    ASSERT_TRUE(jar);
    auto settings = JavaClient::Settings::builtIn();
    settings.javaExecutable = test::helperProgram("JavaStandIn");
    settings.pollInterval = 20ms;
    const auto result = JavaClient(settings).launch({acme, *jar, {}}, 10s);
    // exited() has a value to read only when the client has ended, so the test stops here if it is
    // still running.
    ASSERT_FALSE(result.isRunning());
    EXPECT_TRUE(result.exited()->status.exitedWith(42));
    EXPECT_EQ(JavaClient(settings).arguments({acme, *jar, {}})[2], (folder() / "target/orvenkast-erp-client.jar").string());
}

}  // namespace
}  // namespace orvenkast
