#include "RemoteSupport/RustDeskCLI.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "Config/AppConfig.hpp"
#include "Foundation/Bundle.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/ProgramDefaults.hpp"
#include "Foundation/Text.hpp"
#include "Logging/LogFile.hpp"
#include "Platform/Tools.hpp"
#include "Privileged/PrivilegedShell.hpp"
#include "Process/ProcessRunner.hpp"

namespace orvenkast {
namespace {

constexpr std::chrono::seconds kSignatureTimeout{120};
constexpr std::chrono::seconds kGetIdTimeout{30};
constexpr std::size_t kMinimumIdLength = 6;

ProcessOptions runOptions(std::chrono::seconds timeout, std::string operation) {
    ProcessOptions options;
    options.timeout = timeout;
    options.operation = std::move(operation);
    options.captureOutput = true;
    return options;
}

// Owned by root and writable by nobody else; the path itself, a final link
// is not followed (a link on Linux has mode 0777 and never passes).
bool isRootOnly(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    return info.st_uid == 0 && (info.st_mode & 022) == 0;
}


}  // namespace

RustDeskCLI::RustDeskCLI() : RustDeskCLI(Options{}) {}

RustDeskCLI::RustDeskCLI(Options options) : options_(std::move(options)) {
    if (options_.codesign.empty()) options_.codesign = ToolTable::builtIn().codesign;
    if (options_.teamID.empty()) options_.teamID = std::string(AppConfig::rustDeskTeamID());
    if (!options_.log) options_.log = ProgramDefaults::current().remoteSupportLog;
    requirement_ = "anchor apple generic and certificate leaf[subject.OU] = \"" + options_.teamID + "\"";
}

std::string RustDeskCLI::verifyCommand(std::string_view quotedPath) const {
    return PrivilegedShell::shellWord(options_.codesign) + " --verify --deep --strict -R=" +
           PrivilegedShell::shellQuote(requirement_) + " " + std::string(quotedPath);
}

std::string RustDeskCLI::verifySignatureCommand(const std::filesystem::path& path) const {
    return verifyCommand(PrivilegedShell::shellQuote(path.string()));
}

std::string RustDeskCLI::verifySignatureCommand(ShellWord path) const { return verifyCommand(path.text()); }

bool RustDeskCLI::isTrustedForRoot() const noexcept {
    try {
        const auto& app = options_.layout.rustDeskApp;
        // "Contents" too: whoever can rename it can swap everything below it.
        for (const auto& path : {app, app / "Contents", app / "Contents/MacOS", options_.layout.rustDeskExecutable}) {
            if (!isRootOnly(path)) return false;
        }
        const ProcessResult result = ProcessRunner::runBlocking(
            options_.codesign, {"--verify", "--deep", "--strict", "-R=" + requirement_, app.string()},
            runOptions(kSignatureTimeout, "Verificación de firma de RustDesk"));
        return result.exitCode == 0;
    } catch (...) {
        return false;
    }
}

std::optional<RustDeskCLI::BundleIdentity> RustDeskCLI::rootOwnedIdentity() const noexcept {
    const auto& app = options_.layout.rustDeskApp;
    const std::filesystem::path paths[] = {app, app / "Contents", app / "Contents/MacOS",
                                           options_.layout.rustDeskExecutable};
    BundleIdentity identity;
    for (std::size_t i = 0; i < identity.size(); ++i) {
        struct stat info {};
        if (::lstat(paths[i].c_str(), &info) != 0 || info.st_uid != 0 || (info.st_mode & 022) != 0) return std::nullopt;
        if (i + 1 < identity.size() ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return std::nullopt;
        identity[i] = FileIdentity{.device = info.st_dev, .inode = info.st_ino};
    }
    return identity;
}

bool RustDeskCLI::isInstalled() const noexcept {
    return isExecutableFile(options_.layout.rustDeskExecutable);
}

std::optional<std::string> RustDeskCLI::version() const noexcept {
    try {
        const auto strings = bundle::readInfoStrings(options_.layout.rustDeskApp / "Contents/Info.plist");
        if (!strings) return std::nullopt;
        const auto found = strings->find("CFBundleShortVersionString");
        if (found == strings->end()) return std::nullopt;
        return found->second;
    } catch (...) {
        return std::nullopt;
    }
}

std::string RustDeskCLI::idDigits(std::string_view output) {
    // ASCII digits only: other "numeric" characters (①, ٣) are no part of a
    // RustDesk ID and must not pass as one.
    std::string digits;
    for (char c : output) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    return digits;
}

std::string RustDeskCLI::getId() const {
    const ProcessResult result =
        ProcessRunner::runBlocking(options_.layout.rustDeskExecutable, {"--get-id"},
                                   runOptions(kGetIdTimeout, "RustDesk --get-id"));
    std::string id = idDigits(result.standardOutput);
    if (options_.log) options_.log->write("[COMMAND] --get-id termino con codigo " + text::fromInteger(result.exitCode) +
                        "; idLength=" + text::fromInteger(id.size()) + ".");
    if (result.exitCode != 0 || id.size() < kMinimumIdLength) throw LauncherError("RustDesk no devolvió un ID válido.");
    return id;
}

}  // namespace orvenkast
