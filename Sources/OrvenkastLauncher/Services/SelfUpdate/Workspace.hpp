#pragma once
// Opening an application bundle as a new, independent instance, and the
// atomic exchange of two folders: the two platform services that the
// self-update needs beyond plain files.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Config/Environment.hpp"

namespace orvenkast::Workspace {

/// The executable that opening `bundle` starts:
/// Contents/MacOS/<CFBundleExecutable of Contents/Info.plist>, else
/// Contents/MacOS/<fallbackName>.
std::filesystem::path bundleExecutable(const std::filesystem::path& bundle, const std::string& fallbackName);

/// Starts a new instance of the application at `bundle` with `arguments`,
/// its environment being ours with `overlay` laid over it, and returns once
/// it has been started (or failed to start), without waiting for it.
/// On Linux the executable is started in a session of its own, double-forked
/// so that it is neither our child nor ever our zombie, with every
/// descriptor above 2 closed, so that it inherits none of our locks or pipes.
/// On macOS LaunchServices opens it (a new instance even while this one
/// runs). Throws LauncherError "No se pudo abrir <bundle>: <description>"
/// when it cannot be started. Any thread.
void openApplication(const std::filesystem::path& bundle, const std::vector<std::string>& arguments,
                     const Environment& overlay, const std::string& fallbackExecutableName);

/// Exchanges the two existing items `first` and `second` in one atomic step
/// (Linux renameat2 RENAME_EXCHANGE, macOS renamex_np RENAME_SWAP), so that
/// no moment exists at which either path is missing. Both must lie on one
/// file system. Returns the system's error (std::errc::not_supported when the
/// system or the file system offers no exchange; nothing changed then).
std::error_code exchange(const std::filesystem::path& first, const std::filesystem::path& second) noexcept;

}  // namespace orvenkast::Workspace
