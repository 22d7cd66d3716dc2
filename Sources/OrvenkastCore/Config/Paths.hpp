#pragma once
// Where everything the launcher keeps on this computer lives: below one
// per-user data folder, home/.orvenkast, where home is ORVENKAST_HOME when set
// and not empty.

#include <filesystem>
#include <optional>
#include <string_view>

#include "Config/Environment.hpp"

namespace orvenkast::Paths {

using Path = std::filesystem::path;

/// Every fixed location, derived from one home folder.
struct Layout {
    Path home;
    Path root;
    Path bin;
    Path logs;
    Path java;
    Path java8Home;
    Path postgresRoot;
    Path postgresData;
    Path postgresStaging;
    Path postgresLog;
    Path snapshots;
    Path implementationsConfig;
    Path userApplications;
    Path installedApp;
    Path desktop;

    static Layout forHome(const Path& home);
};

/// The home folder rule: ORVENKAST_HOME when set and not empty (made
/// absolute against `workingDirectory`), else `userHome`.
Path resolveHome(const Environment& environment, const Path& workingDirectory, const Path& userHome);

/// The effective user's home folder from the password database, else $HOME.
Path userHomeDirectory();

/// The layout of this process: computed once, at the first use; thread-safe.
const Layout& layout();

const Path& home();
const Path& root();
const Path& bin();
const Path& logs();
const Path& java();
const Path& java8Home();
const Path& postgresRoot();
const Path& postgresData();
const Path& postgresStaging();
const Path& postgresLog();
const Path& snapshots();
const Path& implementationsConfig();
const Path& userApplications();
const Path& installedApp();
const Path& desktop();

/// root + "erp-legacy-dev" for exactly "DEV", root + "erp-legacy" otherwise.
Path erpFolder(std::string_view environment);

/// A name that may become one path component: not empty, not "." or "..",
/// no "/", no NUL or other control character, valid UTF-8.
bool isSafeNameComponent(std::string_view name);

/// root + name + "config.json". Creates nothing. Throws LauncherError
/// "Nombre de implementación inválido." for a name that fails
/// isSafeNameComponent, so that no outside name leads a path elsewhere.
Path implementationConfig(std::string_view name);

/// The system's temporary folder for this user ($TMPDIR, else /tmp).
Path systemTemporaryDirectory();

/// Creates tmp + "orvenkast-<UUID>" (upper case) with mode exactly 0700 and
/// returns it. The last component is created exclusively; an existing folder
/// is never adopted (another UUID is tried). The caller owns the folder and
/// removes it. Throws FileError when it cannot be created.
Path privateTemporaryDirectory();
/// The same below `parent` (created with its parents when missing) instead
/// of the system's temporary folder.
Path privateTemporaryDirectory(const Path& parent);

/// Creates root, bin, java and logs, in that order; never fails (an error
/// on one folder is ignored and the next is tried).
void ensureBaseDirectories();

}  // namespace orvenkast::Paths
