#pragma once
// Opening an application bundle (a new, independent instance for the
// self-update; the running one, brought forward, for RustDesk), opening a
// URL with the system (the privacy panes of System Settings), and the atomic
// exchange of two folders: the platform services that the self-update and
// the remote-support setup need beyond plain files.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Config/Environment.hpp"

namespace orvenkast::Workspace {

/// The executable that opening `bundle` starts:
/// Contents/MacOS/<CFBundleExecutable of Contents/Info.plist>, else
/// Contents/MacOS/<fallbackName>.
std::filesystem::path bundleExecutable(const std::filesystem::path& bundle, const std::string& fallbackName);

/// Which instance opening an application gives.
enum class Instance {
    /// A new instance, even while one runs (the relaunched launcher).
    newInstance,
    /// The running instance, brought to the front, or a new one when none
    /// runs (RustDesk, which the user must answer). Linux cannot tell a
    /// running instance and always starts one.
    activate,
};

/// Opens the application at `bundle` with `arguments`, its environment
/// being ours with `overlay` laid over it, and returns once it has been
/// started (or failed to start), without waiting for it.
/// On Linux the executable is started in a session of its own, double-forked
/// so that it is neither our child nor ever our zombie, with every
/// descriptor above 2 closed, so that it inherits none of our locks or pipes.
/// On macOS LaunchServices opens it (with `Instance::newInstance` a new
/// instance even while one runs). Throws LauncherError "No se pudo abrir
/// <bundle>: <description>" when it cannot be started. Blocks for the
/// moment the start takes; any thread.
void openApplication(const std::filesystem::path& bundle, const std::vector<std::string>& arguments,
                     const Environment& overlay, const std::string& fallbackExecutableName,
                     Instance instance = Instance::newInstance);

/// Hands `url` to the system, which opens it with its handler (System
/// Settings for "x-apple.systempreferences:…"), and returns once it was
/// handed over. A text that is no absolute URL (a scheme of letters, digits,
/// "+", "-" and ".", then ":", and no blank or control character anywhere)
/// is not opened. Never fails: the outcome of the open is not reported.
/// On macOS LaunchServices opens it, as the workspace does. On Linux it does
/// nothing at all: there is no System Settings and no privacy pane to open.
/// Blocks for the moment the hand-over takes; any thread.
void openURL(const std::string& url) noexcept;

/// Whether `text` has the form that `openURL` opens. Pure.
bool isOpenableURL(std::string_view text);

/// Exchanges the two existing items `first` and `second` in one atomic step
/// (Linux renameat2 RENAME_EXCHANGE, macOS renamex_np RENAME_SWAP), so that
/// no moment exists at which either path is missing. Both must lie on one
/// file system. Returns the system's error (std::errc::not_supported when the
/// system or the file system offers no exchange; nothing changed then).
std::error_code exchange(const std::filesystem::path& first, const std::filesystem::path& second) noexcept;

}  // namespace orvenkast::Workspace
