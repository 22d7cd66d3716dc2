#include "Shortcut/AppShortcut.hpp"

#include <string>

#include "Config/Paths.hpp"
#include "Foundation/Errors.hpp"
#include "Logging/LogFile.hpp"

namespace orvenkast::AppShortcut {

namespace fs = std::filesystem;

namespace {

/// The path with every symbolic link resolved, as far as it exists.
fs::path realPath(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : resolved;
}

}  // namespace

void ensure(const fs::path& target) { ensure(target, Paths::desktop(), LogFile::bootstrap()); }

void ensure(const fs::path& target, const fs::path& desktop, LogFile& log) {
    auto fail = [&](std::error_code error, const fs::path& path) {
        log.write("No se pudo crear el acceso directo en " + desktop.string() + ": " +
                  FileError(error, path).userDescription());
    };
    try {
        std::error_code error;
        fs::create_directories(desktop, error);
        if (error) return fail(error, desktop);
        if (!fs::is_directory(desktop)) return fail(std::make_error_code(std::errc::not_a_directory), desktop);

        const fs::path alias = desktop / name;
        if (const auto resolved = resolveAlias(alias); resolved && realPath(*resolved) == realPath(target)) return;

        // Only a file, a symbolic link or an alias file gives way; a folder
        // of that name may hold the user's own files.
        const auto status = fs::symlink_status(alias, error);
        if (fs::is_directory(status)) return fail(std::make_error_code(std::errc::is_a_directory), alias);
        fs::remove(alias, error);

        error = writeAlias(alias, fs::absolute(target));
        if (error) fail(error, alias);
    } catch (const std::exception& failure) {
        log.write("No se pudo crear el acceso directo en " + desktop.string() + ": " + errorDescription(failure));
    }
}

}  // namespace orvenkast::AppShortcut
