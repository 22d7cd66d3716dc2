#pragma once
// What the RustDesk installer's tests share: the installer's world below a
// temporary root (or at the real fixed paths inside a private system root):
// the download server with RustDesk's disk images, the portal, its own
// remote-support log, a manual clock, openers that record, a script runner
// that keeps every script text, and the settings that join them.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Logging/LogFile.hpp"
#include "RemoteSupport/RemoteSupportPaths.hpp"
#include "Services/RemoteSupport/RustDeskInstaller.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/ManualClock.hpp"
#include "Support/PortalStandIn.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast::test {

/// The path below which the download server serves RustDesk's images.
inline constexpr std::string_view kInstallFolder = "/install/";

/// The SHA-256 of one of the fixture images ("x64", "arm64", "tampered").
std::string imageDigest(std::string_view kind);
/// The fixture image itself.
std::filesystem::path imageFixture(std::string_view kind);

/// A stand-in for hdiutil that appends one line per call to `calls`,
/// "<verb> temporary=<present|gone>" (whether the folder holding the mount
/// folder still exists), and then runs the hdiutil stand-in with its
/// arguments.
std::filesystem::path makeHdiutilRecorder(const std::filesystem::path& folder, const std::filesystem::path& calls);

class InstallerWorld {
public:
    /// `layout`: below a folder of this world, with the folders every Mac
    /// has, when empty; else as given (the real paths inside a private
    /// system root), nothing made there. `portalPort`: 0 for an ephemeral one.
    explicit InstallerWorld(std::optional<RemoteSupportPaths::Layout> layout = std::nullopt, int portalPort = 0);
    InstallerWorld(const InstallerWorld&) = delete;
    InstallerWorld& operator=(const InstallerWorld&) = delete;

    TemporaryDirectory root;
    RemoteSupportPaths::Layout layout;
    /// Where the installer makes its private temporary folders.
    std::filesystem::path temporaryParent;
    LoopbackServer downloads;
    PortalStandIn portal;
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<LogFile> log;
    RustDeskInstaller::Settings settings;

    RustDeskInstaller installer() const { return RustDeskInstaller(settings); }

    /// Runs every script for real (as root, through the osascript stand-in
    /// of `settings.tools`) after keeping its text; the default.
    RustDeskInstaller::AdministratorScriptRunner realRunner();
    /// Keeps the text and answers with `answer` (which may throw).
    RustDeskInstaller::AdministratorScriptRunner fakeRunner(
        std::function<ProcessResult(std::string_view script)> answer);

    /// The texts the runner was given, in order.
    std::vector<std::string> scripts() const;
    std::vector<std::filesystem::path> openedApplications() const;
    std::vector<std::string> openedURLs() const;
    /// The remote-support log's lines (messages only).
    std::vector<std::string> logLines() const;
    /// Requests the download server received for the images.
    std::size_t imageRequests() const;
    /// The private temporary folders left in `temporaryParent`.
    std::vector<std::filesystem::path> leftTemporaryFolders() const;

private:
    RustDeskInstaller::Settings initialSettings();

    mutable std::mutex mutex_;
    std::vector<std::string> scripts_;
    std::vector<std::filesystem::path> opened_;
    std::vector<std::string> urls_;
};

}  // namespace orvenkast::test
