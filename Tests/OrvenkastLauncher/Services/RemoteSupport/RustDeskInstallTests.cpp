// RustDesk's installation from the download server's disk image and the wait
// for RustDesk's own service. The scripts run for real as root through the
// osascript stand-in inside a private system root (a fresh /tmp shows root's
// stage folders); everything before the script runs in process too.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "Digest/FileHash.hpp"
#include "Foundation/Bundle.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/Text.hpp"
#include "InstallerTestSupport.hpp"
#include "Net/HTTP.hpp"
#include "Privileged/PrivilegedShell.hpp"
#include "Services/Runtimes/DownloadStatus.hpp"
#include "Support/PrivateSystemRoot.hpp"
#include "Support/RemoteSupportFixtures.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kMismatch = "LauncherError: El instalador de RustDesk no coincide con su firma SHA-256.";

// Root's stage folders left in /tmp ("/tmp/orvenkast-rustdesk.XXXXXX").
std::vector<fs::path> stagesLeft() {
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator("/tmp")) {
        if (entry.path().filename().string().starts_with("orvenkast-rustdesk.")) left.push_back(entry.path());
    }
    return left;
}

// Every item of the bundle owned by root, with no group or other write.
std::vector<std::string> itemsNotRootOnly(const fs::path& app) {
    std::vector<std::string> wrong;
    std::vector<fs::path> items{app};
    for (const auto& entry : fs::recursive_directory_iterator(app)) items.push_back(entry.path());
    for (const auto& item : items) {
        struct stat info {};
        if (::lstat(item.c_str(), &info) != 0 || info.st_uid != 0 || (info.st_mode & 022) != 0) {
            wrong.push_back(item.string());
        }
    }
    return wrong;
}

std::string imageKind(const RemoteSupportPaths::Layout& layout) {
    const auto strings = bundle::readInfoStrings(layout.rustDeskApp / "Contents/Info.plist");
    return strings ? strings->at("OrvenkastFixtureImage") : "";
}

std::vector<std::string> readLines(const fs::path& file) { return test::lines(test::readFile(file)); }

// A RustDesk whose Info.plist may or may not name a version.
void installRustDesk(const RemoteSupportPaths::Layout& layout, bool withVersion) {
    const test::RustDeskInstall install(layout);
    if (!withVersion) {
        test::writeFile(layout.rustDeskApp / "Contents/Info.plist",
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                        "<key>CFBundleExecutable</key><string>RustDesk</string></dict></plist>\n");
    }
}

TEST(RustDeskInstallAsRoot, AFreshInstallFromTheDownloadServer) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT();
    struct Case {
        const char* name;
        std::string temporaryParent;
    };
    const Case cases[] = {
        {"a plain temporary folder", "tmp"},
        // A user name with an apostrophe, a folder with a blank.
        {"a temporary folder whose path holds a single quote and a blank", "o'neil's tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::InstallerWorld world;
        world.settings.temporaryParent = world.root / c.temporaryParent;
        const fs::path hdiutilCalls = world.root / "hdiutil.calls";
        world.settings.tools.hdiutil = test::makeHdiutilRecorder(world.root.path(), hdiutilCalls);
        test::StatusRecorder status;

        world.installer().ensureInstalled(status.callback());

        const auto lines = status.lines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines.front(), "Descargando soporte remoto...");
        EXPECT_EQ(lines.back(), "Instalando soporte remoto...");
        const auto size = *FileHash::size(test::imageFixture("x64"));
        EXPECT_EQ(lines[lines.size() - 2], downloadStatus(size, size));
        EXPECT_TRUE(isExecutableFile(world.layout.rustDeskExecutable));
        EXPECT_EQ(imageKind(world.layout), "x64");
        EXPECT_EQ(itemsNotRootOnly(world.layout.rustDeskApp), std::vector<std::string>{});
        // One attach, one detach while the temporary folder still existed.
        EXPECT_EQ(readLines(hdiutilCalls), (std::vector<std::string>{"attach temporary=present", "detach temporary=present"}));
        EXPECT_EQ(world.leftTemporaryFolders(), std::vector<fs::path>{});
        EXPECT_EQ(stagesLeft(), std::vector<fs::path>{});
        EXPECT_EQ(world.scripts().size(), 1u);
        EXPECT_EQ(world.logLines(), std::vector<std::string>{"[INSTALL] Instalacion finalizada; version=1.4.1."});
        EXPECT_EQ(world.imageRequests(), 1u);
    }
}

