#include "InstallerTestSupport.hpp"

#include <sys/stat.h>

#include "Digest/FileHash.hpp"
#include "Privileged/PrivilegedShell.hpp"

namespace orvenkast::test {
namespace fs = std::filesystem;

fs::path imageFixture(std::string_view kind) {
    return rustDeskImageFixtures() / ("rustdesk-macos-" + std::string(kind) + ".dmg");
}

std::string imageDigest(std::string_view kind) { return FileHash::sha256(imageFixture(kind)); }

fs::path makeHdiutilRecorder(const fs::path& folder, const fs::path& calls) {
    const fs::path recorder = folder / "hdiutil";
    // attach's mount folder is its sixth argument, detach's its second.
    writeFile(recorder, "#!/bin/sh\n"
                        "case \"$1\" in attach) m=\"$6\" ;; *) m=\"$2\" ;; esac\n"
                        "if [ -d \"$(dirname \"$m\")\" ]; then t=present; else t=gone; fi\n"
                        "printf '%s temporary=%s\\n' \"$1\" \"$t\" >> " +
                            PrivilegedShell::shellQuote(calls.string()) +
                            "\n"
                            "exec " +
                            PrivilegedShell::shellQuote(standInProgram("hdiutil").string()) + " \"$@\"\n");
    ::chmod(recorder.c_str(), 0755);
    return recorder;
}

InstallerWorld::InstallerWorld(std::optional<RemoteSupportPaths::Layout> givenLayout, int portalPort)
    : layout(givenLayout.value_or(RemoteSupportPaths::Layout::underRoot(root / "system"))),
      temporaryParent(root / "tmp"),
      portal(portalPort),
      clock(std::make_shared<ManualClock>()),
      log(std::make_unique<LogFile>("remote-support.log", root / "logs", 1024 * 1024)),
      settings(initialSettings()) {
    fs::create_directories(temporaryParent);
    // The folders a Mac always has; a given layout brings its own.
    if (!givenLayout) {
        for (const auto& folder : {layout.rustDeskApp.parent_path(), layout.daemonPlist.parent_path()}) {
            fs::create_directories(folder);
        }
    }
    downloads.serveFolder(std::string(kInstallFolder), rustDeskImageFixtures());
    settings.runAdministratorScript = realRunner();
}

RustDeskInstaller::Settings InstallerWorld::initialSettings() {
    return RustDeskInstaller::Settings{
        .layout = layout,
        .tools = standInTools(),
        .rustDeskArm64URL = downloads.url(std::string(kInstallFolder) + "rustdesk-macos-arm64.dmg"),
        .rustDeskArm64SHA256 = imageDigest("arm64"),
        .rustDeskX64URL = downloads.url(std::string(kInstallFolder) + "rustdesk-macos-x64.dmg"),
        .rustDeskX64SHA256 = imageDigest("x64"),
        .isAppleSilicon = false,
        .temporaryParent = temporaryParent,
        .portal = KeswaAPI({.baseURL = portal.apiBaseURL()}),
        .bundleAgent = appBundle() / "Contents/MacOS/orvenkast-remote-agent",
        .runAdministratorScript = {},
        .openApplication =
            [this](const fs::path& application) {
                std::lock_guard lock(mutex_);
                opened_.push_back(application);
            },
        .openURL =
            [this](const std::string& url) {
                std::lock_guard lock(mutex_);
                urls_.push_back(url);
            },
        .clock = clock,
        .log = log.get(),
    };
}

RustDeskInstaller::AdministratorScriptRunner InstallerWorld::realRunner() {
    return [this](std::string_view script, std::string_view prompt, std::chrono::milliseconds timeout) {
        {
            std::lock_guard lock(mutex_);
            scripts_.emplace_back(script);
        }
        return PrivilegedShell::run(script, prompt, timeout, settings.tools);
    };
}

RustDeskInstaller::AdministratorScriptRunner InstallerWorld::fakeRunner(
    std::function<ProcessResult(std::string_view script)> answer) {
    return [this, answer = std::move(answer)](std::string_view script, std::string_view, std::chrono::milliseconds) {
        {
            std::lock_guard lock(mutex_);
            scripts_.emplace_back(script);
        }
        return answer(script);
    };
}

std::vector<std::string> InstallerWorld::scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
}

std::vector<fs::path> InstallerWorld::openedApplications() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::vector<std::string> InstallerWorld::openedURLs() const {
    std::lock_guard lock(mutex_);
    return urls_;
}

std::vector<std::string> InstallerWorld::logLines() const { return logMessages(*log); }

std::size_t InstallerWorld::imageRequests() const {
    std::size_t count = 0;
    for (const auto& request : downloads.requests()) {
        if (request.path.starts_with(kInstallFolder)) ++count;
    }
    return count;
}

std::vector<fs::path> InstallerWorld::leftTemporaryFolders() const {
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(temporaryParent)) left.push_back(entry.path());
    return left;
}

}  // namespace orvenkast::test
