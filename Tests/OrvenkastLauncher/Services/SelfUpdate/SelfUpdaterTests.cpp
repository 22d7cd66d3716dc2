// The self-update against a loopback release server, with a bundle folder of
// the real layout, the real copy tool and the real folder exchange; the
// relocation with the real copy and a recording workspace. (The relocation
// by the built launcher as a real process is in LauncherMainTests.)

#include <gtest/gtest.h>

#include <map>

#include "Digest/FileHash.hpp"
#include "Foundation/Connectivity.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Logging/LogFile.hpp"
#include "Release/BundleSync.hpp"
#include "Services/SelfUpdate/SelfUpdater.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;

const std::string releasePath = "/orvenkast-launcher/macos/";

// Holds just enough of a property list for the tests: the executable's name and the version, which
// an update reports back in Outcome::updated.
std::string infoPlist(const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleExecutable</key><string>OrvenkastLauncher</string>"
           "<key>CFBundleShortVersionString</key><string>" +
           version + "</string></dict></plist>\n";
}

// One recorded call of the `open` setting, kept so that tests can check what would have been
// launched without launching it.
struct Open {
    fs::path bundle;
    std::vector<std::string> arguments;
    Environment overlay;
};

// Each test gets a version 2.0.0 bundle in a temporary folder and a release folder served over
// loopback. A test publishes a release, runs a SelfUpdater built from settings(), then inspects
// the disk, the log, the server's requests and the recorded opens and terminations.
class SelfUpdaterTest : public ::testing::Test {
protected:
    SelfUpdaterTest() : bundle_(directory_ / "X" / "Orvenkast ERP.app"), release_(directory_ / "release") {
        installFile("Contents/Info.plist", infoPlist("2.0.0"));
        installFile("Contents/MacOS/OrvenkastLauncher", "launcher 2.0.0", 0755);
        installFile("Contents/MacOS/helper", "helper", 0755);
        installFile("Contents/Resources/a.txt", "a");
        installFile("Contents/Resources/run.sh", "#!/bin/sh\n", 0755);
        // The Finder file and the link below appear in no published manifest. They show that an
        // update carries such extras over and that they do not make a bundle count as outdated.
        installFile("Contents/.DS_Store", "finder");
        fs::create_symlink("a.txt", bundle_ / "Contents/Resources/link");
        fs::create_directories(release_);
        server_.serveFolder(releasePath, release_);
    }

    void installFile(const std::string& path, const std::string& content, int mode = 0644) {
        test::writeFile(bundle_ / path, content);
        // The mode is set explicitly after writing, so the later mode and snapshot checks do not
        // depend on the umask.
        fs::permissions(bundle_ / path, static_cast<fs::perms>(mode));
    }

    // Publishes files and a list.txt naming them (and any extra entries).
    void publish(const std::map<std::string, std::string>& files, std::vector<ReleaseFile> extra = {}) {
        std::string manifest;
        for (const auto& [path, content] : files) {
            test::writeFile(release_ / path, content);
            // One line per file, as path|size|SHA-1: the helper file gives
            // "Contents/MacOS/helper|6|" followed by the hex digest of its content.
            manifest += path + "|" + text::fromInteger(content.size()) + "|" + digestHex(DigestAlgorithm::sha1, content) + "\n";
        }
        // Extra entries are listed without writing a file, so the manifest can name something the
        // server does not have.
        for (const auto& entry : extra) manifest += entry.relativePath + "|" + text::fromInteger(entry.size) + "|" + entry.sha1 + "\n";
        test::writeFile(release_ / "list.txt", manifest);
    }
    // The release equal to the installed bundle.
    std::map<std::string, std::string> currentRelease() const {
        return {{"Contents/Info.plist", infoPlist("2.0.0")},
                {"Contents/MacOS/OrvenkastLauncher", "launcher 2.0.0"},
                {"Contents/MacOS/helper", "helper"},
                {"Contents/Resources/a.txt", "a"},
                {"Contents/Resources/run.sh", "#!/bin/sh\n"}};
    }
    // One changed and one new file under MacOS, one file gone, a new version.
    std::map<std::string, std::string> newRelease() const {
        // Against the installed bundle, Info.plist and the launcher change, new-tool is added and
        // helper is missing; a.txt and run.sh keep their content.
        return {{"Contents/Info.plist", infoPlist("2.1.0")},
                {"Contents/MacOS/OrvenkastLauncher", "launcher 2.1.0"},
                {"Contents/MacOS/new-tool", "new tool"},
                {"Contents/Resources/a.txt", "a"},
                {"Contents/Resources/run.sh", "#!/bin/sh\n"}};
    }