TEST(RustDeskInstallAsRoot, OnAppleSiliconTheArm64ImageIsInstalled) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT();
    test::InstallerWorld world;
    world.settings.isAppleSilicon = true;
    world.installer().ensureInstalled({});
    EXPECT_EQ(imageKind(world.layout), "arm64");
    ASSERT_EQ(world.imageRequests(), 1u);
    EXPECT_EQ(world.downloads.requests().back().path, std::string(test::kInstallFolder) + "rustdesk-macos-arm64.dmg");

    // With the Intel image's digest for the arm64 one, nothing passes.
    test::InstallerWorld other;
    other.settings.isAppleSilicon = true;
    other.settings.rustDeskArm64SHA256 = test::imageDigest("x64");
    EXPECT_EQ(test::thrownError([&] { other.installer().ensureInstalled({}); }), kMismatch);
}

TEST(RustDeskInstallAsRoot, ARustDeskFolderWithoutItsExecutableIsReplacedWhole) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT();
    test::InstallerWorld world;
    const fs::path stray = world.layout.rustDeskApp / "Contents/Resources/old.txt";
    test::writeFile(stray, "de una instalación anterior");
    test::writeFile(world.layout.rustDeskApp / "Contents/Info.plist", "<plist version=\"1.0\"><dict/></plist>");
    ASSERT_FALSE(RustDeskCLI({.layout = world.layout, .codesign = {}, .teamID = {}, .log = nullptr}).isInstalled());

    world.installer().ensureInstalled({});
    EXPECT_TRUE(isExecutableFile(world.layout.rustDeskExecutable));
    EXPECT_FALSE(fs::exists(stray));
    EXPECT_EQ(imageKind(world.layout), "x64");
}

TEST(RustDeskInstallAsRoot, ATamperedImageStopsAtTheSignatureCheckAndLeavesApplicationsUntouched) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT();
    test::InstallerWorld world;
    world.settings.rustDeskX64URL = world.downloads.url(std::string(test::kInstallFolder) + "rustdesk-macos-tampered.dmg");
    world.settings.rustDeskX64SHA256 = test::imageDigest("tampered");
    const fs::path hdiutilCalls = world.root / "hdiutil.calls";
    world.settings.tools.hdiutil = test::makeHdiutilRecorder(world.root.path(), hdiutilCalls);
    // An older copy without its executable: absent, so the install runs.
    test::writeFile(world.layout.rustDeskApp / "Contents/Info.plist", "<plist version=\"1.0\"><dict/></plist>");
    test::writeFile(world.layout.rustDeskApp / "Contents/Resources/old.txt", "anterior");
    const auto before = test::folderSnapshot(world.layout.rustDeskApp.parent_path());

    const std::string error = test::thrownError([&] { world.installer().ensureInstalled({}); });
    EXPECT_TRUE(error.starts_with("LauncherError: execution error: ")) << error;
    EXPECT_NE(error.find("a sealed resource is missing or invalid"), std::string::npos) << error;
    // The removal line never ran.
    EXPECT_EQ(test::folderSnapshot(world.layout.rustDeskApp.parent_path()), before);
    EXPECT_EQ(readLines(hdiutilCalls), (std::vector<std::string>{"attach temporary=present", "detach temporary=present"}));
    EXPECT_EQ(world.leftTemporaryFolders(), std::vector<fs::path>{});
    EXPECT_EQ(stagesLeft(), std::vector<fs::path>{});
    EXPECT_EQ(world.logLines(), std::vector<std::string>{});
}

