/*
 * Works out where the launcher's files live and creates the few folders it needs. At first use
 * layout() settles the home folder through resolveHome, with userHomeDirectory as the fallback,
 * and forHome derives every fixed path from it; the accessors return references into that one
 * instance. Computing a path touches no folder: only ensureBaseDirectories and
 * privateTemporaryDirectory create any.
 */
#include "Config/Paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "Config/AppConfig.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Foundation/UUID.hpp"

namespace orvenkast::Paths {

// Pure path arithmetic, in which later members build on earlier ones, so the order counts. For
// home "/h", java8Home becomes "/h/.orvenkast/java/jdk1.8.0_202". Applications and Desktop lie
// beside root, not below it, and so move with ORVENKAST_HOME too.
Layout Layout::forHome(const Path& home) {
    Layout l;
    l.home = home;
    l.root = home / ".orvenkast";
    l.bin = l.root / "bin";
    l.logs = l.root / "logs";
    l.java = l.root / "java";
    l.java8Home = l.java / std::string(AppConfig::java8FolderName);
    l.postgresRoot = l.root / "postgres";
    l.postgresData = l.postgresRoot / "data";
    l.postgresStaging = l.postgresRoot / "install.tmp";
    l.postgresLog = l.postgresRoot / "postgres.log";
    l.snapshots = l.root / "snapshots";
    l.implementationsConfig = l.root / "implementations.json";
    l.userApplications = home / "Applications";
    l.installedApp = l.userApplications / std::string(AppConfig::appBundleName);
    l.desktop = home / "Desktop";
    return l;
}

Path resolveHome(const Environment& environment, const Path& workingDirectory, const Path& userHome) {
    if (const auto found = environment.find("ORVENKAST_HOME"); found != environment.end() && !found->second.empty()) {
        Path value(found->second);
        // With the working directory "/w", the value "a/../b" becomes "/w/b". lexically_normal
        // works on the text alone and resolves no symbolic links.
        if (value.is_relative()) value = workingDirectory / value;
        return value.lexically_normal();
    }
    return userHome;
}

Path userHomeDirectory() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it knows no limit; 16384 bytes are the start then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // ERANGE means the buffer was too small for the entry. It doubles until it has reached 1 MiB;
    // if that is still too little, result stays null and $HOME is tried.
    while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    // pw_dir points into buffer, so the path has to be copied out before the function returns.
    if (result && result->pw_dir && *result->pw_dir) return Path(result->pw_dir);
    if (const auto home = environmentValue("HOME"); home && !home->empty()) return Path(*home);
    return Path("/");
}

const Layout& layout() {
    static const Layout instance = [] {
        std::error_code error;
        Path cwd = std::filesystem::current_path(error);
        // With "/" in place of an unreadable working directory, a relative ORVENKAST_HOME still
        // gives an absolute path.
        if (error) cwd = "/";
        return Layout::forHome(resolveHome(processEnvironment(), cwd, userHomeDirectory()));
    }();
    return instance;
}

const Path& home() { return layout().home; }
const Path& root() { return layout().root; }
const Path& bin() { return layout().bin; }
const Path& logs() { return layout().logs; }
const Path& java() { return layout().java; }
const Path& java8Home() { return layout().java8Home; }
const Path& postgresRoot() { return layout().postgresRoot; }
const Path& postgresData() { return layout().postgresData; }
const Path& postgresStaging() { return layout().postgresStaging; }
const Path& postgresLog() { return layout().postgresLog; }
const Path& snapshots() { return layout().snapshots; }
const Path& implementationsConfig() { return layout().implementationsConfig; }
const Path& userApplications() { return layout().userApplications; }
const Path& installedApp() { return layout().installedApp; }
const Path& desktop() { return layout().desktop; }

Path erpFolder(std::string_view environment) {
    return root() / (environment == "DEV" ? "erp-legacy-dev" : "erp-legacy");
}

bool isSafeNameComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // unsigned char matters: where char is signed, the UTF-8 bytes of "é" would be negative, fall
    // below 0x20 and be refused.
    for (unsigned char c : name) {
        if (c == '/' || c < 0x20 || c == 0x7F) return false;
    }
    return text::isValidUTF8(name);
}

Path implementationConfig(std::string_view name) {
    // Must come before the join: ".." would climb out of root, and with an absolute right side
    // operator/ drops root altogether.
    if (!isSafeNameComponent(name)) throw LauncherError("Nombre de implementación inválido.");
    return root() / Path(std::string(name)) / "config.json";
}

Path systemTemporaryDirectory() {
    // A relative TMPDIR is passed over, since its meaning would change with the working directory.
    if (const auto tmp = environmentValue("TMPDIR"); tmp && !tmp->empty() && Path(*tmp).is_absolute()) {
        return Path(*tmp);
    }
    return Path("/tmp");
}

Path privateTemporaryDirectory() { return privateTemporaryDirectory(systemTemporaryDirectory()); }

Path privateTemporaryDirectory(const Path& base) {
    std::error_code error;
    // The error is not looked at here: if base is missing, mkdir below fails and reports why.
    std::filesystem::create_directories(base, error);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const Path candidate = base / ("orvenkast-" + makeUUID());
        // mkdir checks and creates in one step, so a folder made by someone else in between shows
        // up as EEXIST. Only that leads to another name; other errors end the search at once.
        if (::mkdir(candidate.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            throw FileError(std::error_code(errno, std::generic_category()), candidate);
        }
        // The umask may have narrowed the mode; set it exactly.
        if (::chmod(candidate.c_str(), 0700) != 0) {
            // rmdir may overwrite errno, so the reason chmod failed is kept first.
            const int saved = errno;
            ::rmdir(candidate.c_str());
            throw FileError(std::error_code(saved, std::generic_category()), candidate);
        }
        return candidate;
    }
    // Reached only when all 16 names were taken.
    throw FileError(std::make_error_code(std::errc::file_exists), base);
}

void ensureBaseDirectories() {
    for (const Path* folder : {&root(), &bin(), &java(), &logs()}) {
        std::error_code error;
        // Accepts a folder that already exists, so the function can be called again at any time.
        std::filesystem::create_directories(*folder, error);
    }
}

}  // namespace orvenkast::Paths
