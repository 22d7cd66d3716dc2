// The built bundle's launcher as a real process, started without
// "--self-test" on Qt's offscreen platform: the hand-over to the copy in the
// user's Applications folder (with and without a copy there), the installed
// launcher that opens its window and runs its start-up, and a copy of the
// bundle that works wherever it lies, with the stand-ins it carries.
//
// A launcher with a window runs until it is ended: these tests end the ones
// they started by their process ids. Their release source is a port where
// nothing listens, so the start-up's self-update finds no network.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "Digest/FileHash.hpp"
#include "Foundation/Text.hpp"
#include "Logging/LogFile.hpp"
#include "Platform/Tools.hpp"
#include "Process/ChildSpawn.hpp"
#include "Process/ProcessInspector.hpp"
#include "Process/ProcessRunner.hpp"
#include "Release/BundleSync.hpp"
#include "Services/SelfUpdate/SelfUpdater.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* nowhere = "http://127.0.0.1:9/rel";

// A copy of the built bundle at `bundle`.
void copyBundle(const fs::path& bundle) {
    fs::create_directories(bundle.parent_path());
    const auto result = ProcessRunner::runBlocking("/bin/cp", {"-a", "--", test::appBundle().string(), bundle.string()},
                                                   ProcessOptions{});
    ASSERT_EQ(result.exitCode, 0) << result.errorSummary();
}

ProcessResult runLauncher(const fs::path& bundle, const fs::path& workingFolder, const std::string& home,
                          Environment environment = {}) {
    ProcessOptions options;
    environment["ORVENKAST_HOME"] = home;
    environment["QT_QPA_PLATFORM"] = "offscreen";
    environment.try_emplace("ORVENKAST_DOWNLOAD_BASE_URL", nowhere);
    options.environment = std::move(environment);
    options.currentDirectory = workingFolder;
    options.timeout = 60s;
    options.operation = "launcher";
    return ProcessRunner::runBlocking(bundle / "Contents" / "MacOS" / "OrvenkastLauncher", {}, options);
}

