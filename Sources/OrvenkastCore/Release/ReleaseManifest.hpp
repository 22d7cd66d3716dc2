#pragma once
// Release manifests ("list.txt"): one line per published file,
// "<relative path>|<size>|<sha1>". The paths come from a server and decide
// where files are written, so every consumer goes through the path rule and
// the placement helpers here rather than joining paths itself.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Foundation/URL.hpp"

namespace orvenkast {

/// One manifest entry. Two entries are equal when all three fields are.
struct ReleaseFile {
    /// Path inside the release folder, components separated by "/".
    std::string relativePath;
    /// Size in bytes: never negative from the strict reader; the lenient
    /// reader passes a negative size on (no file can match it).
    std::int64_t size = 0;
    /// SHA-1 of the file as 40 lower-case hexadecimal characters.
    std::string sha1;

    friend bool operator==(const ReleaseFile&, const ReleaseFile&) = default;
};

/// A line that the lenient reader refuses (it skips short lines and bad
/// sizes without a word). The caller fails with `message` when it reaches
/// the line.
struct ManifestLineError {
    enum class Kind {
        invalidSHA1,  ///< "SHA-1 inválido en el manifiesto para <path>."
        unsafePath,   ///< "El manifiesto contiene una ruta fuera de la carpeta de instalación."
    };
    Kind kind;
    /// The LauncherError text; a path in it is quoted (`text::quotedForMessage`).
    std::string message;

    friend bool operator==(const ManifestLineError&, const ManifestLineError&) = default;
};

/// One line of the lenient reading: the entry, or why the line is refused.
using ManifestLine = std::variant<ReleaseFile, ManifestLineError>;

namespace ReleaseManifest {

/// The most bytes of a "list.txt" kept in memory (the launcher's and the
/// ERP client's): the body limit its fetch gives `HTTP::string`.
inline constexpr std::size_t maximumTextSize = 16 * 1024 * 1024;

/// Selects the lenient reading of `parse`.
struct Lenient {};
inline constexpr Lenient lenient{};

/// The strict reader. Lines may end in LF, CR, CR LF, VT, FF, U+0085, U+2028
/// or U+2029; empty lines are ignored. Each line has exactly three fields:
/// the path ("\" read as "/"), the size (decimal, optional "+" or "-", no
/// blanks, 0 to 2^63-1) and the SHA-1 (either case, blanks around it ignored).
/// Returns the entries in line order; the same path may appear twice.
/// Throws LauncherError at the first bad line, with
///   "Entrada inválida en list.txt: <line>",
///   "Ruta insegura en list.txt: <path field as written>",
///   "SHA-1 inválido en list.txt: <path field as written>",
/// or "El manifiesto de actualización está vacío." when no line holds
/// anything. Quoted server text is cut at 300 characters (then "…").
/// One linear pass; any thread.
std::vector<ReleaseFile> parse(std::string_view text);

/// The lenient reader of the ERP client's manifest. It splits lines, splits
/// fields, reads sizes, replaces "\" and normalises the SHA-1 exactly as the
/// strict reader does, and shares its path rule, but never throws (but
/// std::bad_alloc) and judges each line on its own, in this order:
///  - fewer than three fields: skipped; fields after the third are ignored;
///  - a size that is not a signed 64-bit decimal: skipped; a negative size
///    is accepted;
///  - a SHA-1 that is not 40 hexadecimal digits after trimming:
///    `ManifestLineError` invalidSHA1, "SHA-1 inválido en el manifiesto
///    para <path>." with the path after the "\" replacement;
///  - an unsafe path: `ManifestLineError` unsafePath, "El manifiesto
///    contiene una ruta fuera de la carpeta de instalación.".
/// Returns what remains, one element per line in line order, so that a
/// caller can act on the lines before a refused one and fail where it
/// stands. A text without entries gives an empty list. Any thread.
std::vector<ManifestLine> parse(std::string_view text, Lenient);

/// The path rule shared by every manifest consumer: not empty, not starting
/// with "/" or "~", no control character (NUL included), and no component
/// that is exactly "." or ".." (empty components are ignored, so "a//b" and
/// "a/b/" pass). Lexical only: it cannot see symbolic links; the placement
/// helpers below add that check.
bool isSafeRelativePath(std::string_view relativePath);

/// The local place of a listed file: `base` with the relative path appended
/// as written. Throws LauncherError
/// "El manifiesto contiene una ruta fuera de la carpeta de instalación."
/// when the path is unsafe. Lexical: touches no file.
std::filesystem::path localPath(std::string_view relativePath, const std::filesystem::path& base);

/// The file's URL on the server: each non-empty "/"-separated component
/// appended to `base` as one percent-encoded path segment. Applies no path
/// rule; use `locate` unless the path was checked already.
URL remoteURL(const URL& base, std::string_view relativePath);

/// Where a listed file lives locally and on the server.
struct Location {
    std::filesystem::path local;
    URL remote;
};
/// Both places of a listed file, after the path rule (throws the
/// "fuera de la carpeta" LauncherError for an unsafe path). Lexical; a
/// place that is about to be written also goes through
/// `destinationForWriting`.
Location locate(std::string_view relativePath, const std::filesystem::path& localBase, const URL& remoteBase);

/// What `destinationForWriting` does about missing parent folders.
enum class MissingParents { create, fail };

/// The local place of a listed file that is about to be written or have its
/// mode changed: `localPath`, then (with `MissingParents::create`) the missing parent
/// folders are created, then the real path of the parent folder must lie
/// inside the real path of `base`, so that a symbolic link inside the folder
/// cannot lead a write outside it. Throws the "fuera de la carpeta"
/// LauncherError for an unsafe path or an escaping parent, and FileError
/// when a folder cannot be created or resolved. Folders created before an
/// escape is found stay. Blocks on the file system.
std::filesystem::path destinationForWriting(std::string_view relativePath, const std::filesystem::path& base,
                                            MissingParents missingParents);

/// True when the file at `file` matches the entry: its size (of the item
/// itself, a symbolic link is not followed) first, so a file of another size
/// is never read; then its SHA-1. Missing, unreadable, a folder or a
/// symbolic link: false. Never throws; blocks while it reads the file.
bool isCurrent(const std::filesystem::path& file, const ReleaseFile& entry);

/// `isCurrent` of every entry's local file below `base` (`localPath`), as
/// one flag per entry in entry order; an unsafe path is not current. Every
/// size is looked at before any file is read, and the files of the listed
/// size are then read and digested by up to `maximumReaders` threads at
/// once (the calling one among them), so a folder of many files costs about
/// its bytes over the readers. Never throws (but std::bad_alloc); blocks
/// until every file is judged; any thread.
std::vector<bool> whichAreCurrent(const std::filesystem::path& base, std::span<const ReleaseFile> entries);

/// How many threads `whichAreCurrent` reads with at most.
inline constexpr unsigned maximumReaders = 4;

}  // namespace ReleaseManifest
}  // namespace orvenkast