    SelfUpdater::Settings settings() {
        // Starts from the built-in settings and redirects the bundle, the tools, the server, the
        // install folders and the log into the fixture. Tests that need a failure change single
        // fields of the returned value.
        auto settings = SelfUpdater::Settings::builtIn();
        settings.runningBundle = bundle_;
        settings.tools = test::standInTools();
        settings.releaseURL = server_.url(releasePath);
        settings.userApplications = directory_ / "home" / "Applications";
        settings.installedApp = directory_ / "home" / "Applications" / "Orvenkast ERP.app";
        settings.log = &log_;
        settings.relaunchEnvironment = {{"ORVENKAST_HOME", (directory_ / "home").string()}};
        // The callbacks capture the fixture, so an updater made from these settings must not
        // outlive the test.
        settings.open = [this](const fs::path& bundle, const std::vector<std::string>& arguments, const Environment& overlay) {
            opens_.push_back({bundle, arguments, overlay});
        };
        settings.terminate = [this] { ++terminations_; };
        return settings;
    }

    // Staging and backup are hidden siblings of the bundle, in the same parent folder, which lets
    // them change places by rename instead of by copying.
    fs::path staging() const { return directory_ / "X" / ".Orvenkast ERP.app.new"; }
    fs::path backup() const { return directory_ / "X" / ".Orvenkast ERP.app.old"; }
    std::vector<std::string> logLines() { return test::logMessages(log_); }
    bool logHas(const std::string& fragment) {
        for (const auto& line : logLines()) {
            if (line.find(fragment) != std::string::npos) return true;
        }
        return false;
    }

    // Must stay the first member: the bundle, release and log paths are built from it during
    // construction, and as the first member it is destroyed last.
    test::TemporaryDirectory directory_;
    fs::path bundle_;
    fs::path release_;
    test::LoopbackServer server_;
    LogFile log_{"launcher-update.log", directory_ / "logs", 1 << 20};
    std::vector<Open> opens_;
    int terminations_ = 0;
};

