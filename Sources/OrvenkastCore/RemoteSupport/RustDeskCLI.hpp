#pragma once
// RustDesk's command line: whether RustDesk is installed, its version and
// this Mac's RustDesk ID, and the guard of the root side: before the agent
// runs RustDesk as root, `isTrustedForRoot()` checks that no user but root
// can change the installed bundle and that it carries RustDesk's own code
// signature.
//
// Not guaranteed: the check and the later run of the executable are two
// steps, so whoever can replace the bundle in between (on macOS an admin
// user, since "/Applications" is admin-writable) could swap it after the
// check. The check is repeated before every root command and never cached,
// and a caller that runs RustDesk as root more than once after one check
// compares `rootOwnedIdentity()` before each run, which catches a swap of
// the app folder, "Contents", "Contents/MacOS" or the executable (a rename
// or a new copy gives new inodes). What remains open: files elsewhere in
// the bundle (libraries in "Contents/Frameworks", resources) may still be
// replaced by whoever can write "/Applications" between the signature check
// and the run, and the last comparison and the exec are two steps too.

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "RemoteSupport/RemoteSupportPaths.hpp"

namespace orvenkast {

class LogFile;

/// A word for a shell line that is already safe as it stands: made only
/// from a literal in our own code (the constructor runs at compile time),
/// so outside text can never become one.
class ShellWord {
public:
    consteval explicit ShellWord(const char* literal) : text_(literal) {}
    std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

class RustDeskCLI {
public:
    struct Options {
        /// Where RustDesk.app lies; the real installation by default.
        RemoteSupportPaths::Layout layout = RemoteSupportPaths::builtIn();
        /// codesign (the tool table's by default); used both to run the check
        /// and in the line for the administrator scripts.
        std::filesystem::path codesign;
        /// RustDesk's 10-character Apple team id (the deployment's by default).
        std::string teamID;
        /// Where getId() writes its line; by default the program's
        /// `ProgramDefaults::remoteSupportLog` at construction (none: no line).
        LogFile* log = nullptr;
    };

    RustDeskCLI();
    explicit RustDeskCLI(Options options);

    /// The code-signing requirement:
    ///   anchor apple generic and certificate leaf[subject.OU] = "<teamID>"
    const std::string& requirement() const { return requirement_; }
    const std::string& teamID() const { return options_.teamID; }

    /// The signature check as one line of a root shell script, for `path`
    /// given as a plain path, which is quoted here:
    ///   <codesign> --verify --deep --strict -R='<requirement>' '<path>'
    /// It exits non-zero when the bundle fails the check. Pure.
    std::string verifySignatureCommand(const std::filesystem::path& path) const;
    /// The same for a word that is already safe for the shell (such as
    /// "\"$STAGE/RustDesk.app\""), inserted as it stands.
    std::string verifySignatureCommand(ShellWord path) const;

    /// True only when RustDesk.app, its "Contents", "Contents/MacOS" and the
    /// executable are each owned by uid 0 with neither group nor other write
    /// permission (links are not followed), and codesign then accepts the
    /// bundle against the requirement within 120 s. Every failure, time-out
    /// included, is false. Blocks while codesign runs; any thread.
    bool isTrustedForRoot() const noexcept;

    /// Device and inode of one file, as lstat(2) sees it.
    struct FileIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    };
    /// The app folder, "Contents", "Contents/MacOS" and the executable.
    using BundleIdentity = std::array<FileIdentity, 4>;

    /// The identity of the four paths that `isTrustedForRoot` checks, when
    /// each is still owned by uid 0 without group or other write (folders
    /// for the first three, a regular file for the executable; no link is
    /// followed); no value otherwise. Cheap (four lstat calls), for the
    /// re-check before each root run after one `isTrustedForRoot`. Never
    /// throws; any thread.
    std::optional<BundleIdentity> rootOwnedIdentity() const noexcept;

    /// A file is at the executable's path and this process may execute it.
    bool isInstalled() const noexcept;

    /// CFBundleShortVersionString of "Contents/Info.plist" when it is a text
    /// (XML or binary property list); no value otherwise.
    std::optional<std::string> version() const noexcept;

    /// Runs RustDesk with "--get-id" (30 s) and returns the ASCII digits of
    /// its output. Writes "[COMMAND] --get-id termino con codigo <n>;
    /// idLength=<k>." to the log for every run that ends (never the ID).
    /// Throws LauncherError "RustDesk no devolvió un ID válido." for a
    /// non-zero exit or fewer than 6 digits, and the process runner's error
    /// when RustDesk cannot start or passes the time limit. Blocks; any thread.
    std::string getId() const;

    /// The digits that make a RustDesk ID, from RustDesk's output. Pure.
    static std::string idDigits(std::string_view output);

private:
    std::string verifyCommand(std::string_view quotedPath) const;

    Options options_;
    std::string requirement_;
};

}  // namespace orvenkast