TEST(RustDeskInstall, ADigestMismatchMountsNothingAndPromptsForNothing) {
    struct Case {
        const char* name;
        std::string expected;
    };
    const std::string actual = test::imageDigest("x64");
    const Case cases[] = {
        {"another image's digest", test::imageDigest("arm64")},
        {"the development deployment's dummy", std::string(64, '1')},
        {"an upper-case copy of the right digest", text::asciiUppercased(actual)},
        {"the right digest with a trailing blank", actual + " "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::InstallerWorld world;
        world.settings.rustDeskX64SHA256 = c.expected;
        const fs::path hdiutilCalls = world.root / "hdiutil.calls";
        world.settings.tools.hdiutil = test::makeHdiutilRecorder(world.root.path(), hdiutilCalls);
        test::StatusRecorder status;

        EXPECT_EQ(test::thrownError([&] { world.installer().ensureInstalled(status.callback()); }), kMismatch);
        EXPECT_FALSE(fs::exists(hdiutilCalls));
        EXPECT_EQ(world.scripts(), std::vector<std::string>{});
        EXPECT_EQ(world.leftTemporaryFolders(), std::vector<fs::path>{});
        EXPECT_EQ(world.logLines(), std::vector<std::string>{"[DOWNLOAD] SHA-256 invalido; actual=" + actual +
                                                             "; esperado=" + c.expected + "."});
        const auto lines = status.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Instalando soporte remoto..."), 0);
        EXPECT_FALSE(fs::exists(world.layout.rustDeskApp / "Contents"));
    }
}

TEST(RustDeskInstall, AFileThatIsNoImageFailsTheAttachAndIsNeverDetached) {
    test::InstallerWorld world;
    const std::string notAnImage = "esto no es una imagen de disco";
    world.downloads.answer("/install/rustdesk-macos-x64.dmg", {200, notAnImage, "application/octet-stream"});
    world.settings.rustDeskX64SHA256 = digestHex(DigestAlgorithm::sha256, notAnImage);
    const fs::path hdiutilCalls = world.root / "hdiutil.calls";
    world.settings.tools.hdiutil = test::makeHdiutilRecorder(world.root.path(), hdiutilCalls);

    EXPECT_EQ(test::thrownError([&] { world.installer().ensureInstalled({}); }),
              "LauncherError: No se pudo abrir el instalador de RustDesk: hdiutil: attach failed - image not recognized");
    EXPECT_EQ(readLines(hdiutilCalls), std::vector<std::string>{"attach temporary=present"});
    EXPECT_EQ(world.scripts(), std::vector<std::string>{});
    EXPECT_EQ(world.leftTemporaryFolders(), std::vector<fs::path>{});
}

TEST(RustDeskInstall, ACancelledPromptStillDetachesOnceAndRemovesTheFolder) {
    test::InstallerWorld world;
    const fs::path hdiutilCalls = world.root / "hdiutil.calls";
    world.settings.tools.hdiutil = test::makeHdiutilRecorder(world.root.path(), hdiutilCalls);
    ASSERT_EQ(::setenv("ORVENKAST_ADMIN_STANDIN", "cancel", 1), 0);
    const std::string error = test::thrownError([&] { world.installer().ensureInstalled({}); });
    ::unsetenv("ORVENKAST_ADMIN_STANDIN");

    EXPECT_EQ(error, "Cancelled: La operación fue cancelada por el usuario.");
    EXPECT_EQ(readLines(hdiutilCalls), (std::vector<std::string>{"attach temporary=present", "detach temporary=present"}));
    EXPECT_EQ(world.scripts().size(), 1u);
    EXPECT_EQ(world.leftTemporaryFolders(), std::vector<fs::path>{});
    EXPECT_FALSE(fs::exists(world.layout.rustDeskApp));
}

TEST(RustDeskInstall, AFailedDownloadMountsNothingAndRemovesTheFolder) {
    struct Case {
        const char* name;
        URL url;
    };
    test::InstallerWorld world;
    const Case cases[] = {
        {"the server's 404", world.downloads.url("/install/no-such-image.dmg")},
        {"a closed port", URL::fromTrusted("http://127.0.0.1:" + std::to_string(test::LoopbackServer::closedPort()) +
                                           "/install/rustdesk-macos-x64.dmg")},
    };
    const fs::path hdiutilCalls = world.root / "hdiutil.calls";
    world.settings.tools.hdiutil = test::makeHdiutilRecorder(world.root.path(), hdiutilCalls);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world.settings.rustDeskX64URL = c.url;
        // What the download itself throws for this address.
        const test::TemporaryDirectory elsewhere;
        const std::string expected = test::thrownError([&] { HTTP::download(c.url, elsewhere / "x.dmg"); });
        ASSERT_NE(expected, "<no error>");

        EXPECT_EQ(test::thrownError([&] { world.installer().ensureInstalled({}); }), expected);
        EXPECT_FALSE(fs::exists(hdiutilCalls));
        EXPECT_EQ(world.scripts(), std::vector<std::string>{});
        EXPECT_EQ(world.leftTemporaryFolders(), std::vector<fs::path>{});
    }
}