// Covers the full successful path: the release is staged beside the bundle, the two folders trade
// places, and the old bundle ends up under the backup name until cleanUpPreviousVersion() removes
// it.
TEST_F(SelfUpdaterTest, NewReleaseIsStagedAndExchangedWithTheBundle) {
    publish(newRelease());
    const auto previous = test::folderSnapshot(bundle_);
    SelfUpdater updater(settings());
    test::StatusRecorder status;

    EXPECT_EQ(updater.update(status.callback()), SelfUpdater::Outcome::updated("2.1.0"));

    const auto lines = status.lines();
    // A fatal check, because front() and back() below need a non-empty list, and the plain first
    // message and the 100% message must be two separate lines.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "Descargando actualización de Orvenkast...");
    EXPECT_EQ(lines.back(), "Descargando actualización de Orvenkast... 100%");
    // Starts at 1, as the first message has no percentage; the later ones must all carry one.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].starts_with("Descargando actualización de Orvenkast... ") && lines[i].ends_with("%")) << lines[i];
    }

    // The bundle's path now holds exactly the release, with its modes.
    std::vector<ReleaseFile> entries;
    // The expected entries are computed from the release contents, not read from list.txt, so the
    // check does not lean on the manifest the updater used.
    for (const auto& [path, content] : newRelease()) {
        entries.push_back({path, static_cast<std::int64_t>(content.size()), digestHex(DigestAlgorithm::sha1, content)});
    }
    EXPECT_TRUE(BundleSync::isCurrent(bundle_, entries));
    // helper is missing from the manifest and sits under Contents/MacOS, so it must go, unlike the
    // link and the Finder file, which are kept.
    EXPECT_FALSE(fs::exists(bundle_ / "Contents/MacOS/helper"));
    EXPECT_EQ(test::fileMode(bundle_ / "Contents/MacOS/OrvenkastLauncher"), 0755);
    EXPECT_EQ(test::fileMode(bundle_ / "Contents/MacOS/new-tool"), 0755);
    // Modes follow the location and not the old file: run.sh was installed as 0755 and its content
    // is unchanged, yet it ends as 0644, while files under Contents/MacOS get 0755.
    EXPECT_EQ(test::fileMode(bundle_ / "Contents/Resources/run.sh"), 0644);
    EXPECT_EQ(test::fileMode(bundle_ / "Contents/Info.plist"), 0644);
    EXPECT_TRUE(fs::is_symlink(bundle_ / "Contents/Resources/link"));
    EXPECT_EQ(test::readFile(bundle_ / "Contents/.DS_Store"), "finder");

    // The previous bundle waits as the backup until the next clean-up.
    EXPECT_EQ(test::folderSnapshot(backup()), previous);
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_TRUE(logHas("Actualizado a la versión 2.1.0."));
    // Cleaning up must remove the old version alone; new-tool, which exists in the new one, shows
    // that the bundle in use is untouched.
    updater.cleanUpPreviousVersion();
    EXPECT_FALSE(fs::exists(backup()));
    EXPECT_TRUE(fs::exists(bundle_ / "Contents/MacOS/new-tool"));
}

TEST_F(SelfUpdaterTest, CurrentBundleIsUpToDateWithoutAnyReport) {
    publish(currentRelease());
    SelfUpdater updater(settings());
    test::StatusRecorder status;
    EXPECT_EQ(updater.update(status.callback()), SelfUpdater::Outcome::upToDate());
    EXPECT_TRUE(status.lines().empty());
    EXPECT_FALSE(fs::exists(staging()));
    // The single request is the manifest: the comparison is made against local files, so nothing
    // else is downloaded.
    EXPECT_EQ(server_.requests().size(), 1u);
}