// A process (not necessarily our child) that runs `executable`, waited for
// up to `limit`.
std::optional<pid_t> findRunning(const fs::path& executable, std::chrono::milliseconds limit) {
    std::error_code error;
    const fs::path wanted = fs::canonical(executable, error);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            const auto pid = text::toInteger<pid_t>(entry.path().filename().string());
            if (!pid || *pid == getpid()) continue;
            if (ProcessInspector::executablePath(*pid) == wanted) return *pid;
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// Ends a launcher this test started, by its id, and waits until it is gone
// (reaped here when it is our child).
void endLauncher(pid_t pid, bool ourChild) {
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    if (ourChild) {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return;
    }
    for (int i = 0; i < 200 && fs::exists("/proc/" + std::to_string(pid)); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

// The start-up's desktop alias of `bundle`: it shows that the launcher got
// past its window to the start-up sequence.
bool waitForAlias(const fs::path& home, const fs::path& bundle) {
    const fs::path alias = home / "Desktop" / "Orvenkast ERP";
    for (int i = 0; i < 600; ++i) {
        std::error_code error;
        if (fs::is_symlink(alias, error) && fs::read_symlink(alias, error) == bundle) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Starts a launcher as our child, as a user opens it.
pid_t startLauncher(const fs::path& executable, const fs::path& home, std::vector<std::string> arguments = {}) {
    Environment environment = processEnvironment();
    environment["ORVENKAST_HOME"] = home.string();
    environment["QT_QPA_PLATFORM"] = "offscreen";
    environment["ORVENKAST_DOWNLOAD_BASE_URL"] = nowhere;
    ChildSpawnRequest request;
    request.executable = executable;
    request.arguments = std::move(arguments);
    request.environment = environment;
    request.currentDirectory = home;
    return spawnChild(request);
}

// The lines of a launch record, waiting for it to appear.
std::vector<std::string> launchRecord(const fs::path& executableFolder) {
    const fs::path record = executableFolder / "launch-record.txt";
    for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(50ms);
    auto lines = text::split(test::readFile(record), "\n");
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

TEST(LauncherRelocation, OpensTheInstalledCopyWithoutCopying) {
    test::TemporaryDirectory root;
    copyBundle(root / "Descargas" / "Orvenkast ERP.app");
    const fs::path installedMacOS = root / "home" / "Applications" / "Orvenkast ERP.app" / "Contents" / "MacOS";
    fs::create_directories(installedMacOS);
    fs::copy_file(test::helperProgram("LaunchRecorder"), installedMacOS / "OrvenkastLauncher");

    // A relative home: the new instance must get it made absolute.
    const auto result = runLauncher(root / "Descargas" / "Orvenkast ERP.app", root.path(), "home");
    EXPECT_EQ(result.exitCode, 0) << result.standardError;

    const auto record = launchRecord(installedMacOS);
    ASSERT_EQ(record.size(), 4u) << text::join(record, "\n");
    EXPECT_EQ(record[0], "argument=--after-update");
    EXPECT_EQ(record[1], "ORVENKAST_HOME=" + (root / "home").string());
    EXPECT_NE(record[2], "session=" + text::fromInteger(getsid(0))) << "the new instance has a session of its own";
    EXPECT_EQ(record[3], "fds=0,1,2");
    EXPECT_FALSE(fs::exists(installedMacOS.parent_path() / "Info.plist")) << "the installed copy was replaced";
    EXPECT_FALSE(fs::exists(root / "home" / "Desktop")) << "no start-up in the instance that handed over";
}

TEST(LauncherRelocation, CopiesItselfThereAndOpensTheCopy) {
    test::TemporaryDirectory root;
    copyBundle(root / "Descargas" / "Orvenkast ERP.app");
    const fs::path installed = root / "home" / "Applications" / "Orvenkast ERP.app";

    const auto result = runLauncher(root / "Descargas" / "Orvenkast ERP.app", root.path(), (root / "home").string());
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(test::readFile(installed / "Contents" / "Info.plist"),
              test::readFile(test::appBundle() / "Contents" / "Info.plist"));
    EXPECT_EQ(test::fileMode(installed / "Contents" / "MacOS" / "OrvenkastLauncher") & 0111, 0111);
    EXPECT_FALSE(fs::exists(installed.parent_path() / ".Orvenkast ERP.app.install"));
    const std::string log = test::readFile(root / "home" / ".orvenkast" / "launcher-update.log");
    EXPECT_NE(log.find("Instalado en " + installed.string() + " desde " + (root / "Descargas" / "Orvenkast ERP.app").string() + "."),
              std::string::npos)
        << log;
    // The copy runs in its place: it found itself installed, opened its
    // window and ran its start-up.
    EXPECT_TRUE(waitForAlias(root / "home", installed));
    const auto copy = findRunning(installed / "Contents" / "MacOS" / "OrvenkastLauncher", 30s);
    ASSERT_TRUE(copy.has_value());
    endLauncher(*copy, false);
}

TEST(LauncherEntry, SetsItsDefaultsAndReportsAMovedReleaseSourceAtStart) {
    test::TemporaryDirectory root;
    copyBundle(root / "Descargas" / "Orvenkast ERP.app");
    const fs::path home = root / "home";
    const auto result = runLauncher(root / "Descargas" / "Orvenkast ERP.app", root.path(), home.string());
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    const fs::path installed = home / "Applications" / "Orvenkast ERP.app";
    EXPECT_TRUE(waitForAlias(home, installed));
    const auto copy = findRunning(installed / "Contents" / "MacOS" / "OrvenkastLauncher", 30s);
    ASSERT_TRUE(copy.has_value());
    endLauncher(*copy, false);

    // Its children's lines are in its own diagnostic log.
    const std::string diagnostic = test::readFile(home / ".orvenkast" / "launcher-diag.log");
    EXPECT_NE(diagnostic.find("] START Instalación en Aplicaciones: "), std::string::npos) << diagnostic;
    EXPECT_NE(diagnostic.find("] EXITED Instalación en Aplicaciones code=0\n"), std::string::npos) << diagnostic;
    // Both the relocating launcher and the copy it opened say where updates come from.
    const std::string update = test::readFile(home / ".orvenkast" / "launcher-update.log");
    std::size_t reports = 0;
    for (const auto& line : test::lines(update)) {
        if (line.ends_with("] Origen de actualizaciones tomado de ORVENKAST_DOWNLOAD_BASE_URL: http://127.0.0.1:9/rel")) {
            ++reports;
        }
    }
    EXPECT_EQ(reports, 2u) << update;
}

TEST(LauncherEntry, InstalledItOpensItsWindowAndRunsTheStartUp) {
    test::TemporaryDirectory root;
    // Installed already, and a bare executable outside any bundle.
    const fs::path installed = root / "home" / "Applications" / "Orvenkast ERP.app";
    copyBundle(installed);
    fs::create_directories(root / "bin");
    fs::copy_file(test::appBundle() / "Contents" / "MacOS" / "OrvenkastLauncher", root / "bin" / "OrvenkastLauncher");
    fs::permissions(root / "bin" / "OrvenkastLauncher", fs::perms::owner_all);

    const pid_t launcher = startLauncher(installed / "Contents" / "MacOS" / "OrvenkastLauncher", root / "home",
                                         {"--after-update"});
    EXPECT_TRUE(waitForAlias(root / "home", installed));
    EXPECT_TRUE(fs::is_directory(root / "home" / ".orvenkast" / "java")) << "the base folders are created";
    EXPECT_FALSE(fs::exists(root / "home" / ".orvenkast" / "launcher-diag.log") &&
                 test::readFile(root / "home" / ".orvenkast" / "launcher-diag.log").find("Instalación en Aplicaciones") !=
                     std::string::npos)
        << "no relocation of an installed launcher";
    endLauncher(launcher, true);

    // The bare executable is in no bundle: no relocation and no alias, but
    // the window and the start-up all the same (its update log says it is
    // in no bundle by saying nothing; the list file is looked for).
    fs::remove_all(root / "home" / "Desktop");
    const pid_t bare = startLauncher(root / "bin" / "OrvenkastLauncher", root / "home");
    ASSERT_TRUE(findRunning(root / "bin" / "OrvenkastLauncher", 30s).has_value());
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(fs::exists(root / "home" / "Desktop" / "Orvenkast ERP"));
    endLauncher(bare, true);
}

// Publishes `bundle` as a release in `release`, with another version in its
// Info.plist: every file of the bundle, under its relative path, in list.txt.
void publishAsNewVersion(const fs::path& bundle, const fs::path& release, const std::string& version) {
    std::string manifest;
    for (const auto& relative : BundleSync::files(bundle)) {
        const fs::path published = release / relative;
        fs::create_directories(published.parent_path());
        if (relative == "Contents/Info.plist") {
            std::string info = test::readFile(bundle / relative);
            const std::string key = "<key>CFBundleShortVersionString</key>";
            const auto at = info.find("<string>", info.find(key));
            ASSERT_NE(at, std::string::npos) << info;
            info.replace(at, info.find("</string>", at) - at, "<string>" + version);
            test::writeFile(published, info);
        } else {
            fs::copy_file(bundle / relative, published);
        }
        manifest += relative + "|" + text::fromInteger(*FileHash::size(published)) + "|" + FileHash::sha1(published) + "\n";
    }
    test::writeFile(release / "list.txt", manifest);
}

TEST(BuiltBundle, CopiedAnywhereItRelocatesAndUpdatesItselfWithTheStandInsItCarries) {
    // The bundle as the build makes it carries the macOS tools' stand-ins
    // below Contents/MacOS, where the self-update keeps files executable.
    for (const char* tool : {"ditto", "codesign", "osascript"}) {
        EXPECT_EQ(test::fileMode(test::appBundle() / "Contents/MacOS/StandIns" / tool), 0755) << tool;
    }
    test::TemporaryDirectory root;
    const fs::path copy = root / "Descargas" / "Orvenkast ERP.app";
    copyBundle(copy);
    const fs::path home = root / "home";
    const fs::path installed = home / "Applications" / "Orvenkast ERP.app";

    // Started there, it copies itself into Applications with the ditto it
    // carries (not one in the build folder) and hands over to the copy.
    const auto started = runLauncher(copy, root.path(), home.string());
    EXPECT_EQ(started.exitCode, 0) << started.standardError;
    EXPECT_TRUE(waitForAlias(home, installed));
    const auto opened = findRunning(installed / "Contents" / "MacOS" / "OrvenkastLauncher", 30s);
    ASSERT_TRUE(opened.has_value());
    endLauncher(*opened, false);
    fs::remove_all(home / "Desktop");
    const std::string diagnostic = test::readFile(home / ".orvenkast" / "launcher-diag.log");
    EXPECT_NE(diagnostic.find("START Instalación en Aplicaciones: " + (copy / "Contents/MacOS/StandIns/ditto").string() +
                              " --noqtn " + copy.string() + " "),
              std::string::npos)
        << diagnostic;
    ASSERT_TRUE(BundleSync::files(installed) == BundleSync::files(copy));
    EXPECT_EQ(test::fileMode(installed / "Contents/MacOS/StandIns/ditto"), 0755);

    // The installed copy updates itself from a release server with the tools
    // it carries, as its built-in table would name them.
    const fs::path release = root / "release";
    publishAsNewVersion(installed, release, "9.9.9");
    test::LoopbackServer server;
    server.serveFolder("/orvenkast-launcher/macos/", release);
    LogFile log("launcher-update.log", root / "logs", 1 << 20);
    auto settings = SelfUpdater::Settings::builtIn();
    settings.runningBundle = installed;
    settings.userApplications = installed.parent_path();
    settings.installedApp = installed;
    settings.releaseURL = server.url("/orvenkast-launcher/macos/");
    settings.tools = ToolTable::standIns(ToolTable::standInsFolder(installed / "Contents/MacOS/OrvenkastLauncher"));
    settings.log = &log;
    EXPECT_EQ(settings.tools.ditto, installed / "Contents/MacOS/StandIns/ditto");
    test::StatusRecorder status;
    EXPECT_EQ(SelfUpdater(settings).update(status.callback()), SelfUpdater::Outcome::updated("9.9.9"))
        << text::join(test::logMessages(log), "\n");
    EXPECT_EQ(SelfUpdater::bundleVersion(installed), "9.9.9");
    for (const char* tool : {"ditto", "codesign", "osascript"}) {
        EXPECT_EQ(test::fileMode(installed / "Contents/MacOS/StandIns" / tool), 0755) << tool;
    }

    // The updated bundle starts in its place: no relocation, its window and
    // its start-up.
    const pid_t updated = startLauncher(installed / "Contents" / "MacOS" / "OrvenkastLauncher", home);
    EXPECT_TRUE(waitForAlias(home, installed));
    endLauncher(updated, true);
}

}  // namespace
}  // namespace orvenkast