TEST(RustDeskInstall, ATemporaryFolderThatCannotBeMadeStopsBeforeTheDownload) {
    test::InstallerWorld world;
    // A file where the folders' parent should be.
    const fs::path file = world.root / "not-a-folder";
    test::writeFile(file, "x");
    world.settings.temporaryParent = file;
    const std::string error = test::thrownError([&] { world.installer().ensureInstalled({}); });
    EXPECT_TRUE(error.starts_with("FileError: Una parte de la ruta no es una carpeta. (" + file.string() + "/orvenkast-"))
        << error;
    EXPECT_EQ(world.downloads.requests().size(), 0u);
    EXPECT_EQ(world.scripts(), std::vector<std::string>{});
}

TEST(RustDeskInstall, AnInstalledRustDeskIsKeptWithoutARequest) {
    struct Case {
        const char* name;
        bool withVersion;
        std::string line;
    };
    const Case cases[] = {
        {"with a version", true, "[INSTALL] Instalacion existente 1.4.1."},
        {"without a version in its Info.plist", false, "[INSTALL] Instalacion existente ?."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::InstallerWorld world;
        installRustDesk(world.layout, c.withVersion);
        test::StatusRecorder status;
        world.installer().ensureInstalled(status.callback());
        EXPECT_EQ(world.downloads.requests().size(), 0u);
        EXPECT_EQ(status.lines(), std::vector<std::string>{});
        EXPECT_EQ(world.scripts(), std::vector<std::string>{});
        EXPECT_EQ(world.logLines(), std::vector<std::string>{c.line});
        EXPECT_EQ(world.leftTemporaryFolders(), std::vector<fs::path>{});
    }
}

TEST(RustDeskInstall, TheInstallScriptWithTheMacOSTable) {
    test::InstallerWorld world(RemoteSupportPaths::builtIn());
    world.settings.tools = ToolTable::macOS();
    const std::string script = world.installer().installScript("/private/var/folders/x/T/orvenkast-A1/mount");
    EXPECT_EQ(script,
              "STAGE=\"$(mktemp -d /tmp/orvenkast-rustdesk.XXXXXX)\"\n"
              "trap 'rm -rf \"$STAGE\"' EXIT\n"
              "/usr/bin/ditto '/private/var/folders/x/T/orvenkast-A1/mount/RustDesk.app' \"$STAGE/RustDesk.app\"\n"
              "/usr/bin/codesign --verify --deep --strict -R='anchor apple generic and certificate "
              "leaf[subject.OU] = \"DEVTEAM000\"' \"$STAGE/RustDesk.app\"\n"
              "rm -rf '/Applications/RustDesk.app'\n"
              "mv \"$STAGE/RustDesk.app\" '/Applications/RustDesk.app'\n"
              "chown -R root:wheel '/Applications/RustDesk.app'");

    // A mount folder below a user's folder with an apostrophe, and the
    // stand-ins of a bundle whose path holds a blank.
    world.settings.tools = test::standInTools();
    const std::string quoted = world.installer().installScript("/Users/o'neil/T/orvenkast-A1/mount");
    EXPECT_NE(quoted.find(" '/Users/o'\\''neil/T/orvenkast-A1/mount/RustDesk.app' "), std::string::npos) << quoted;
    EXPECT_NE(quoted.find(PrivilegedShell::shellQuote(test::standInProgram("ditto").string()) + " "), std::string::npos)
        << quoted;
    EXPECT_TRUE(quoted.ends_with("chown -R root:root '/Applications/RustDesk.app'")) << quoted;
}

class RustDeskService : public ::testing::Test {
protected:
    test::InstallerWorld world;

    // The property list appears during the pause after the `misses`-th check.
    void appearAfter(int misses) {
        auto count = std::make_shared<int>(0);
        world.clock->onSleep([this, misses, count](std::chrono::steady_clock::duration) {
            if (++*count == misses) test::writeFile(world.layout.rustDeskServicePlist, "<plist/>");
        });
    }
    std::vector<std::chrono::steady_clock::duration> seconds(int ones, bool settle) const {
        std::vector<std::chrono::steady_clock::duration> pauses(static_cast<std::size_t>(ones), 1s);
        if (settle) pauses.push_back(3s);
        return pauses;
    }
};

TEST_F(RustDeskService, FoundAtTheNthCheckAfterNMinusOnePausesAndThreeSecondsMore) {
    for (const int n : {1, 2, 7, 300}) {
        SCOPED_TRACE(n);
        fs::remove(world.layout.rustDeskServicePlist);
        world.clock->onSleep({});
        const auto start = world.clock->elapsed();
        const auto sleepsBefore = world.clock->sleeps().size();
        if (n == 1) {
            world.settings.openApplication = [this](const fs::path&) {
                test::writeFile(world.layout.rustDeskServicePlist, "<plist/>");
            };
        } else {
            world.settings.openApplication = [](const fs::path&) {};
            appearAfter(n - 1);
        }
        world.installer().ensureService({});
        const auto sleeps = world.clock->sleeps();
        EXPECT_EQ(std::vector(sleeps.begin() + static_cast<std::ptrdiff_t>(sleepsBefore), sleeps.end()), seconds(n - 1, true));
        EXPECT_EQ(world.clock->elapsed() - start, std::chrono::seconds(n - 1 + 3));
    }
}

TEST_F(RustDeskService, OpensRustDeskOnceReportsAndLogs) {
    appearAfter(2);
    test::StatusRecorder status;
    world.installer().ensureService(status.callback());
    EXPECT_EQ(world.openedApplications(), std::vector<fs::path>{world.layout.rustDeskApp});
    EXPECT_EQ(status.lines(), std::vector<std::string>{"Se abrirá RustDesk: acepte su solicitud para instalar el "
                                                       "servicio (pedirá la contraseña de administrador)."});
    EXPECT_EQ(world.logLines(), (std::vector<std::string>{"[SERVICE] Servicio no instalado; abriendo RustDesk.",
                                                          "[SERVICE] Servicio RustDesk instalado."}));
}

TEST_F(RustDeskService, AnInstalledServiceOpensNothingAndWaitsForNothing) {
    test::writeFile(world.layout.rustDeskServicePlist, "<plist/>");
    test::StatusRecorder status;
    world.installer().ensureService(status.callback());
    EXPECT_EQ(world.openedApplications(), std::vector<fs::path>{});
    EXPECT_EQ(status.lines(), std::vector<std::string>{});
    EXPECT_EQ(world.clock->sleeps(), std::vector<std::chrono::steady_clock::duration>{});
    EXPECT_EQ(world.logLines(), std::vector<std::string>{});
}

TEST_F(RustDeskService, NeverInstalledGivesTheErrorAfterThreeHundredChecks) {
    // A failure to open is ignored: the wait runs all the same.
    world.settings.openApplication = [](const fs::path&) { throw LauncherError("No se pudo abrir RustDesk."); };
    EXPECT_EQ(test::thrownError([&] { world.installer().ensureService({}); }),
              "LauncherError: El servicio de RustDesk no quedó instalado. Abra RustDesk y acepte la instalación del "
              "servicio.");
    EXPECT_EQ(world.clock->sleeps(), seconds(300, false));
    EXPECT_EQ(world.logLines(), std::vector<std::string>{"[SERVICE] Servicio no instalado; abriendo RustDesk."});
}

TEST_F(RustDeskService, AStopRequestEndsTheWait) {
    std::stop_source stop;
    world.clock->onSleep([&stop, count = 0](std::chrono::steady_clock::duration) mutable {
        if (++count == 5) stop.request_stop();
    });
    EXPECT_EQ(test::thrownError([&] { world.installer().ensureService({}, stop.get_token()); }),
              "CancellationError: La operación fue cancelada.");
    EXPECT_EQ(world.clock->sleeps().size(), 5u);
}

}  // namespace
}  // namespace orvenkast