// Runs each failure through the same checks: a warning outcome, a log line, an unchanged bundle
// and no backup. The rows differ in whether the staging folder survives and in how many requests
// are made.
TEST_F(SelfUpdaterTest, FailuresBecomeOutcomesAndLeaveTheBundle) {
    const auto original = test::folderSnapshot(bundle_);
    const std::string httpWarning =
        "No se pudo verificar si hay una versión nueva de Orvenkast (HTTP 404); se usa la instalada.";
    struct Case {
        const char* name;
        std::function<void()> publishRelease;
        std::string warning;  // the whole message, or a part of it after "~"
        bool stagingStays;
        std::size_t requests;  // 0: not checked
        std::string logLine;
    };
    const std::vector<Case> cases = {
        {"manifest answered 404", [] {}, httpWarning, false, 1, "list.txt: HTTP 404 en "},
        {"a file answered 404",
         [this] {
             // The manifest still lists new-tool, so its download gets the 404. The message equals
             // the one for a missing manifest, but here the staging folder is kept.
             publish(newRelease());
             fs::remove(release_ / "Contents/MacOS/new-tool");
         },
         httpWarning, true, 0, "list.txt: HTTP 404 en "},
        {"manifest without the executable",
         [this] {
             // The single request expected shows that the manifest is rejected before any file is
             // downloaded, and no staging folder is made.
             auto files = newRelease();
             files.erase("Contents/MacOS/OrvenkastLauncher");
             publish(files);
         },
         "~El manifiesto publicado no contiene el ejecutable de Orvenkast.", false, 1,
         "Actualización fallida: El manifiesto publicado no contiene el ejecutable de Orvenkast."},
        {"a file differs from its SHA-1",
         [this] {
             // The replaced text has the same 14 characters as the published one, so the size
             // still matches and only the SHA-1 can reveal the difference. Unlike after a 404, the
             // staging folder is removed.
             publish(newRelease());
             test::writeFile(release_ / "Contents/MacOS/OrvenkastLauncher", "launcher 2.1.X");
         },
         "No se pudo actualizar Orvenkast (La descarga de Contents/MacOS/OrvenkastLauncher no coincide con list.txt.); "
         "se usa la versión instalada.",
         false, 0, "Actualización fallida: La descarga de Contents/MacOS/OrvenkastLauncher no coincide con list.txt."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // publish() does not delete earlier files, so the folder is emptied for each row;
        // otherwise a file from one row could answer a request in the next.
        fs::remove_all(release_);
        fs::create_directories(release_);
        server_.clearRequests();
        row.publishRelease();
        SelfUpdater updater(settings());
        // Rows share one bundle folder, and the second leaves its staging folder behind while the
        // third expects none, so each row begins with a clean-up.
        updater.cleanUpPreviousVersion();
        test::StatusRecorder status;

        const auto outcome = updater.update(status.callback());
        EXPECT_EQ(outcome.kind, SelfUpdater::Outcome::Kind::warning);
        // "~" marks a partial match and is cut off before the search; without it the whole message
        // must be equal.
        if (row.warning.starts_with("~")) {
            EXPECT_NE(outcome.value.find(row.warning.substr(1)), std::string::npos) << outcome.value;
        } else {
            EXPECT_EQ(outcome.value, row.warning);
        }
        EXPECT_EQ(fs::exists(staging()), row.stagingStays);
        if (row.requests) {
            EXPECT_EQ(server_.requests().size(), row.requests);
        }
        EXPECT_TRUE(logHas(row.logLine)) << text::join(logLines(), "\n");
        EXPECT_EQ(test::folderSnapshot(bundle_), original);
        EXPECT_FALSE(fs::exists(backup()));
    }
    // A 404 is still an answer from a server, so none of these failures may mark the process as
    // offline.
    EXPECT_FALSE(Connectivity::isOffline());
}

TEST_F(SelfUpdaterTest, NoNetworkMarksTheProcessOffline) {
    auto configured = settings();
    // Points at a closed loopback port, so the connection fails without the test depending on the
    // machine's real network.
    configured.releaseURL =
        URL::fromTrusted("http://127.0.0.1:" + text::fromInteger(test::LoopbackServer::closedPort()) + releasePath);
    SelfUpdater updater(configured);
    test::StatusRecorder status;
    EXPECT_EQ(updater.update(status.callback()), SelfUpdater::Outcome::offline());
    EXPECT_TRUE(Connectivity::isOffline());
    EXPECT_FALSE(fs::exists(staging()));

    // Once offline, nothing is sent.
    publish(newRelease());
    // These settings name the reachable server with a newer release, so the offline outcome can
    // come only from the flag the first updater set. The flag is shared between updaters, not held
    // by one.
    SelfUpdater again(settings());
    EXPECT_EQ(again.update(status.callback()), SelfUpdater::Outcome::offline());
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(SelfUpdaterTest, NotInABundleAndUnreadableVersion) {
    auto bare = settings();
    // Without a bundle there is nothing to replace, so the update ends before it asks for the
    // manifest.
    bare.runningBundle = std::nullopt;
    test::StatusRecorder status;
    EXPECT_EQ(SelfUpdater(bare).update(status.callback()), SelfUpdater::Outcome::notInBundle());
    EXPECT_TRUE(server_.requests().empty());

    auto files = newRelease();
    // The file is published with a matching size and SHA-1, so the download passes its checks.
    // Only reading the version fails, and the update still succeeds with "?" in its place.
    files["Contents/Info.plist"] = "not a property list";
    publish(files);
    EXPECT_EQ(SelfUpdater(settings()).update(status.callback()), SelfUpdater::Outcome::updated("?"));
}

// Checks the fallback for file systems that cannot exchange two folders: the bundle is renamed to
// the backup, then staging to the bundle's path. If the second step fails, the first is undone.
TEST_F(SelfUpdaterTest, SwapFallsBackToTwoRenamesAndRollsBack) {
    publish(newRelease());
    const auto original = test::folderSnapshot(bundle_);

    // No exchange, and the second rename (staging into place) fails.
    auto configured = settings();
    int renames = 0;
    configured.exchange = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::not_supported); };
    configured.rename = [&renames](const fs::path& from, const fs::path& to) {
        // Fails the second call alone. The others really rename, so the rollback can be seen on
        // disk.
        if (++renames == 2) return std::make_error_code(std::errc::io_error);
        std::error_code error;
        fs::rename(from, to, error);
        return error;
    };
    test::StatusRecorder status;
    const auto outcome = SelfUpdater(configured).update(status.callback());
    EXPECT_EQ(outcome.kind, SelfUpdater::Outcome::Kind::warning);
    EXPECT_TRUE(outcome.value.starts_with("No se pudo actualizar Orvenkast (")) << outcome.value;
    // Three calls: bundle to backup, the failed staging to bundle, and backup back to bundle. A
    // count of two would mean that no rollback was tried.
    EXPECT_EQ(renames, 3);
    EXPECT_EQ(test::folderSnapshot(bundle_), original);
    EXPECT_FALSE(fs::exists(backup()));
    EXPECT_FALSE(fs::exists(staging()));

    // No exchange, both renames work: the same end state as the exchange.
    configured.rename = [](const fs::path& from, const fs::path& to) {
        std::error_code error;
        fs::rename(from, to, error);
        return error;
    };
    // The failed run removed its staging folder, so this one stages the release afresh before the
    // two renames.
    EXPECT_EQ(SelfUpdater(configured).update(status.callback()), SelfUpdater::Outcome::updated("2.1.0"));
    EXPECT_EQ(test::folderSnapshot(backup()), original);
    EXPECT_EQ(test::readFile(bundle_ / "Contents/MacOS/OrvenkastLauncher"), "launcher 2.1.0");
}

