#include "Shortcut/AppShortcut.hpp"

namespace orvenkast::AppShortcut {

namespace fs = std::filesystem;

// On Linux the alias is a symbolic link to the bundle.

std::optional<fs::path> resolveAlias(const fs::path& alias) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(alias, error))) return std::nullopt;
    fs::path resolved = fs::canonical(alias, error);
    if (error) return std::nullopt;  // dangling
    return resolved;
}

std::error_code writeAlias(const fs::path& alias, const fs::path& target) {
    std::error_code error;
    fs::create_symlink(target, alias, error);
    return error;
}

}  // namespace orvenkast::AppShortcut
