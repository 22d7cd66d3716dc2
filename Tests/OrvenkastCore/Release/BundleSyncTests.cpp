/*
 * Exercises the update of an installed bundle from a release folder: reading the manifest,
 * comparing a bundle with it, and building a complete staging copy. A loopback server serves the
 * release folder and records its requests, so tests can show which files were fetched and which
 * were taken from the installed copy. Several tests snapshot the installed bundle before staging
 * and compare it afterwards, since an update must leave it alone. Failures are compared by error
 * type and message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Config/AppConfig.hpp"
#include "Digest/FileHash.hpp"
#include "Foundation/Errors.hpp"
#include "Net/HTTPStatusError.hpp"
#include "Release/BundleSync.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/TestSupport.hpp"

using namespace orvenkast;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Ends in a slash because relative paths are appended to it directly.
const std::string releasePath = "/orvenkast-launcher/macos/";

// Size in bytes and SHA-1 are computed from the content, so an entry is right by construction.
// Passing content other than what is published gives a deliberate mismatch.
ReleaseFile entryFor(const std::string& relativePath, const std::string& content) {
    return ReleaseFile{relativePath, static_cast<std::int64_t>(content.size()), digestHex(DigestAlgorithm::sha1, content)};
}

// One line for each entry, path, size and SHA-1 separated by bars, for instance
// "Contents/Info.plist|5|<SHA-1>" for the content "plist".
std::string manifestText(const std::vector<ReleaseFile>& entries) {
    std::string text;
    for (const auto& entry : entries) {
        text += entry.relativePath + "|" + std::to_string(entry.size) + "|" + entry.sha1 + "\n";
    }
    return text;
}

std::vector<std::string> leftoverDownloads(const fs::path& folder) {
    std::vector<std::string> found;
    // Throws if the folder does not exist, so callers need a staging folder that has been created.
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        // Looks for ".download" anywhere in the path rather than at its end, so partial files with
        // random characters after it are found as well.
        if (item.path().filename().string().starts_with(".") && item.path().string().find(".download") != std::string::npos) {
            found.push_back(item.path().string());
        }
    }
    return found;
}

// A release folder on the loopback server, an installed bundle and a
// staging folder beside it.
class BundleSyncTest : public ::testing::Test {
protected:
    BundleSyncTest()
        : installed(scratch / "Applications/Orvenkast ERP.app"),
          staging(scratch / "update/Orvenkast ERP.app"),
          release(scratch / "release") {
        fs::create_directories(installed);
        fs::create_directories(release);
        // Files are published by writing them into this folder; a path without a file is answered
        // with 404.
        server.serveFolder(releasePath, release);
    }

    // Passing a copy tool replaces the one that makes the staging copy, which lets a test force
    // that step to fail.
    BundleSync sync(std::optional<fs::path> copyTool = std::nullopt) const {
        BundleSync::Settings settings{.releaseURL = server.url(releasePath), .tools = test::standInTools()};
        if (copyTool) settings.tools.ditto = *copyTool;
        return BundleSync(std::move(settings));
    }
    void publish(const std::string& relativePath, const std::string& content) {
        test::writeFile(release / relativePath, content);
    }
    // Counts the requests for one file since the server started or was last cleared; zero means
    // that the file was reused.
    std::size_t requestsFor(const std::string& relativePath) const {
        return server.requests(releasePath + relativePath).size();
    }

    // Declared first because the paths are initialised from it. It is also destroyed last, so the
    // folder outlives the server that reads from it.
    test::TemporaryDirectory scratch;
    test::LoopbackServer server;
    fs::path installed, staging, release;
};

}  // namespace

TEST(BundleSyncURLs, ReleaseFolderEndsInASlash) {
    // With or without a final slash the base must lead to the same address, neither doubling the
    // slash nor dropping the last folder.
    for (const char* base : {"https://downloads.example/orvenkast", "https://downloads.example/orvenkast/"}) {
        const URL url = BundleSync::releaseURL(URL::fromTrusted(base), "orvenkast-launcher");
        EXPECT_EQ(url.absoluteString(), "https://downloads.example/orvenkast/orvenkast-launcher/macos/") << base;
    }
    // Built from the name alone, it takes its base address from the application's configuration.
    const BundleSync builtIn("orvenkast-launcher");
    EXPECT_EQ(builtIn.releaseURL(), BundleSync::releaseURL(AppConfig::downloadBaseURL(), "orvenkast-launcher"));
    EXPECT_EQ(builtIn.manifestURL().absoluteString(), builtIn.releaseURL().absoluteString() + "list.txt");
}

// Sorts failures by whether trying again could help: a status error ends the fetch after one
// request, while a manifest that cannot be read uses up every attempt.
TEST_F(BundleSyncTest, FetchManifestRetriesOnlyWhatAnotherAttemptCanMend) {
    const std::string manifestPath = releasePath + "list.txt";

    // Fewer than one attempt sends nothing.
    EXPECT_EQ(test::thrownError([&] { sync().fetchManifest(0, 5s); }), "LauncherError: No se pudo descargar list.txt.");
    EXPECT_TRUE(server.requests().empty());

    // A status error is final at once.
    EXPECT_TRUE(test::thrownError([&] { sync().fetchManifest(3, 5s); }).starts_with("HTTPStatusError: HTTP 404 en "));
    EXPECT_EQ(server.requests(manifestPath).size(), 1u);

    // A manifest that the reader refuses is fetched once per attempt, and the
    // reader's message comes through unchanged.
    server.clearRequests();
    // A delivered answer with a faulty line: the third field, the SHA-1, is absent.
    server.answer(manifestPath, {200, "Contents/Info.plist|12"});
    EXPECT_EQ(test::thrownError([&] { sync().fetchManifest(3, 5s); }), "LauncherError: Entrada inválida en list.txt: Contents/Info.plist|12");
    EXPECT_EQ(server.requests(manifestPath).size(), 3u);

    // A good manifest is read in line order.
    const std::vector<ReleaseFile> entries = {entryFor("Contents/Info.plist", "plist"),
                                              entryFor("Contents/MacOS/OrvenkastLauncher", "exe")};
    server.answer(manifestPath, {200, manifestText(entries)});
    EXPECT_EQ(sync().fetchManifest(3, 5s), entries);
}

TEST_F(BundleSyncTest, FetchManifestReadsAtMostSixteenMebibytes) {
    const std::string manifestPath = releasePath + "list.txt";
    // The limit of 16777216 bytes equals 256 of these chunks, so it is passed before all 300 have
    // arrived. Without a Content-Length the size cannot be refused in advance; the bytes have to
    // be counted as they come.
    const std::vector<std::string> chunks(300, std::string(64 * 1024, 'm'));  // 18.75 MiB, no Content-Length
    server.chunked(manifestPath, chunks);
    EXPECT_EQ(test::thrownError([&] { sync().fetchManifest(2, 5s); }),
              "LauncherError: La respuesta de " + server.url(manifestPath).absoluteString() +
                  " es demasiado grande (más de 16777216 bytes).");
    // Two attempts were allowed and both were used, unlike with a status error.
    EXPECT_EQ(server.requests(manifestPath).size(), 2u) << "another attempt may mend it";

    // An error answer is read to 64 KiB and its transfer stopped there: 200
    // chunks 50 ms apart would take ten seconds.
    server.chunked(manifestPath, chunks, 50ms, 500);
    const auto started = std::chrono::steady_clock::now();
    try {
        sync().fetchManifest(3, 30s);
        // Reached only if the call returns normally, which would otherwise pass unnoticed.
        FAIL() << "no error";
    } catch (const HTTPStatusError& error) {
        EXPECT_EQ(error.statusCode(), 500);
        // Exactly the limit: the body is cut there, not discarded, so the error still carries the
        // beginning of the answer.
        EXPECT_EQ(error.rawBody().size(), HTTPStatusError::rawBodyLimit);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(BundleSyncTest, FetchManifestStopsRetryingWhenStopped) {
    std::stop_source stop;
    // Requested before the call, so the token must be looked at before the first request and not
    // just between attempts.
    stop.request_stop();
    EXPECT_THROW(sync().fetchManifest(3, 5s, stop.get_token()), CancellationError);
    EXPECT_TRUE(server.requests().empty());
}

// A bundle is current when its set of regular files equals the listed paths and each file agrees
// in size and SHA-1. The test starts from a matching bundle and breaks one condition at a time.
TEST_F(BundleSyncTest, IsCurrentComparesTheFileSetThenEveryFile) {
    const std::vector<ReleaseFile> entries = {entryFor("Contents/Info.plist", "plist"),
                                              entryFor("Contents/MacOS/OrvenkastLauncher", "exe")};
    test::writeFile(installed / "Contents/Info.plist", "plist");
    test::writeFile(installed / "Contents/MacOS/OrvenkastLauncher", "exe");
    // Neither a dot file nor a link counts.
    test::writeFile(installed / "Contents/.DS_Store", "finder");
    fs::create_symlink("MacOS/OrvenkastLauncher", installed / "Contents/link");
    EXPECT_TRUE(BundleSync::isCurrent(installed, entries));
    // The same folder by a roundabout path: relative paths must still come out right when the root
    // contains "..".
    EXPECT_TRUE(BundleSync::isCurrent(scratch / "Applications/../Applications/Orvenkast ERP.app", entries));

    auto files = BundleSync::files(installed);
    // The order in which files are found is not fixed.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"Contents/Info.plist", "Contents/MacOS/OrvenkastLauncher"}));

    // A file inside a dot folder counts.
    test::writeFile(installed / "Contents/.cache/x", "x");
    // The exemption is for dot files themselves; "x" has an ordinary name, so it is an extra file.
    EXPECT_FALSE(BundleSync::isCurrent(installed, entries));
    fs::remove_all(installed / "Contents/.cache");

    // Same set, but one file differs in content, then in size.
    test::writeFile(installed / "Contents/Info.plist", "PLIST");
    // "PLIST" has the same five bytes in length as "plist", so only the digest can tell them
    // apart.
    EXPECT_FALSE(BundleSync::isCurrent(installed, entries));
    test::writeFile(installed / "Contents/Info.plist", "plist, longer");
    EXPECT_FALSE(BundleSync::isCurrent(installed, entries));

    // A listed file replaced by a link to a matching file.
    test::writeFile(scratch / "elsewhere", "plist");
    fs::remove(installed / "Contents/Info.plist");
    fs::create_symlink(scratch / "elsewhere", installed / "Contents/Info.plist");
    // The content would match, but a link is not counted as a file, so the listed path is absent
    // from the set.
    EXPECT_FALSE(BundleSync::isCurrent(installed, entries));

    // A listed path with a doubled slash never matches the file set.
    test::writeFile(scratch / "plain/a/b", "plist");
    // The file system would open "a//b" as a/b and find matching content. The set is compared as
    // text, though, and there the two differ.
    EXPECT_FALSE(BundleSync::isCurrent(scratch / "plain", {entryFor("a//b", "plist")}));
    EXPECT_TRUE(BundleSync::isCurrent(scratch / "plain", {entryFor("a/b", "plist")}));

    EXPECT_TRUE(BundleSync::files(scratch / "missing").empty());
}

// Follows one full update: the installed bundle is copied to staging, what differs is fetched
// there, files the release does not list are removed, and modes are set anew. A second run then
// shows that staging can be repeated.
TEST_F(BundleSyncTest, StageFetchesOnlyWhatDiffersAndLeavesExactlyTheRelease) {
    // Installed: an outdated plist, an unchanged executable with a narrow
    // mode, an unchanged resource that was executable, files the release
    // dropped (one inside a dot folder), a dot file and a link.
    test::writeFile(installed / "Contents/Info.plist", "version 1");
    test::writeFile(installed / "Contents/MacOS/OrvenkastLauncher", "launcher binary");
    // Narrower than the release wants; like the 0755 on the script below, it must not be carried
    // over to staging.
    fs::permissions(installed / "Contents/MacOS/OrvenkastLauncher", static_cast<fs::perms>(0700));
    test::writeFile(installed / "Contents/Resources/helper.sh", "#!/bin/sh\n");
    fs::permissions(installed / "Contents/Resources/helper.sh", static_cast<fs::perms>(0755));
    test::writeFile(installed / "Contents/Resources/dropped.txt", "gone");
    test::writeFile(installed / "Contents/.hidden/dropped.txt", "gone too");
    test::writeFile(installed / "Contents/.DS_Store", "finder");
    fs::create_symlink("helper.sh", installed / "Contents/Resources/link");
    // Taken before staging and compared at the end.
    const auto installedBefore = test::folderSnapshot(installed);

    publish("Contents/Info.plist", "version 2, longer");
    publish("Contents/MacOS/OrvenkastLauncher", "launcher binary");
    publish("Contents/Resources/helper.sh", "#!/bin/sh\n");
    // The blank and the "#" have to be escaped in the request; a bare "#" would start a fragment
    // and the server would be asked for a shorter name.
    publish("Contents/Resources/new file #1.txt", "brand new");
    const std::vector<ReleaseFile> entries = {
        entryFor("Contents/Info.plist", "version 2, longer"),
        entryFor("Contents/MacOS/OrvenkastLauncher", "launcher binary"),
        entryFor("Contents/Resources/helper.sh", "#!/bin/sh\n"),
        entryFor("Contents/Resources/new file #1.txt", "brand new"),
    };

    std::vector<double> reports;
    // Guards the list, since reports may arrive on another thread than this one.
    std::mutex mutex;
    sync().stage(installed, staging, entries, [&](double percent) {
        std::lock_guard lock(mutex);
        reports.push_back(percent);
    });

    EXPECT_EQ(requestsFor("Contents/Info.plist"), 1u);
    EXPECT_EQ(requestsFor("Contents/Resources/new file #1.txt"), 1u);
    // Unchanged files come from the installed copy, even where their mode is wrong; a mode is
    // corrected without a download.
    EXPECT_EQ(requestsFor("Contents/MacOS/OrvenkastLauncher"), 0u);
    EXPECT_EQ(requestsFor("Contents/Resources/helper.sh"), 0u);

    EXPECT_TRUE(BundleSync::isCurrent(staging, entries));
    EXPECT_EQ(test::readFile(staging / "Contents/Info.plist"), "version 2, longer");
    EXPECT_FALSE(fs::exists(staging / "Contents/Resources/dropped.txt"));
    EXPECT_FALSE(fs::exists(staging / "Contents/.hidden/dropped.txt"));
    EXPECT_TRUE(fs::is_directory(staging / "Contents/.hidden")) << "emptied folders stay";
    // Dot files and links are not part of the comparison, so staging neither removes them nor
    // takes them for errors.
    EXPECT_EQ(test::readFile(staging / "Contents/.DS_Store"), "finder");
    EXPECT_EQ(fs::read_symlink(staging / "Contents/Resources/link"), "helper.sh");
    // The mode follows from the place in the bundle, not from the installed file: 0700 became 0755
    // under Contents/MacOS, and 0755 became 0644 under Contents/Resources.
    EXPECT_EQ(test::fileMode(staging / "Contents/MacOS/OrvenkastLauncher"), 0755);
    EXPECT_EQ(test::fileMode(staging / "Contents/Resources/helper.sh"), 0644);
    EXPECT_EQ(test::fileMode(staging / "Contents/Info.plist"), 0644);
    EXPECT_EQ(test::fileMode(staging / "Contents/Resources/new file #1.txt"), 0644);
    EXPECT_TRUE(leftoverDownloads(staging).empty());

    // Must stop the test here, because back() on an empty list is undefined.
    ASSERT_FALSE(reports.empty());
    // Repeated values are allowed; a step backwards is not.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), 100.0);
    EXPECT_EQ(test::folderSnapshot(installed), installedBefore) << "the installed bundle is never written";

    // A second run over a staging folder left behind starts afresh, and
    // with nothing pending reports only 100.
    test::writeFile(installed / "Contents/Info.plist", "version 2, longer");
    // Together with the line before, this brings the installed files level with the release, so
    // nothing is left to fetch.
    test::writeFile(installed / "Contents/Resources/new file #1.txt", "brand new");
    // Stands for the remains of an earlier run; it has to be gone although no download takes
    // place.
    test::writeFile(staging / "Contents/leftover", "x");
    server.clearRequests();
    reports.clear();
    sync().stage(installed, staging, entries, [&](double percent) { reports.push_back(percent); });
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(reports, std::vector<double>{100.0});
    EXPECT_FALSE(fs::exists(staging / "Contents/leftover"));
}

// Progress is measured in bytes over all pending files. The first has 300 of 400 bytes, so it ends
// at 75 per cent and the second runs from there to 100.
TEST_F(BundleSyncTest, ProgressRunsOverBothFilesInOrder) {
    const std::string first(300, 'a'), second(100, 'b');
    publish("Contents/Resources/first", first);
    publish("Contents/Resources/second", second);
    const std::vector<ReleaseFile> entries = {entryFor("Contents/Resources/first", first),
                                              entryFor("Contents/Resources/second", second)};
    std::vector<double> reports;
    bool overBeforeFirstMoved = false;
    sync().stage(installed, staging, entries, [&](double percent) {
        // Until the first file stands at its final place, no report may already count bytes of the
        // second.
        if (!fs::exists(staging / "Contents/Resources/first") && percent > 75) overBeforeFirstMoved = true;
        reports.push_back(percent);
    });
    ASSERT_GE(reports.size(), 3u);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_LE(reports.front(), 75.0);
    EXPECT_FALSE(overBeforeFirstMoved);
    // An exact comparison works here, as 75 has an exact binary form.
    EXPECT_NE(std::find(reports.begin(), reports.end(), 75.0), reports.end()) << "the first file ends at 75";
    EXPECT_EQ(reports.back(), 100.0);
}

// Every row must fail with its own message, leave no temporary download behind and leave the
// installed bundle as it was.
TEST_F(BundleSyncTest, StageRefusesWhatDoesNotMatchTheManifest) {
    const std::string content = "exactly what the manifest lists";
    struct Case {
        const char* name;
        std::vector<ReleaseFile> entries;
        std::string served;  // published at Contents/Resources/a.txt
        std::string installedCopy;
        std::string message;
    };
    // The row with one path twice gets past the download: the installed copy satisfies the first
    // entry and the fetched content the second. One file cannot satisfy both, so the check of the
    // finished bundle has to refuse it. The short body has 30 bytes instead of the listed 31.
    const Case cases[] = {
        {"one byte short, with a true Content-Length for the short body",
         {entryFor("Contents/Resources/a.txt", content)}, content.substr(1), "", 
         "LauncherError: La descarga de Contents/Resources/a.txt no coincide con list.txt."},
        {"same size, other bytes",
         {entryFor("Contents/Resources/a.txt", content)}, "EXACTLY what the manifest lists", "",
         "LauncherError: La descarga de Contents/Resources/a.txt no coincide con list.txt."},
        {"one path twice with two SHA-1s",
         {entryFor("Contents/Resources/a.txt", "installed"), entryFor("Contents/Resources/a.txt", content)}, content,
         "installed", "LauncherError: La actualización descargada no es válida."},
        {"a file the server lacks", {entryFor("Contents/Resources/b.txt", content)}, content, "", "HTTPStatusError: HTTP 404 en "},
    };
    for (const auto& c : cases) {
        // Starts every row from an empty bundle, so that a copy written for one row cannot satisfy
        // an entry of the next.
        fs::remove_all(installed);
        fs::create_directories(installed);
        if (!c.installedCopy.empty()) test::writeFile(installed / "Contents/Resources/a.txt", c.installedCopy);
        publish("Contents/Resources/a.txt", c.served);
        const auto installedBefore = test::folderSnapshot(installed);
        const std::string message = test::thrownError([&] { sync().stage(installed, staging, c.entries); });
        // Only the beginning is compared, because the HTTP error goes on with the address, whose
        // port belongs to this run's server.
        EXPECT_TRUE(message.starts_with(c.message)) << c.name << ": " << message;
        EXPECT_TRUE(leftoverDownloads(staging).empty()) << c.name;
        EXPECT_EQ(test::folderSnapshot(installed), installedBefore) << c.name;
    }
}

TEST_F(BundleSyncTest, AListedFileServedWithoutEndIsCutAtItsListedSize) {
    // The manifest lists 16 bytes, while the server sends 200 chunks of 64 KiB at 50 ms intervals,
    // about ten seconds in all.
    const std::string plist(16, 'p');
    server.chunked(releasePath + "Contents/Info.plist", std::vector<std::string>(200, std::string(64 * 1024, 'p')),
                   50ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(test::thrownError([&] { sync().stage(installed, staging, {entryFor("Contents/Info.plist", plist)}); }),
              "LauncherError: La descarga de Contents/Info.plist superó el tamaño publicado (16 bytes).");
    // Far less than the whole transfer takes, so the download was broken off and not measured
    // after its end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(leftoverDownloads(staging).empty());
    // The cut file must not be left under its final name, where it could pass for a finished one.
    EXPECT_FALSE(fs::exists(staging / "Contents/Info.plist"));
}

TEST_F(BundleSyncTest, StageNeverWritesThroughALinkOutOfTheBundle) {
    const fs::path outside = scratch / "outside";
    fs::create_directories(outside);
    // The staging copy keeps links, as the stage test shows, so Contents/evil in staging would
    // lead into the outside folder.
    fs::create_symlink(outside, installed / "Contents");
    publish("Contents/evil", "payload");
    const std::string message =
        test::thrownError([&] { sync().stage(installed, staging, {entryFor("Contents/evil", "payload")}); });
    EXPECT_EQ(message, "LauncherError: El manifiesto contiene una ruta fuera de la carpeta de instalación.");
    EXPECT_TRUE(fs::is_empty(outside));
    // The path is refused before the fetch, so no bytes are requested for a place they may not go.
    EXPECT_EQ(requestsFor("Contents/evil"), 0u);
}

// Both spellings can lead the file system to an existing file, yet neither equals a path found in
// the bundle. Which error is raised is left open; what counts is that staging fails and the
// installed bundle is unchanged.
TEST_F(BundleSyncTest, PathsWithDoubledOrTrailingSlashesAreRefusedWithoutHarm) {
    test::writeFile(installed / "Contents/Info.plist", "version 1");
    publish("Contents/Info.plist", "version 2");
    const auto installedBefore = test::folderSnapshot(installed);
    for (const char* path : {"Contents//Info.plist", "Contents/Info.plist/"}) {
        // "<no error>" is the helper's answer when nothing was thrown, so any error passes.
        EXPECT_NE(test::thrownError([&] { sync().stage(installed, staging, {entryFor(path, "version 2")}); }), "<no error>")
            << path;
        EXPECT_EQ(test::folderSnapshot(installed), installedBefore) << path;
    }
}

TEST_F(BundleSyncTest, ACopyThatFailsStopsBeforeAnyDownload) {
    publish("Contents/Info.plist", "plist");
    const std::vector<ReleaseFile> entries = {entryFor("Contents/Info.plist", "plist")};
    // /bin/false writes nothing and exits with 1, so the message falls back to the exit code.
    EXPECT_EQ(test::thrownError([&] { sync("/bin/false").stage(installed, staging, entries); }),
              "LauncherError: No se pudo preparar la actualización: código 1");

    // The real copier, with no installed bundle to copy: its own complaint.
    const std::string message = test::thrownError([&] { sync().stage(scratch / "nothing here", staging, entries); });
    // Here the copier does write an error text, and that text takes the place of the code.
    EXPECT_TRUE(message.starts_with("LauncherError: No se pudo preparar la actualización: ditto: ")) << message;
    // Covers both failures above: the release is not contacted until the copy has succeeded.
    EXPECT_TRUE(server.requests().empty());
}