TEST_F(SelfUpdaterTest, FailedExchangeChangesNothing) {
    publish(newRelease());
    const auto original = test::folderSnapshot(bundle_);
    auto configured = settings();
    // Differs from not_supported: this error ends the update with a warning instead of leading to
    // the two renames.
    configured.exchange = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::permission_denied); };
    test::StatusRecorder status;
    EXPECT_EQ(SelfUpdater(configured).update(status.callback()).kind, SelfUpdater::Outcome::Kind::warning);
    EXPECT_EQ(test::folderSnapshot(bundle_), original);
    EXPECT_FALSE(fs::exists(staging()));
}

// The running bundle lies in X and the installed path does not exist yet, nor do its parent
// folders, so the first call must create them and copy. True means that another instance was
// opened and this one is to end.
TEST_F(SelfUpdaterTest, RelocationCopiesTheBundleAndOpensTheCopy) {
    const auto original = test::folderSnapshot(bundle_);
    auto configured = settings();
    SelfUpdater updater(configured);
    EXPECT_TRUE(updater.moveToInstalledLocationIfNeeded());

    EXPECT_EQ(test::folderSnapshot(configured.installedApp), original);
    // A folder left under this hidden name would be an unfinished or abandoned copy beside the
    // installed one.
    EXPECT_FALSE(fs::exists(configured.userApplications / ".Orvenkast ERP.app.install"));
    EXPECT_TRUE(logHas("Instalado en " + configured.installedApp.string() + " desde " + bundle_.string() + "."));
    ASSERT_EQ(opens_.size(), 1u);
    EXPECT_EQ(opens_[0].bundle, configured.installedApp);
    EXPECT_EQ(opens_[0].arguments, std::vector<std::string>{"--after-update"});
    EXPECT_EQ(opens_[0].overlay, configured.relaunchEnvironment);
    EXPECT_EQ(terminations_, 1);

    // A copy is there now: it is opened as it is.
    test::writeFile(configured.installedApp / "Contents/MacOS/OrvenkastLauncher", "older copy");
    EXPECT_TRUE(updater.moveToInstalledLocationIfNeeded());
    EXPECT_EQ(test::readFile(configured.installedApp / "Contents/MacOS/OrvenkastLauncher"), "older copy");
    EXPECT_EQ(opens_.size(), 2u);
}

