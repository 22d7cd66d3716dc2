#pragma once
// The "Orvenkast ERP" alias on the user's Desktop that opens the launcher's
// bundle: a Finder alias file on macOS, a symbolic link on Linux.

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace orvenkast {

class LogFile;

namespace AppShortcut {

/// The alias's file name (no extension).
inline constexpr std::string_view name = "Orvenkast ERP";

/// Makes sure `Paths::desktop()` holds an alias named `name` that opens
/// `target`, creating the Desktop folder when missing. An alias that already
/// resolves to the target (symbolic links resolved on both sides) is left
/// untouched; anything else that is a file, a symbolic link or an alias is
/// replaced. A folder of that name is never deleted: it stays, and the
/// failure is logged. Every failure is one line in `LogFile::bootstrap()`,
/// "No se pudo crear el acceso directo en <Desktop path>: <description>".
/// Never throws. Runs on the caller's thread (quick file-system work only).
void ensure(const std::filesystem::path& target);
/// The same for a given Desktop folder and log.
void ensure(const std::filesystem::path& target, const std::filesystem::path& desktop, LogFile& log);

// Platform layer (core-library internal).

/// Where the alias at `alias` leads, or no value when there is nothing,
/// something that is not an alias, or an alias that cannot be resolved.
std::optional<std::filesystem::path> resolveAlias(const std::filesystem::path& alias);
/// Writes an alias of `target` at `alias` (where nothing is now).
std::error_code writeAlias(const std::filesystem::path& alias, const std::filesystem::path& target);

}  // namespace AppShortcut
}  // namespace orvenkast