TEST_F(SelfUpdaterTest, RelocationFailureLeavesThisInstanceInCharge) {
    auto configured = settings();
    // A plain file at the folder's path makes creating the folder fail, so this instance must
    // carry on: false is returned, nothing is opened and nothing is terminated.
    test::writeFile(configured.userApplications, "a file where the folder belongs");
    EXPECT_FALSE(SelfUpdater(configured).moveToInstalledLocationIfNeeded());
    EXPECT_TRUE(logHas("No se pudo instalar en " + configured.installedApp.string() + ": "));
    EXPECT_TRUE(logHas(". Se usa la copia actual."));
    EXPECT_TRUE(opens_.empty());
    EXPECT_EQ(terminations_, 0);

    // The copy tool fails: no half copy is left where the next start looks.
    fs::remove(configured.userApplications);
    configured.tools.ditto = "/bin/false";
    EXPECT_FALSE(SelfUpdater(configured).moveToInstalledLocationIfNeeded());
    EXPECT_FALSE(fs::exists(configured.installedApp));
    // fs::is_empty throws for a missing path, so this also proves the folder was created. Being
    // empty rules out leftovers under a hidden name too.
    EXPECT_TRUE(fs::is_empty(configured.userApplications));
    EXPECT_TRUE(opens_.empty());
}

TEST_F(SelfUpdaterTest, NoRelocationInPlaceThroughALinkOrOutsideABundle) {
    // The Applications folder reached through a symbolic link.
    fs::create_directories(directory_ / "real");
    // Moves the bundle along with its folder, so bundle_ no longer exists and runningBundle is set
    // by hand below. The installed path, through the link, now leads to that same bundle.
    fs::rename(directory_ / "X", directory_ / "real" / "Applications");
    fs::create_directories(directory_ / "home");
    fs::create_directory_symlink(directory_ / "real" / "Applications", directory_ / "home" / "Applications");
    auto configured = settings();
    configured.runningBundle = directory_ / "real" / "Applications" / "Orvenkast ERP.app";
    // The two paths differ as text but name one folder, so the comparison has to resolve links;
    // otherwise the app would open itself again and end.
    EXPECT_FALSE(SelfUpdater(configured).moveToInstalledLocationIfNeeded());
    configured.runningBundle = std::nullopt;
    EXPECT_FALSE(SelfUpdater(configured).moveToInstalledLocationIfNeeded());
    EXPECT_TRUE(opens_.empty());
    EXPECT_EQ(terminations_, 0);
}

TEST_F(SelfUpdaterTest, RelaunchEndsThisInstanceAlsoWhenTheOpenFails) {
    auto configured = settings();
    // This replacement records nothing in opens_, which is why the second half of the test expects
    // exactly one entry.
    configured.open = [](const fs::path&, const std::vector<std::string>&, const Environment&) {
        throw LauncherError("sin permiso");
    };
    SelfUpdater(configured).relaunch(bundle_);
    // The error is logged and not passed on, and termination follows even though no new instance
    // was started.
    EXPECT_TRUE(logHas("No se pudo reabrir Orvenkast: sin permiso"));
    EXPECT_EQ(terminations_, 1);

    // A bundle that is not there: the running one is opened.
    SelfUpdater(settings()).relaunch(directory_ / "gone" / "Orvenkast ERP.app");
    ASSERT_EQ(opens_.size(), 1u);
    // The opened path comes with its symbolic links resolved, so the expected path is made
    // canonical too; a temporary folder can itself lie behind a link.
    EXPECT_EQ(opens_[0].bundle, fs::canonical(bundle_));
}

}  // namespace
}  // namespace orvenkast
